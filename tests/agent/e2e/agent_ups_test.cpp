// The real VigilNT against the simulated Smart-UPS on a pseudo-terminal: detection and
// polling, a mains failure and its return, a low battery on mains, a UPS that falls silent, a
// UPS that is not there at the start, a stop during detection, a clean stop and a start after a
// kill.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/engine/daemon.h"
#include "agent/engine/os_services.h"
#include "core/base/error_status.h"
#include "core/base/ktdiag.h"
#include "core/scp/battery_info_block.h"
#include "core/scp/config_block.h"
#include "core/scp/event_log_block.h"
#include "core/scp/scp.h"
#include "platform/record_file.h"
#include "tests/agent/e2e/agent_process.h"
#include "tests/support/scp_console.h"
#include "tests/support/simulated_ups.h"

namespace {

using testing_support::SimulatedUps;

class AgentUpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ups.ok()) << ups.error(); }
  // Starts the agent on the simulator's port and waits until it polls the UPS.
  void StartAgent() {
    ASSERT_TRUE(agent.Start({"-b", "-d", ups.device()}));
    ASSERT_TRUE(AgentProcess::WaitFor([&] { return Contains(agent.Stderr(), "Inside SERIAL thread"); }, 60000))
        << agent.Stderr();
  }
  // error.dat as systemd's StateDirectory leaves it (0644 in a folder all may enter), with a
  // flock on it that the ordinary user holds.
  std::unique_ptr<testing_support::HeldFileLock> LockErrorLog() {
    std::filesystem::permissions(agent.Dir(), std::filesystem::perms(0755));
    testing_support::WriteFileBytes(agent.File(kErrorLogName), {});
    return std::make_unique<testing_support::HeldFileLock>(agent.File(kErrorLogName),
                                                           testing_support::HeldFileLock::Kind::kFlock);
  }
  // Waits until the trace holds the text `times` times.
  bool WaitForTrace(const std::string& text, size_t times = 1, int timeoutMs = 60000) {
    return AgentProcess::WaitFor([&] { return Count(agent.Stderr(), text) >= times; }, timeoutMs);
  }

  SimulatedUps ups{"apc"};
  AgentProcess agent;
};

TEST_F(AgentUpsTest, DetectsPollsAndStopsWithEveryFileWritten) {
  StartAgent();
  EXPECT_TRUE(Contains(agent.Stderr(), "APC Mode Detected."));
  for (const char* name : {kConfigFileName, kSchedShutdownFileName, kLoadBankFileName, kBatteryTestFileName,
                           kBatteryInfoFileName}) {
    EXPECT_TRUE(platform::RecordFile::Exists(agent.File(name))) << name;
  }
  // Polling: the status question comes again and again.
  const size_t from = ups.LogCount();
  ASSERT_TRUE(ups.WaitForLog("REQ Q", from, 90000));
  ASSERT_TRUE(ups.WaitForLog("REQ Q", ups.LogCount(), 90000));
  // The identification wrote the default actions.
  ASSERT_TRUE(AgentProcess::WaitFor([&] { return platform::RecordFile::Exists(agent.File(kNotifyFileName)); }, 90000));
  // Set once, at the start: the identification adds none again, and error.dat holds no record
  // of the notification block (records of 20 bytes, the class after the time).
  const std::vector<uint8_t> errors = testing_support::ReadFileBytes(agent.File(kErrorLogName));
  for (size_t at = 0; at + 20 <= errors.size(); at += 20) {
    EXPECT_NE(errors[at + 4] | errors[at + 5] << 8, ERR_NOTIFY_BLOCK) << "error record " << at / 20;
  }

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(60000), 0);
  const std::string trace = agent.Stderr();
  EXPECT_TRUE(Contains(trace, "Exiting SERIAL thread"));
  EXPECT_TRUE(Contains(trace, "main_thread:  The END"));
  for (const char* name : {kConfigFileName, kEventLogFileName, kSchedShutdownFileName, kBatteryTestFileName,
                           kBatteryLogFileName, kLoadBankFileName, kNotifyFileName, kBatteryInfoFileName}) {
    EXPECT_TRUE(platform::RecordFile::Exists(agent.File(name))) << name;
  }
  // The configuration remembers the port and the speed that worked.
  const auto config = testing_support::ReadFileBytes(agent.File(kConfigFileName));
  const std::string text(config.begin(), config.end());
  EXPECT_TRUE(Contains(text, ups.device()));
}

TEST_F(AgentUpsTest, MainsFailureRaisesOnBatteryAndCountsTheOutage) {
  // Another user's flock on error.dat holds neither the start nor the SIGTERM at the end.
  const auto errorLog = LockErrorLog();
  ASSERT_TRUE(errorLog->held());
  StartAgent();
  ASSERT_TRUE(ups.Do("mains fail"));
  ASSERT_TRUE(WaitForTrace("UPS On Battery set at")) << agent.Stderr();
  BatteryInfoBlock info;
  ASSERT_TRUE(AgentProcess::WaitFor(
      [&] { return ReadBatteryInfo(agent.File(kBatteryInfoFileName), info) && info.GetOutageCount() == 1; }, 90000));
  ASSERT_TRUE(ups.Do("mains ok"));
  // Back on mains: the time on battery is added up once the alarm has gone.
  ASSERT_TRUE(AgentProcess::WaitFor(
      [&] { return ReadBatteryInfo(agent.File(kBatteryInfoFileName), info) && info.GetOnBatterySeconds() > 0; },
      60000));
  EXPECT_EQ(info.GetOutageCount(), 1u);
  // A low battery with the mains present (charging after the outage): the default warning says
  // what is so, and nothing shuts down.
  ASSERT_TRUE(ups.Do("battery low"));
  EXPECT_TRUE(AgentProcess::WaitFor(
      [&] { return Contains(agent.Stdout(), "Low Battery. The system will be shut down if the power fails now."); },
      30000))
      << agent.Stdout();
  EXPECT_FALSE(Contains(agent.Stdout(), "system will shutdown now"));
  EXPECT_FALSE(Contains(agent.Stderr(), "ShutdownSequence"));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(60000), 0);
}

TEST_F(AgentUpsTest, SilentUpsRaisesCommunicationLostAndIsDetectedAgain) {
  StartAgent();
  ASSERT_TRUE(ups.WaitForLog("REQ Q", 0, 90000));
  ASSERT_TRUE(ups.Do("silence on"));
  ASSERT_TRUE(WaitForTrace("SERIAL THREAD Comm Loss Set", 1, 90000)) << agent.Stderr();
  ASSERT_TRUE(WaitForTrace("Lost communication with UPS set at", 1, 90000));
  ASSERT_TRUE(ups.Do("silence off"));
  // Detection runs again and finds the UPS; the serial thread goes back to polling.
  ASSERT_TRUE(WaitForTrace("APC Mode Detected.", 2, 90000)) << agent.Stderr();
  ASSERT_TRUE(WaitForTrace("Inside SERIAL thread", 2, 90000));
  const size_t from = ups.LogCount();
  EXPECT_TRUE(ups.WaitForLog("REQ Q", from, 90000));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(60000), 0);
}

// Locks that any local user may take on what the agent shares, error.dat (0644 in a folder all
// may enter, as systemd's StateDirectory leaves them) from before the start and the trace mutex
// while it watches, slow neither its server nor its UPS nor its stop: port 7010 answers, a
// power failure and the shutdown command on low battery come in the usual seconds (waiting out
// the trace mutex on every line took minutes), and every thread stops in time. The trace says
// so once of each lock, and at the end that the error records kept meanwhile are lost.
TEST_F(AgentUpsTest, LocksAnotherUserHoldsSlowNeitherTheOutageNorTheShutdown) {
  using testing_support::HeldFileLock;
  const auto errorLog = LockErrorLog();
  ASSERT_TRUE(errorLog->held());
  ASSERT_TRUE(agent.Start({"-b", "-d", ups.device()}, {agent.UseStandIns()}));
  ASSERT_TRUE(WaitForTrace("Inside SERIAL thread")) << agent.TraceDump();
  HeldFileLock trace("/dev/shm/" + agent.Prefix() + KtDiag::kMutexName, HeldFileLock::Kind::kFirstByte);
  ASSERT_TRUE(trace.held());
  testing_support::ScpConsole console;
  EXPECT_TRUE(AgentProcess::WaitFor(
      [&] {
        return console.Send("127.0.0.1", 7010, testing_support::GetFrame({1})) && console.Receive(1000);
      },
      20000));
  ASSERT_TRUE(ups.Do("mains fail"));
  ASSERT_TRUE(WaitForTrace("UPS On Battery set at", 1, 20000)) << agent.TraceDump();
  ASSERT_TRUE(ups.Do("battery low"));
  ASSERT_TRUE(AgentProcess::WaitFor([&] { return Contains(agent.Effects(), "shutdown -h now"); }, 40000))
      << agent.TraceDump();
  EXPECT_EQ(agent.Wait(30000), 0);
  const std::string text = agent.Stderr();
  EXPECT_FALSE(Contains(text, "did not stop in time")) << agent.TraceDump();
  EXPECT_EQ(Count(text, "\"" + agent.Prefix() + KtDiag::kMutexName + "\" is kept by another process"), 1u);
  EXPECT_EQ(Count(text, "error log error.dat: another process holds its lock"), 1u);
  EXPECT_TRUE(
      Contains(text, "error log error.dat: error records lost, as another process held its lock to the end"));
}

// config.dat of an agent configured once for a serial UPS on `device` (mode 0, or the mode
// given), as the service finds it when it starts without options; with the cable test on, when
// asked.
void StoreSerialConfig(const AgentProcess& agent, const std::string& device, bool cableTest = false,
                       uint8_t mode = COMM_SERIAL_NORMAL) {
  KT_SCP image;
  image.config.SetSerialDeviceName(device.c_str());
  image.config.SetBaudRate(3);
  image.config.SetCommMode(mode);
  if (cableTest) image.config.SetNoLoopbackTest(0);
  testing_support::InDirectory in(agent.Dir());
  KT_OSServices files(image);
  ASSERT_EQ(files.WriteConfigFile(), 1);
}

// The stored configuration still names the serial mode and the port.
void ExpectSerialConfigKept(const AgentProcess& agent, const std::string& device) {
  ConfigBlock stored;
  ASSERT_TRUE(ReadConfigFile(agent.File(kConfigFileName), stored));
  EXPECT_EQ(stored.GetCommMode(), COMM_SERIAL_NORMAL);
  EXPECT_EQ(stored.GetSerialDeviceName(), device);
}

// A serial UPS that is not there when the agent starts (a USB-serial adapter that enumerates
// after the service started, a cable re-seated during the boot) is a lost communication, not
// a new configuration: the stored mode and port stay, the lost communication is raised with
// its event (the default actions are there before the first identification: no notify.dat
// yet) and its reason is said once, the service manager hears that the agent runs without its
// UPS, and the UPS is watched as soon as it is there.
TEST_F(AgentUpsTest, AUpsAwayAtTheStartIsALostCommunicationUntilItIsThere) {
  enum class Away { kDeviceLinkLate, kCablePulled };
  struct Case {
    const char* name;
    Away away;
    bool service;  // else in the foreground
  };
  const Case cases[] = {
      {"a USB adapter that enumerates late, under the service manager", Away::kDeviceLinkLate, true},
      {"a cable re-seated during the boot, in the foreground", Away::kCablePulled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess away;
    const std::string link = away.File("ttyUSB0");
    // The cable test tells a pulled cable at once (without it every probe runs its time-out).
    StoreSerialConfig(away, link, c.away == Away::kCablePulled);
    if (c.away == Away::kCablePulled) {
      ASSERT_EQ(::symlink(ups.device().c_str(), link.c_str()), 0);
      ASSERT_TRUE(ups.Do("cable pulled"));
    }
    NotifySocket notify(away.File("notify.sock"));
    const std::string systemLog = away.File("syslog.txt");
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + SYSLOG_CAPTURE_LIBRARY,
                                    "VIGIL_SYSLOG_CAPTURE=" + systemLog};
    if (c.service) {
      env.push_back("INVOCATION_ID=0123456789abcdef");
      env.push_back(notify.Env());
    }
    ASSERT_TRUE(away.Start(c.service ? std::vector<std::string>{} : std::vector<std::string>{"-b"}, env));
    const std::string why = c.away == Away::kDeviceLinkLate ? "Unable to open communication port: " + link
                                                            : "Tremona cable is not attached to port: " + link;
    auto saidOnce = [&] {
      return c.service ? Count(testing_support::ReadFileText(systemLog), "VigilNT|4|Tremona Agent Message : " + why + "\n")
                       : Count(away.Stdout(), "Tremona Agent Message: " + why + "\n");
    };
    auto diagnose = [&] {
      return away.TraceDump() + "\nsystem log:\n" + testing_support::ReadFileText(systemLog) +
             "\nservice manager:\n" + notify.Received();
    };

    // Away.
    ASSERT_TRUE(AgentProcess::WaitFor(
        [&] { return EventsInLog(away.File(kEventLogFileName), EVENT_UPS_COMM_LOST) == 1; }, 30000))
        << diagnose();
    EXPECT_TRUE(AgentProcess::WaitFor([&] { return saidOnce() == 1; }, 10000)) << diagnose();
    EXPECT_TRUE(Contains(testing_support::ReadFileText(systemLog), "VigilNT|4|Communications With UPS Lost\n"))
        << diagnose();
    ExpectSerialConfigKept(away, link);
    if (c.service) {
      const std::string states = notify.Received();
      // Ready once started; meanwhile the detection has the time it needs.
      const size_t detecting = states.find("STATUS=Detecting the UPS on " + link + "\nEXTEND_TIMEOUT_USEC=");
      const size_t ready = states.find("READY=1\nSTATUS=Communication with the UPS lost: " + why + "; trying again\n");
      EXPECT_NE(detecting, std::string::npos) << states;
      EXPECT_NE(ready, std::string::npos) << states;
      EXPECT_LT(detecting, ready) << states;
    }

    // There: watched within a detection, and the restored event; nothing more said.
    const size_t from = ups.LogCount();
    if (c.away == Away::kDeviceLinkLate) {
      ASSERT_EQ(::symlink(ups.device().c_str(), link.c_str()), 0);
    } else {
      ASSERT_TRUE(ups.Do("cable connected"));
    }
    ASSERT_TRUE(ups.WaitForLog("REQ Q", from, 60000)) << diagnose();
    EXPECT_TRUE(AgentProcess::WaitFor(
        [&] { return EventsInLog(away.File(kEventLogFileName), EVENT_UPS_COMM_RESTORED) == 1; }, 30000))
        << diagnose();
    if (c.service) {
      EXPECT_TRUE(AgentProcess::WaitFor(
          [&] { return Contains(notify.Received(), "STATUS=Monitoring the UPS on " + link + "\n"); }, 30000))
          << diagnose();
    }
    EXPECT_EQ(saidOnce(), 1u) << diagnose();
    EXPECT_FALSE(Contains(away.Stderr(), "IDLE MODE STATE set at")) << diagnose();

    away.Signal(SIGTERM);
    EXPECT_EQ(away.Wait(30000), 0) << diagnose();
    ExpectSerialConfigKept(away, link);
    ::unlink(link.c_str());
  }
}

// A contact-closure UPS configured as such is watched from the start, also when the agent
// starts during an outage, when its on-line contact no longer loops the line back (which the
// detection's echo test cannot tell from no UPS): on battery at once, never a lost
// communication, and its low battery shuts the computer down. The cable test, on here, passes.
TEST_F(AgentUpsTest, AStoredContactClosureUpsIsWatchedFromAStartOnBattery) {
  ASSERT_TRUE(ups.Do("mode contact"));
  ASSERT_TRUE(ups.Do("mains fail"));
  StoreSerialConfig(agent, ups.device(), true, COMM_CONTACT_CLOSURE);
  ASSERT_TRUE(agent.Start({"-b"}, {agent.UseStandIns()}));
  ASSERT_TRUE(WaitForTrace("UPS On Battery set at", 1, 60000)) << agent.TraceDump();
  EXPECT_TRUE(Contains(agent.Stderr(), "Inside SERIAL thread")) << agent.TraceDump();
  ASSERT_TRUE(ups.Do("battery low"));
  ASSERT_TRUE(AgentProcess::WaitFor([&] { return Contains(agent.Effects(), "shutdown -h now"); }, 60000))
      << agent.TraceDump();
  EXPECT_EQ(agent.Wait(60000), 0) << agent.TraceDump();
  EXPECT_FALSE(Contains(agent.Stderr(), "Lost communication with UPS set at")) << agent.TraceDump();
  ConfigBlock stored;
  ASSERT_TRUE(ReadConfigFile(agent.File(kConfigFileName), stored));
  EXPECT_EQ(stored.GetCommMode(), COMM_CONTACT_CLOSURE);
}

// A stop during a detection on a UPS that does not answer (some 40 s of probes) ends the agent
// at once, wherever the detection runs: the start's, or the serial thread's, which looks for a
// UPS that was away at the start.
TEST_F(AgentUpsTest, AStopDuringDetectionEndsTheAgentAtOnce) {
  struct Case {
    const char* name;
    bool deviceAtStart;
  };
  const Case cases[] = {
      {"the start's detection", true},
      {"the serial thread's detection", false},
  };
  ASSERT_TRUE(ups.Do("silence on"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess stopped;
    const std::string link = stopped.File("ttyUSB0");
    StoreSerialConfig(stopped, link);
    if (c.deviceAtStart) {
      ASSERT_EQ(::symlink(ups.device().c_str(), link.c_str()), 0);
    }
    const size_t from = ups.LogCount();
    ASSERT_TRUE(stopped.Start({"-b"}));
    if (!c.deviceAtStart) {
      ASSERT_TRUE(AgentProcess::WaitFor(
          [&] { return Contains(stopped.Stderr(), "Lost communication with UPS set at"); }, 30000))
          << stopped.TraceDump();
      ASSERT_EQ(::symlink(ups.device().c_str(), link.c_str()), 0);
    }
    // Under way: the line probe's first pulse, with every probe still to come.
    ASSERT_TRUE(ups.WaitForLog("LINES DTR=1 RTS=0", from, 30000)) << stopped.TraceDump();
    stopped.Signal(SIGTERM);
    EXPECT_EQ(stopped.Wait(30000), 0) << stopped.TraceDump();
    const std::string trace = stopped.Stderr();
    EXPECT_TRUE(Contains(trace, "Detection of the UPS stopped: a stop is wanted")) << stopped.TraceDump();
    EXPECT_FALSE(Contains(trace, "Detected Serial Cable, but no UPS")) << stopped.TraceDump();
    EXPECT_TRUE(Contains(trace, "main_thread:  The END")) << stopped.TraceDump();
    ExpectSerialConfigKept(stopped, link);
    ::unlink(link.c_str());
  }
  ASSERT_TRUE(ups.Do("silence off"));
}

TEST_F(AgentUpsTest, KilledAgentLeavesThePortFreeForTheNextStart) {
  StartAgent();
  agent.Signal(SIGKILL);
  EXPECT_EQ(agent.Wait(10000), 128 + SIGKILL);
  ASSERT_TRUE(agent.Start({"-b", "-d", ups.device()}));
  ASSERT_TRUE(WaitForTrace("Inside SERIAL thread", 2)) << agent.Stderr();
  EXPECT_EQ(Count(agent.Stderr(), "APC Mode Detected."), 2u);
  const size_t from = ups.LogCount();
  EXPECT_TRUE(ups.WaitForLog("REQ Q", from, 90000));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(60000), 0);
}

}  // namespace
