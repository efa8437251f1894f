// Fakes for the agent's tests: OS services that record instead of acting, and drivers whose
// answers a test sets.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/engine/agent.h"
#include "agent/engine/os_services.h"
#include "agent/engine/worker_drivers.h"
#include "core/scp/scp.h"

// One ShowMessageBox call as captured; a null caption is stored as an empty string.
struct Popup {
  std::string text;
  std::string caption;
  uint32_t flags;
};

class FakeServices : public KT_OSServices {
 public:
  explicit FakeServices(KT_SCP& scp) : KT_OSServices(scp) {
    // Pauses add to paused_ms instead of sleeping, so the wait time a test checks costs no real
    // time. paused_ms is atomic, so the sum stays whole if pauses come from more than one thread.
    SetPauseHook([this](int ms) { paused_ms += ms; });
  }
  int ShowMessageBox(const char* text, const char* caption, uint32_t flags) override {
    std::lock_guard<std::mutex> lock(mutex);
    popups.push_back({text, caption ? caption : "", flags});
    return 1;
  }
  int StopAgent(int quick) override {
    stops.push_back(quick);
    // The quick flag is recorded first, then the base class stops the agent as it normally would.
    return KT_OSServices::StopAgent(quick);
  }
  int SendPage(const KT_ActionEntry& action) override {
    pages.push_back(action.event);
    return 1;
  }
  int SetOsInfo() override {
    ++os_info_calls;
    return 1;
  }
  // Copies only the texts, under the lock, in the order the boxes were shown.
  std::vector<std::string> PopupTexts() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (auto& p : popups) out.push_back(p.text);
    return out;
  }
  std::mutex mutex;
  std::vector<Popup> popups;
  std::vector<int> stops;
  std::vector<int> pages;
  std::atomic<long> paused_ms{0};
  int os_info_calls = 0;
};

// Answers of a fake driver: each operation returns its configured value and counts calls.
class FakeDriverState {
 public:
  // The value each operation returns, set by the test; an operation missing here gets the fallback
  // its caller passes.
  std::map<std::string, int> results;
  // Counts every Call, whether or not a result is set.
  std::map<std::string, int> calls;
  // The stop check an adapter thread gave its client, or a detection its link (SetStopCheck).
  std::function<bool()> stopCheck;
  // With results {"Connect": -1}, Connect returns -1 and calls["Connect"] becomes 1. An unset
  // operation returns the fallback: 1 by default, 0 for Configure and Close.
  int Call(const std::string& op, int fallback = 1) {
    ++calls[op];
    auto it = results.find(op);
    return it == results.end() ? fallback : it->second;
  }
};

// The polling operations every driver has, answered from a fake state.
template <typename Interface>
class FakeOperations : public Interface {
 public:
  // Only a reference is kept, so the FakeDriverState must outlive the driver.
  explicit FakeOperations(FakeDriverState& s) : s_(s) {}
  int UpdateStatus() override { return s_.Call("UpdateStatus"); }
  int UpdateInfo() override { return s_.Call("UpdateInfo"); }
  int UpdateCapabilities() override { return s_.Call("UpdateCapabilities"); }
  int UpdateMeter() override { return s_.Call("UpdateMeter"); }
  int UpdateConfig() override { return s_.Call("UpdateConfig"); }
  int SetConfig() override { return s_.Call("SetConfig"); }
  int UpdateBatteryTest() override { return s_.Call("UpdateBatteryTest"); }
  int InitiateBatteryTest() override { return s_.Call("InitiateBatteryTest"); }

 protected:
  FakeDriverState& s_;
};

using FakeDriver = FakeOperations<UpsWorkerDriver>;

class FakeProtocol : public FakeOperations<SerialUpsProtocol> {
 public:
  using FakeOperations<SerialUpsProtocol>::FakeOperations;
  // Port and baud are kept for the test to check before the answer is looked up.
  int Configure(const std::string& port, int baud) override {
    port_ = port;
    baud_ = baud;
    return s_.Call("Configure", 0);
  }
  int Close() override { return s_.Call("Close", 0); }
  int IsCableConnected() override { return s_.Call("IsCableConnected"); }
  int UpdateAlarmQueue() override { return s_.Call("UpdateAlarmQueue"); }
  int UpdateWaveform(int, int) override { return s_.Call("UpdateWaveform"); }
  // The key carries the segment, e.g. "ShutdownAndRestart.2", so a test sets a result for each
  // segment separately.
  int ShutdownAndRestart(int segment) override { return s_.Call("ShutdownAndRestart." + std::to_string(segment)); }
  int ShutdownAfterOs(int segment) override { return s_.Call("ShutdownAfterOs." + std::to_string(segment)); }
  int SetSegmentRestartDelay(int segment) override {
    return s_.Call("SetSegmentRestartDelay." + std::to_string(segment));
  }
  int SegmentOnNow(int segment) override { return s_.Call("SegmentOnNow." + std::to_string(segment)); }
  int SegmentCount() override { return s_.Call("SegmentCount", 1); }
  std::string port_;
  int baud_ = -1;
};

// A detection whose result a test sets; its protocols share one fake state.
class FakeLink : public SerialUpsLink {
 public:
  FakeLink(FakeDriverState& s, KT_SCP& scp) : s_(s), scp_(scp) {}
  void SetStopCheck(std::function<bool()> stop) override { s_.stopCheck = std::move(stop); }
  int Connect() override {
    // A stop check that already says stop is counted as "ConnectStopped", but connecting goes on,
    // so the result still comes from the state.
    if (s_.stopCheck && s_.stopCheck()) ++s_.calls["ConnectStopped"];
    const int r = s_.Call("Connect", 1);
    if (r > 0) {
      auto lock = scp_.Lock();
      // A positive result sets the UPS protocol in the SCP under its lock, the way a detection
      // that found the UPS would.
      scp_.upsInfo.SetProtocol(PROTOCOL_APC);
    }
    // The error is cleared on every Connect. Only a negative result sets ERR_LINK_SETUP, with the
    // code taken from "ConnectErrorCode" (1 when unset).
    error_ = KT_ErrorStatus{};
    if (r < 0) {
      error_.errorClass = ERR_LINK_SETUP;
      error_.code = s_.Call("ConnectErrorCode", 1);
    }
    return r;
  }
  const KT_ErrorStatus& LastError() const override { return error_; }
  // Every protocol shares the link's state, so counts and results are common to the link and all
  // its protocols.
  std::unique_ptr<SerialUpsProtocol> CreateProtocol(int) override { return std::make_unique<FakeProtocol>(s_); }

 private:
  FakeDriverState& s_;
  KT_SCP& scp_;
  KT_ErrorStatus error_;
};

// A pseudo-terminal: its slave is a serial device name the agent accepts.
class TestPty {
 public:
  // If openpty fails, path_ stays empty and both descriptors stay -1, which the destructor skips.
  TestPty() {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
  }
  ~TestPty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};
