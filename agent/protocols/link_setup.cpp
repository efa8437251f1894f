/*
 * Finds which serial UPS protocol answers on the configured port. Connect reads the port name and
 * baud code under the SCP lock and runs DetectUpsType; when a UPS is found, it writes both back to
 * the configuration and queues the first requests on serial_queue. Detection tries, in order, a
 * DTR line probe, Varnis II at 1200 baud, APC at 2400 baud, contact closure, and then a BCM scan
 * over the baud codes. A configured contact-closure UPS skips straight to its own step. Each step
 * returns 1 for found, 0 to try the next step, or -1 after logging through Fail. The stop check
 * runs between steps and is handed to every protocol object.
 */
#include "agent/protocols/link_setup.h"

#include "agent/protocols/apc.h"
#include "agent/protocols/contact_closure.h"
#include "agent/protocols/protocol_factory.h"
#include "agent/protocols/ups_protocol.h"
#include "core/base/ktdiag.h"
#include "core/scp/scp.h"

namespace {

// Speeds of the fixed steps.
constexpr int kLineProbeCode = 2;   // 1200 baud
constexpr int kVarnisCode = 2;      // 1200 baud
constexpr int kApcCode = 3;         // 2400 baud
constexpr int kContactCode = 2;     // 1200 baud

// The line probe's DTR pulses and its wait for an answer.
constexpr int kPulseMs = 200;
constexpr int kLineAnswerSeconds = 3;

}  // namespace

// Either factory may be null. Then TryLineProbe and ChangeBaud return 0, and TryVarnis runs only
// the cable test on a port-only protocol.
KT_LinkSetup::KT_LinkSetup(KT_SCP& scp) : scp_(scp), make_bcm_(MakeBcmProtocol), make_varnis_(MakeHarvanProtocol) {}
KT_LinkSetup::~KT_LinkSetup() = default;

// Records the failing step's function code under ERR_LINK_SETUP and yields -1, so callers can
// record and return in one statement.
int KT_LinkSetup::Fail(int32_t function, int32_t code, int32_t systemError) {
  LogError(ERR_LINK_SETUP, function, code, systemError);
  return -1;
}

// With no stop check this never stops. A stop logs CODE_STOPPED, so the -1 that callers return
// carries its reason.
bool KT_LinkSetup::Stopped() {
  if (!stop_ || !stop_()) return false;
  Diag() << "Detection of the UPS stopped: a stop is wanted\n";
  LogError(ERR_LINK_SETUP, FN_DETECT, CODE_STOPPED, 0);
  return true;
}

// Passes the stop check into the protocol so that waits inside a probe can end too. A null
// protocol passes through unchanged.
std::unique_ptr<KT_UpsProtocol> KT_LinkSetup::Prepared(std::unique_ptr<KT_UpsProtocol> protocol) {
  if (protocol) protocol->SetStopCheck(stop_);
  return protocol;
}

// Codes from kFirstScanCode up to just below kLastScanCode advance by one. kLastScanCode, and any
// code outside that range, wraps to kFirstScanCode.
int KT_LinkSetup::NextScanCode(int code) {
  return (code >= kFirstScanCode && code < kLastScanCode) ? code + 1 : kFirstScanCode;
}

// port_name_ must already be set, because it is dereferenced here. A failed open keeps the
// protocol's system error in the log.
int KT_LinkSetup::OpenAt(KT_UpsProtocol& protocol, int code, int32_t function) {
  if (protocol.Configure(*port_name_, code) < 0) {
    Diag() << "ERROR(KT_LinkSetup): cannot open " << *port_name_ << " at baud code " << code << kendl;
    return Fail(function, CODE_OPEN_FAILED, protocol.LastError().systemError);
  }
  return 0;
}

// Both a failed test and a missing cable give -1. Inside a Try step this ends the whole detection,
// not just that step.
int KT_LinkSetup::CableTest(KT_UpsProtocol& protocol, int32_t function) {
  const int cable = protocol.IsCableConnected();
  if (cable < 0) {
    Diag() << "Error in IsCableConnected\n";
    return Fail(function, CODE_CABLE_TEST_FAILED);
  }
  if (cable == 0) {
    Diag() << "Serial cable not connected (no CTS)\n";
    return Fail(function, CODE_CABLE_MISSING);
  }
  return 1;
}

void KT_LinkSetup::Found(int protocol, int interfaceType, int commMode) {
  auto lock = scp_.Lock();
  scp_.upsInfo.SetProtocol(protocol);
  scp_.upsInfo.SetInterfaceType(interfaceType);
  scp_.config.SetCommMode(commMode);
}

// ---- Connect ----

int KT_LinkSetup::Connect() {
  {
    // The settings are copied once under the lock; the slow probes afterwards run without holding
    // it.
    auto lock = scp_.Lock();
    port_name_ = scp_.config.GetSerialDeviceName();
    baud_ = scp_.config.GetBaudRate();
  }
  if (!port_name_) {
    Diag() << "ERROR(KT_LinkSetup::Connect): no serial device configured\n";
    return Fail(FN_READ_SETTINGS, CODE_NO_PORT_NAME);
  }
  if (baud_ == kUnknownBaud) baud_ = kFirstScanCode;

  const int found = DetectUpsType();
  if (found < 0) return -1;
  // A result of 0 (port usable, no UPS found) writes nothing back and queues nothing.
  if (found == 0) return 0;
  {
    auto lock = scp_.Lock();
    // Stores the baud code the successful step set, for example kApcCode after APC, so that the
    // next Connect starts there.
    scp_.config.SetSerialDeviceName(port_name_->c_str());
    scp_.config.SetBaudRate(static_cast<uint8_t>(baud_));
  }
  PostFirstRequests();
  return 1;
}

void KT_LinkSetup::PostFirstRequests() {
  int mode;
  {
    auto lock = scp_.Lock();
    mode = scp_.config.GetCommMode();
  }
  // In these modes no serial requests are queued.
  if (mode == COMM_IDLE || mode == COMM_NETWORK_SLAVE) return;
  // Status on every pass, the identification once.
  scp_.serial_queue.Post(BLOCK_STATUS, 1, 0, 0);
  scp_.serial_queue.Post(BLOCK_UPS_INFO, 0, 0, 0);
  if (mode != COMM_CONTACT_CLOSURE) {
    // Meters on every pass; the agent's UPS settings written to the UPS once.
    scp_.serial_queue.Post(BLOCK_METERS, 1, 0, 0);
    scp_.serial_queue.Post(BLOCK_CONFIG, 0, 1, 0);
  }
  auto lock = scp_.Lock();
  scp_.upsInfo.Branches().ClearTime(0);
}

// ---- detection ----

int KT_LinkSetup::DetectUpsType() {
  if (!port_name_) {
    Diag() << "ERROR(KT_LinkSetup::DetectUpsType): no serial device\n";
    return Fail(FN_DETECT, CODE_NO_PORT_NAME);
  }
  // DetectUpsType can be called without Connect, so the same default is applied here.
  if (baud_ == kUnknownBaud) baud_ = kFirstScanCode;

  int mode;
  {
    auto lock = scp_.Lock();
    mode = scp_.config.GetCommMode();
  }
  // A contact-closure UPS configured as such is watched as it is: its echo says only whether
  // the mains are there, so the probe would find no UPS during an outage, when watching it
  // matters most. Detection is for a UPS of a kind the agent does not know.
  if (mode == COMM_CONTACT_CLOSURE) {
    if (Stopped()) return -1;
    return TryContactClosure(true);
  }

  using Step = int (KT_LinkSetup::*)();
  // The steps run in this order, and the first nonzero result ends detection. A -1 from any of
  // them, such as a missing cable, means the later steps never run.
  static constexpr Step kSteps[] = {&KT_LinkSetup::TryLineProbe, &KT_LinkSetup::TryVarnis, &KT_LinkSetup::TryApc};
  for (Step step : kSteps) {
    if (Stopped()) return -1;
    const int r = (this->*step)();
    if (r != 0) return r;
  }
  if (Stopped()) return -1;
  if (const int r = TryContactClosure(false); r != 0) return r;
  if (Stopped()) return -1;
  // The BCM baud scan is the last resort; its 0 means no UPS was found.
  return ChangeBaud();
}

// Pulses DTR on, off and on again, 200 ms each, with RTS left off, then reads. A read with data
// gives 1, and an empty read gives 0.
int KT_LinkSetup::LineProbe(KT_UpsProtocol& protocol) {
  if (protocol.ControlCheck(KT_SerialPort::kAllLines) < 0) return -1;
  static constexpr int kPulses[] = {KT_SerialPort::kDtr, 0, KT_SerialPort::kDtr};
  for (int lines : kPulses) {
    if (protocol.ControlSet(lines) < 0) return -1;  // RTS stays off
    protocol.Pause(kPulseMs);
  }
  if (protocol.Ready(kLineAnswerSeconds) < 1) return -1;
  KT_ReadRecord record;
  const int r = protocol.Read(record);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

int KT_LinkSetup::TryLineProbe() {
  std::unique_ptr<KT_UpsProtocol> bcm = Prepared(make_bcm_ ? make_bcm_(scp_) : nullptr);
  if (!bcm) return 0;  // BCM not built in: nothing to scan for
  if (OpenAt(*bcm, kLineProbeCode, FN_DETECT) < 0) return -1;
  const int answered = LineProbe(*bcm);
  bcm->Close();
  if (answered < 0) {
    Diag() << "Error in the line probe\n";
    return Fail(FN_DETECT, CODE_PORT_FAILED);
  }
  // An answer means a UPS with a service menu on the line, so the BCM scan follows, starting from
  // baud_.
  if (answered == 0) return 0;
  // A UPS with a service menu on the line.
  const int r = ChangeBaud();
  return r < 0 ? -1 : r;
}

int KT_LinkSetup::TryVarnis() {
  std::unique_ptr<KT_UpsProtocol> port = Prepared(make_varnis_ ? make_varnis_(scp_) : nullptr);
  // Without the Varnis II protocol its cable test still runs: a missing cable ends detection
  // here whatever protocols are built in.
  const bool probe = port != nullptr;
  // probe is false here, so r stays 0 and detection moves on to APC after the cable check.
  if (!port) port = Prepared(std::make_unique<KT_PortOnlyProtocol>(scp_));
  if (OpenAt(*port, kVarnisCode, FN_VARNIS) < 0) return -1;
  if (CableTest(*port, FN_VARNIS) < 0) return -1;
  const int r = probe ? port->Probe() : 0;
  port->Close();
  if (r > 0) {
    Diag() << "VARNISII Mode Detected.\n";
    baud_ = kVarnisCode;
    Found(PROTOCOL_VARNIS, 2, COMM_SERIAL_NORMAL);
    return 1;
  }
  if (r < 0) {
    Diag() << "Error in Varnis Communication Test.\n";
    return Fail(FN_VARNIS, CODE_PORT_FAILED);
  }
  return 0;
}

int KT_LinkSetup::TryApc() {
  // The APC protocol is built directly, with no factory, so this step always probes.
  KT_APC apc(scp_);
  apc.SetStopCheck(stop_);
  if (OpenAt(apc, kApcCode, FN_APC) < 0) return -1;
  if (CableTest(apc, FN_APC) < 0) return -1;
  const int r = apc.Probe();
  apc.Close();
  if (r > 0) {
    Diag() << "APC Mode Detected.\n";
    baud_ = kApcCode;
    Found(PROTOCOL_APC, 2, COMM_SERIAL_NORMAL);
    return 1;
  }
  if (r < 0) {
    Diag() << "Error Checking APC Communication Mode\n";
    return Fail(FN_APC, CODE_PORT_FAILED);
  }
  return 0;
}

int KT_LinkSetup::TryContactClosure(bool configured) {
  KT_ContactClosure contact(scp_);
  contact.SetStopCheck(stop_);
  if (OpenAt(contact, kContactCode, FN_CONTACT_CLOSURE) < 0) return -1;
  if (CableTest(contact, FN_CONTACT_CLOSURE) < 0) return -1;
  // A modem answering means the device is not a UPS. This ends the whole detection with -1, so the
  // BCM scan never runs.
  const int modem = contact.ModemProbe();
  if (modem < 0) {
    contact.Close();
    Diag() << "Error Detecting Contact Closure UPS Type\n";
    return Fail(FN_CONTACT_CLOSURE, CODE_PORT_FAILED);
  }
  if (modem > 0) {
    contact.Close();
    Diag() << "A modem answers on " << *port_name_ << ": not a UPS\n";
    return Fail(FN_CONTACT_CLOSURE, CODE_NOT_A_UPS);
  }
  // For a configured contact-closure UPS, a passed cable check and modem check count as found
  // without probing.
  const int r = configured ? 1 : contact.Probe();
  contact.Close();
  if (r > 0) {
    Diag() << "CONTACT UPS\n";
    baud_ = kContactCode;
    {
      auto lock = scp_.Lock();
      scp_.upsInfo.SetModelIndex(4);
      scp_.upsInfo.SetInterfaceType(1);
      scp_.upsInfo.SetVariant(1);
    }
    Found(PROTOCOL_CONTACT_CLOSURE, 1, COMM_CONTACT_CLOSURE);
    return 1;
  }
  if (r < 0) {
    Diag() << "Error Contact Closure the UPS Type\n";
    return Fail(FN_CONTACT_CLOSURE, CODE_PORT_FAILED);
  }
  return 0;
}

// ---- the BCM baud scan ----

int KT_LinkSetup::ChangeBaud() {
  if (!port_name_) return Fail(FN_DETECT, CODE_NO_PORT_NAME);
  std::unique_ptr<KT_UpsProtocol> bcm = Prepared(make_bcm_ ? make_bcm_(scp_) : nullptr);
  if (!bcm) return 0;
  if (baud_ == kUnknownBaud) baud_ = kFirstScanCode;
  const int start = baud_;
  // The port is opened once; later codes change its speed in place through SetBaud.
  int code = start;
  if (OpenAt(*bcm, code, FN_DETECT) < 0) return -1;

  // Every code at most once, the start included: a start outside the ring scans the ring
  // once, so the scan always ends.
  uint32_t tried = 0;
  for (;;) {
    const int r = bcm->Probe();
    // Only codes 0..31 are marked. Take a start S outside the ring: S is marked, the scan goes
    // kFirstScanCode up to kLastScanCode, then wraps to kFirstScanCode, which is already marked,
    // and stops. A start inside the ring stops when the scan comes back to S.
    if (code >= 0 && code < 32) tried |= 1u << code;
    if (r < 0) {
      bcm->Close();
      Diag() << "Error in the BCM probe\n";
      return Fail(FN_DETECT, CODE_PORT_FAILED);
    }
    if (r > 0) {
      Diag() << "BCM Mode Detected.\n";
      baud_ = code;
      Found(PROTOCOL_BCM, 2, COMM_SERIAL_NORMAL);
      bcm->Close();
      return 1;
    }
    code = NextScanCode(code);
    if (code == start || (tried & (1u << code)) != 0) {
      bcm->Close();
      return 0;
    }
    // The stop check runs before each speed change; DetectUpsType already checked it before the
    // first probe.
    if (Stopped()) {
      bcm->Close();
      return -1;
    }
    if (bcm->SetBaud(code) < 0) {
      Diag() << "Error in ChangeBaud\n";
      bcm->Close();
      return Fail(FN_DETECT, CODE_PORT_FAILED);
    }
    if (bcm->SetIdleLines() < 0) {
      bcm->Close();
      return Fail(FN_DETECT, CODE_PORT_FAILED);
    }
    const int cable = bcm->IsCableConnected();
    if (cable < 0) {
      Diag() << "Error in Cable connection\n";
      bcm->Close();
      return Fail(FN_DETECT, CODE_CABLE_TEST_FAILED);
    }
    // A missing cable at a new speed ends the scan with 0, not the -1 that CableTest gives.
    if (cable == 0) {
      bcm->Close();
      return 0;
    }
  }
}
