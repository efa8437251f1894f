/*
 * Holds the behaviour shared by every serial UPS protocol object: default answers for the optional
 * operations, stop-aware waiting and reading, opening the port with idle modem lines, reading one
 * reply, the cable test, the shutdown sequences and the battery-test bookkeeping. SCP blocks are
 * read and changed only inside short scp_.Lock() scopes, and each scope ends before any serial I/O
 * or record-file writing. A stop check installed by the driver makes Pause and Read return at
 * once. A battery test moves through BeginBatteryTest, then AddBatteryTestResult, then
 * FinishBatteryTest.
 */
#include "agent/protocols/ups_protocol.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/base/ktdiag.h"
#include "core/scp/scp.h"
#include "platform/clock.h"

namespace {

// Longest real sleep inside one Pause slice: the process clock is checked between slices.
constexpr int kPauseSliceMs = 10;
// Most bytes DiscardInput drops in one call (a device that never stops talking does not
// hold the caller forever).
constexpr size_t kMaxDiscard = 64 * 1024;

// ReadBlock's error record.
constexpr int32_t kReadBlockFn = 1;

}  // namespace

KT_UpsProtocol::KT_UpsProtocol(KT_SCP& scp) : scp_(scp) {}

// The port is closed only when a handle is held, so destroying an object that never opened does
// nothing to the device.
KT_UpsProtocol::~KT_UpsProtocol() {
  if (Handle() >= 0) Close();
}

int KT_UpsProtocol::UpdateWaveform(int, int) { return -1; }
int KT_UpsProtocol::SegmentOnNow(int) { return 0; }
int KT_UpsProtocol::LoadControl(int, int, int) { return -1; }
int KT_UpsProtocol::RaiseInterfacePower() { return -1; }

int KT_UpsProtocol::UpdateCapabilities() {
  auto lock = scp_.Lock();
  DefaultCapabilitiesLocked();
  return 1;
}

int KT_UpsProtocol::Fail(int32_t errorClass, int32_t function, int32_t code, int32_t systemError) {
  protocol_error_.LogError(errorClass, function, code, systemError);
  return -1;
}

// Sleeps in polls of at most kPauseSliceMs and measures elapsed time on platform::TickMs, so a
// manual clock ends the wait; for example, 25 ms on a real clock becomes slices of 10, 10 and 5
// ms, with the stop check before each one.
void KT_UpsProtocol::Pause(int ms) {
  if (ms <= 0) return;
  const uint64_t start = platform::TickMs();
  for (;;) {
    if (StopWanted()) return;
    const uint64_t elapsed = platform::TickMs() - start;
    if (elapsed >= static_cast<uint64_t>(ms)) return;
    const uint64_t left = static_cast<uint64_t>(ms) - elapsed;
    ::poll(nullptr, 0, static_cast<int>(std::min<uint64_t>(left, kPauseSliceMs)));
  }
}

int KT_UpsProtocol::Read(KT_ReadRecord& record) {
  // A stop reports "nothing arrived" (0 with empty data) without touching the port.
  if (StopWanted()) {
    record.data.clear();
    return 0;
  }
  return KT_SerialPort::Read(record);
}

// ---- port helpers ----

int KT_UpsProtocol::Configure(const KT_PortSettings& settings) {
  // Without a name in the settings, the port name already held stays; the line bytes are always
  // replaced.
  if (settings.HasPortName()) {
    settings_.SetPortName(settings.PortNameRef().c_str());
  }
  settings_.StoreBaudIndex(settings.GetBaudIndex());
  settings_.StoreParity(settings.GetParity());
  settings_.StoreStopBits(settings.GetStopBits());
  settings_.StoreDataBits(settings.GetDataBits());
  settings_.StoreFlowControl(settings.GetFlowControl());
  if (Open() < 0) return -1;
  // The port is closed again, so a -1 from Configure never leaves it open.
  if (SetIdleLines() < 0) {
    Close();
    return -1;
  }
  return 0;
}

int KT_UpsProtocol::Configure(const std::string& portName, int baudCode) {
  KT_PortSettings settings;
  settings.SetPortName(portName.c_str());
  // The code is cut to a byte, so kUnknownBaud (255) passes through unchanged.
  settings.StoreBaudIndex(static_cast<uint8_t>(baudCode));
  return Configure(settings);
}

int KT_UpsProtocol::ReadBlock(KT_ReadRecord& record) {
  // Both 0 and negative answers from Ready count as failure here.
  if (Ready(kReplyWaitSeconds) < 1) {
    // The transmission could not be finished; the port has been closed.
    return Fail(ERR_UPS_PROTOCOL, kReadBlockFn, 1);
  }
  const int r = Read(record);
  // 0 (nothing arrived) and -1 pass through unchanged, and the record's length is left as Read set
  // it.
  if (r <= 0) return r;
  // After an input overflow the port still hands over what it read: the length is the number
  // of bytes actually there, never more.
  record.length = static_cast<int>(record.data.size());
  return 1;
}

void KT_UpsProtocol::DiscardInput() {
  const int fd = Handle();
  if (fd < 0) return;
  uint8_t buffer[256];
  size_t dropped = 0;
  // Reads are 256 bytes each, so the 64 KiB cap means at most 256 reads per call.
  while (dropped < kMaxDiscard) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      dropped += static_cast<size_t>(n);
      continue;
    }
    // An interrupted read is retried; any other error, or end of data, stops the loop.
    if (n < 0 && errno == EINTR) continue;
    break;  // nothing more waiting (EAGAIN), or the device is gone: Read reports that
  }
}

int KT_UpsProtocol::IsCableConnected() {
  {
    auto lock = scp_.Lock();
    // The lock covers only the configuration read and is released before the line check.
    if (scp_.config.GetNoLoopbackTest() != 0) return 1;
  }
  const int lines = ControlCheck(kCts);
  if (lines < 0) return -1;
  return (lines & kCts) ? 1 : 0;
}

int KT_UpsProtocol::SetIdleLines() {
  if (ControlCheck(kAllLines) < 0) return -1;
  // Both lines go off first, then RTS comes on, so CTS can show the cable's loop back from RTS.
  if (ControlSet(0) < 0) return -1;
  if (ControlSet(kRts) < 0) return -1;
  return 0;
}

// ---- shutdown sequences ----

int KT_UpsProtocol::ShutdownAndRestart(int segment) {
  int restart;
  int shutdown;
  {
    auto lock = scp_.Lock();
    restart = scp_.commandBlock.GetRestartDelay();
    // A zero delay becomes 1 second.
    if (restart == 0) restart = 1;
    if (scp_.schedShutdown.GetLoadSegmentFlag() != 0) {
      // With the load-segment flag set, the output goes off without a delay.
      shutdown = 0;
    } else {
      shutdown = scp_.commandBlock.GetShutdownDelay();
      if (shutdown == 0) shutdown = 1;
    }
    // The maker's own UPSes need the output off for a while before it may come back.
    if (scp_.upsInfo.GetManufacturer() == 0 && shutdown + 60 > restart) restart = shutdown + 60;
  }
  // The result of storing the restart delay is ignored; a failed or empty output-off answer ends
  // the sequence before output-on is sent.
  LoadControl(kSegmentRestartDelay, segment, 0);
  const int off = LoadControl(kOutputOffAfterDelay, segment, shutdown);
  if (off <= 0) return off;
  return LoadControl(kOutputOnAfterDelay, segment, restart);
}

int KT_UpsProtocol::ShutdownAfterOs(int segment) {
  int seconds = 0;
  // Only the whole UPS uses the configured OS shutdown time; a single segment gets 1 second.
  if (segment == kAllSegments) {
    auto lock = scp_.Lock();
    seconds = scp_.config.GetOsShutdownTime();
  }
  if (seconds == 0) seconds = 1;
  return LoadControl(kOutputOffAfterOs, segment, seconds);
}

int KT_UpsProtocol::SetSegmentRestartDelay(int segment) {
  int up = 0;
  {
    auto lock = scp_.Lock();
    // Only the non-critical segment gets its up delay; every other segment gets 0.
    if (segment != kAllSegments && segment == scp_.receptacles.GetNonCriticalSegment()) {
      up = scp_.receptacles.GetUpDelay(segment);
    }
  }
  return LoadControl(kSegmentRestartDelay, segment, up);
}

// ---- capabilities ----

void KT_UpsProtocol::SetFunction(int byte, int bit) { scp_.upsInfo.SetFunctionSupported(byte, bit); }
void KT_UpsProtocol::ClearFunction(int byte, int bit) { scp_.upsInfo.ClearFunctionSupported(byte, bit); }
// For example, event 14 is bit 6 of byte 1.
void KT_UpsProtocol::SetEvent(int n) { scp_.notify.SetSupportBit(SUPPORT_EVENTS, n / 8, n % 8); }
void KT_UpsProtocol::ClearEvent(int n) { scp_.notify.ClearSupportBit(SUPPORT_EVENTS, n / 8, n % 8); }
void KT_UpsProtocol::SetActionBit(int n) { scp_.notify.SetSupportBit(SUPPORT_ACTIONS, n / 8, n % 8); }
void KT_UpsProtocol::ClearActionBit(int n) { scp_.notify.ClearSupportBit(SUPPORT_ACTIONS, n / 8, n % 8); }

void KT_UpsProtocol::DefaultCapabilitiesLocked() {
  for (int b = 0; b < 8; ++b) SetFunction(0, b);
  for (int b = 4; b < 8; ++b) SetFunction(1, b);
  SetFunction(2, 0);
  SetFunction(3, 4);
  SetFunction(3, 6);

  static constexpr int kEvents[] = {2, 3, 4, 5, 14, 15, 16, 17, 18, 19, 20, 22, 23};
  for (int e : kEvents) SetEvent(e);
  for (int a = 0; a < 8; ++a) SetActionBit(a);
  SetActionBit(11);

  // Manufacturer 0 turns on the 60-second minimum gap in ShutdownAndRestart.
  scp_.upsInfo.SetManufacturer(0);

  // Action 1 (SNMP trap, bit 0) needs the system's SNMP service, which Windows 95 lacks;
  // action 10 (bit 9) is offered where the NT branch applies, which this agent takes.
  switch (scp_.upsInfo.GetOsType()) {
    case 2: ClearActionBit(0); break;
    case 3:
    case kOsTypeLinux: SetActionBit(9); break;
    default: break;
  }
}

// ---- battery tests ----

void KT_UpsProtocol::BeginBatteryTest(const char* name) {
  // Any record already running is replaced, and the test count still rises.
  battery_test_ = std::make_unique<KT_BatteryTestRun>();
  battery_test_->name = name;
  battery_test_start_ = platform::Now();
  battery_test_last_ = battery_test_start_;
  ++battery_test_count_;
}

int KT_UpsProtocol::AddBatteryTestResult(int state, int64_t time, int kind) {
  if (!battery_test_) return -1;
  const int64_t now = platform::Now();
  BatteryTestResult result;
  result.description = battery_test_->name;
  result.value = battery_test_count_;
  result.resultCode = static_cast<uint8_t>(state);
  result.number1 = static_cast<int32_t>(battery_test_start_);
  // The time elapsed since the start is multiplied by 100 and clamped to the range 0..INT32_MAX;
  // the start itself is cut to 32 bits.
  result.number2 = static_cast<int32_t>(std::clamp<int64_t>((now - battery_test_start_) * 100, 0, INT32_MAX));
  {
    auto lock = scp_.Lock();
    scp_.batteryLog.SetResult(result, static_cast<uint32_t>(time), kind);
  }
  battery_test_last_ = now;
  // Freeing the record makes a second result for the same test return -1.
  battery_test_.reset();
  return 1;
}

void KT_UpsProtocol::FinishBatteryTest() {
  {
    auto lock = scp_.Lock();
    scp_.batteryTest.Branches().Touch(0);
    scp_.batteryTest.Branches().Touch(1);
  }
  // The files are written outside the lock, which is taken again only to clear the alarm.
  WriteRecordFile(BLOCK_BATTERY_TEST);
  WriteRecordFile(BLOCK_BATTERY_LOG);
  auto lock = scp_.Lock();
  scp_.upsStatus.ClearAlarm(ALARM_BATTERY_TEST);
}

void KT_UpsProtocol::WriteRecordFile(int blockId) {
  // Without an installed writer, no file is written.
  if (file_writer_) file_writer_(blockId);
}
