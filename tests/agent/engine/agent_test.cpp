// KT_Agent: the command line, start-up paths, and the monitor loop's decisions on the
// injectable clock.
#include "agent/engine/agent.h"

#include <gtest/gtest.h>

#include "core/adapters/mib_file.h"
#include "core/scp/local_calendar.h"
#include "core/scp/scp_frame.h"
#include "platform/record_file.h"
#include "tests/agent/agent_fakes.h"
#include "tests/core/scoped_time_zone.h"
#include "tests/support/test_support.h"

using testing_support::ScopedManualClock;
using testing_support::TempDir;

namespace {

class RecordingEngine : public AgentActionEngine {
 public:
  int TakeAction() override {
    ++passes;
    return 1;
  }
  int IsShutdownRequired() override { return shutdownRequired; }
  int ShutdownSequence(int reason) override {
    reasons.push_back(reason);
    return 1;
  }
  int passes = 0;
  int shutdownRequired = 0;
  std::vector<int> reasons;
};

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() : services(scp), agent(scp, services) {
    agent.SetActionEngine(&engine);
    agent.SetSnmpServiceName("");
  }
  void Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "VigilNT");
    agent.ParseOptions(static_cast<int>(args.size()), args.data());
  }
  bool Alarm(int code) { return scp.upsStatus.IsAlarmSet(code) == 1; }
  // A one-time scheduled shutdown `ahead` seconds from now.
  void Schedule(int64_t ahead, uint32_t segmentOnly = 0) {
    schedule_struct e;
    e.frequency = SCHED_ONCE;
    e.startTime = static_cast<uint32_t>(clock->Now() + ahead);
    e.restartMode = 0;
    e.restartValue = 600;
    e.segmentOnly = segmentOnly;
    e.segment = 1;
    scp.schedShutdown.SetEntries(1, &e);
  }

  TempDir dir;
  ScopedManualClock clock{1700000000};
  KT_SCP scp;
  FakeServices services;
  KT_Agent agent;
  RecordingEngine engine;
};

TEST_F(AgentTest, CommandLineOptions) {
  Parse({"-d", "COM2", "-x", "3"});
  EXPECT_EQ(agent.deviceName, "COM2");
  EXPECT_EQ(agent.mode, 3);
  EXPECT_EQ(agent.foreground, 0);
}

TEST_F(AgentTest, CommandLineSlashAndUnknownLetters) {
  Parse({"/b", "-q", "-c", "ups1", "-g", "public", "/s", "secret", "-x", "264"});
  EXPECT_EQ(agent.foreground, 1);
  EXPECT_EQ(agent.adapterName, "ups1");  // -q was skipped alone
  EXPECT_EQ(agent.readCommunity, "public");
  EXPECT_EQ(agent.writeCommunity, "secret");
  EXPECT_EQ(agent.mode, 8);  // 264 modulo 256
}

TEST_F(AgentTest, CommandLineEdges) {
  Parse({"-", "", "-d"});  // one-character and empty arguments, an option without its value
  EXPECT_FALSE(agent.deviceName);
  EXPECT_EQ(agent.mode, 255);
  Parse({"-x", "junk", "-b"});
  EXPECT_EQ(agent.mode, 0);
  Parse({"-x", "99999999999999999999999"});
  EXPECT_EQ(agent.mode, 255);
  EXPECT_EQ(agent.foreground, 1);
}

TEST_F(AgentTest, ForcedSnmpModeWithoutMibFileGoesIdle) {
  Parse({"-x", "8"});
  agent.InitializeAgent();
  EXPECT_EQ(scp.config.GetCommMode(), COMM_IDLE);
  EXPECT_EQ(agent.mode, COMM_IDLE);
  EXPECT_TRUE(Alarm(ALARM_IDLE));
  EXPECT_TRUE(Alarm(ALARM_AGENT_STARTED));
  EXPECT_FALSE(scp.HasSnmpSupport());
  EXPECT_TRUE(scp.HasTcpIpSupport());
  const auto texts = services.PopupTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Unable to locate mib.txt SNMP Unavailable");
  EXPECT_TRUE(platform::RecordFile::Exists(kConfigFileName));
}

TEST_F(AgentTest, StartWithoutConfigGoesIdleAndCreatesTheDefaultFiles) {
  agent.InitializeAgent();
  EXPECT_EQ(agent.mode, COMM_IDLE);
  EXPECT_TRUE(services.PopupTexts().empty());
  for (const char* name : {kConfigFileName, kSchedShutdownFileName, kLoadBankFileName, kBatteryTestFileName,
                           kBatteryInfoFileName}) {
    EXPECT_TRUE(platform::RecordFile::Exists(name)) << name;
  }
  EXPECT_EQ(services.GetState(THREAD_SERIAL), kThreadEnded);
  // No worker reads the UPS's alarm queue: a GET is answered with it as it stands, for good.
  EXPECT_TRUE(scp.alarmQueue.IsFresh(1));
  EXPECT_EQ(scp.alarmQueue.GetRefreshPeriod(), kRefreshNever);
}

TEST_F(AgentTest, CorruptedConfigGoesIdleWithItsMessage) {
  testing_support::WriteFileBytes(kConfigFileName, {202, 9, 'x'});
  agent.InitializeAgent();
  EXPECT_EQ(agent.mode, COMM_IDLE);
  const auto texts = services.PopupTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], kCorruptedConfigText);
  // The read's failure stays in the error log of this start.
  EXPECT_GT(FileSize(kErrorLogName), 0);
}

TEST_F(AgentTest, SerialDeviceFromCommandLineDetectsAndStartsTheSerialThread) {
  TestPty pty;
  ASSERT_FALSE(pty.path().empty());
  FakeDriverState state;
  agent.SetSerialLinkFactory([&](KT_SCP& s) { return std::make_unique<FakeLink>(state, s); });
  std::atomic<int> runs{0};
  services.SetThreadProcedure(THREAD_SERIAL, [&] {
    ++runs;
    services.State(THREAD_SERIAL).store(kThreadEnded);
    return 0;
  });
  Parse({"-d", pty.path().c_str(), "-x", "7"});
  agent.InitializeAgent();
  EXPECT_EQ(scp.config.GetSerialDeviceName(), pty.path());
  EXPECT_EQ(scp.config.GetBaudRate(), 2);
  EXPECT_EQ(agent.mode, COMM_SERIAL_NORMAL);  // a forced mode above 4 becomes serial
  EXPECT_EQ(state.calls["Connect"], 1);
  services.JoinThreads(5000);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(scp.upsStatus.GetRefreshPeriod(), 2);
  // The serial worker reads the alarm queue from the UPS on its first GET.
  EXPECT_FALSE(scp.alarmQueue.IsFresh(1));
  EXPECT_EQ(scp.alarmQueue.GetRefreshPeriod(), AlarmQueueBlock::kRefreshPeriod);
}

// A UPS that is not there when detection runs (no UPS answering, the cable test failing, a
// modem on the line, a port that cannot be used) is a lost communication, not a new
// configuration: the stored mode and port stay, the reason is said once, and the serial thread
// is started to look for the UPS again. Never the idle mode, never a software error.
TEST_F(AgentTest, DetectionFailuresAreALostCommunicationThatTheSerialThreadRetries) {
  TestPty pty;
  FakeDriverState state;
  agent.SetSerialLinkFactory([&](KT_SCP& s) { return std::make_unique<FakeLink>(state, s); });
  std::atomic<int> serialRuns{0};
  services.SetThreadProcedure(THREAD_SERIAL, [&] {
    ++serialRuns;
    services.State(THREAD_SERIAL).store(kThreadEnded);
    return 0;
  });
  scp.config.SetSerialDeviceName(pty.path().c_str());
  struct Case {
    int result;
    int code;
    uint8_t storedMode;
    std::string text;
  } cases[] = {
      {0, 0, COMM_SERIAL_NORMAL, "UPS is not connected to port: " + pty.path()},
      {-1, 2, COMM_CONTACT_CLOSURE, "Tremona cable is not attached to port: " + pty.path()},
      {-1, 3, COMM_SERIAL_MASTER, "A device other than a UPS is attached to port: " + pty.path()},
      {-1, 1, COMM_SERIAL_NORMAL, "Unable to open communication port: " + pty.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    scp.upsStatus.Reset();
    services.popups.clear();
    scp.config.SetCommMode(c.storedMode);
    agent.mode = c.storedMode;
    state.results["Connect"] = c.result;
    state.results["ConnectErrorCode"] = c.code;
    const int runsBefore = serialRuns.load();
    EXPECT_EQ(agent.Establish(), 0);
    ASSERT_EQ(services.PopupTexts().size(), 1u);
    EXPECT_EQ(services.PopupTexts()[0], c.text);
    EXPECT_EQ(agent.LinkProblem(), c.text);
    EXPECT_EQ(agent.mode, c.storedMode);
    EXPECT_EQ(scp.config.GetCommMode(), c.storedMode);
    EXPECT_EQ(scp.config.GetSerialDeviceName(), pty.path());
    EXPECT_TRUE(Alarm(ALARM_LOST_UPS_COMM));
    EXPECT_FALSE(Alarm(ALARM_IDLE));
    EXPECT_FALSE(Alarm(ALARM_DETERMINING_UPS_TYPE));
    EXPECT_FALSE(Alarm(ALARM_SOFTWARE_ERROR));
    services.JoinThreads(5000);
    EXPECT_EQ(serialRuns.load(), runsBefore + 1);
  }
  // Found again: nothing is left of the reason.
  state.results["Connect"] = 1;
  EXPECT_EQ(agent.Establish(), 1);
  EXPECT_EQ(agent.LinkProblem(), "");
  services.JoinThreads(5000);
}

// Only a configuration without any serial device (none, or an empty name) leaves nothing to
// look for: idle.
TEST_F(AgentTest, NoSerialDeviceConfiguredGoesIdle) {
  FakeDriverState state;
  agent.SetSerialLinkFactory([&](KT_SCP& s) { return std::make_unique<FakeLink>(state, s); });
  state.results["Connect"] = -1;
  for (const bool emptyName : {false, true}) {
    SCOPED_TRACE(emptyName ? "an empty name" : "no name");
    if (emptyName) scp.config.SetSerialDeviceName("");
    scp.upsStatus.Reset();
    services.popups.clear();
    agent.mode = COMM_SERIAL_NORMAL;
    EXPECT_EQ(agent.Establish(), 0);
    EXPECT_EQ(agent.mode, COMM_IDLE);
    EXPECT_TRUE(Alarm(ALARM_IDLE));
    EXPECT_FALSE(Alarm(ALARM_LOST_UPS_COMM));
    EXPECT_EQ(services.PopupTexts(), (std::vector<std::string>{"Unable to open communication port"}));
  }
}

// A stop waiting in system_queue (a signal, the service manager, a console's terminate) reaches
// the detection under way, which ends without a word and without a serial thread; the
// configured mode stays.
TEST_F(AgentTest, AStopCutsTheDetectionShort) {
  TestPty pty;
  FakeDriverState state;
  agent.SetSerialLinkFactory([&](KT_SCP& s) { return std::make_unique<FakeLink>(state, s); });
  services.SetThreadProcedure(THREAD_SERIAL, [&] {
    services.State(THREAD_SERIAL).store(kThreadEnded);
    return 0;
  });
  scp.config.SetSerialDeviceName(pty.path().c_str());
  agent.mode = COMM_SERIAL_NORMAL;
  state.results["Connect"] = 0;
  EXPECT_FALSE(agent.StopWanted());
  ASSERT_GE(scp.system_queue.Post(BLOCK_COMMAND, 0, 1, COMMAND_TERMINATE), 0);
  EXPECT_TRUE(agent.StopWanted());
  EXPECT_EQ(agent.Establish(), 0);
  EXPECT_EQ(state.calls["ConnectStopped"], 1);  // the detection saw the stop
  EXPECT_TRUE(services.PopupTexts().empty());
  EXPECT_EQ(services.GetState(THREAD_SERIAL), kThreadEnded);
  EXPECT_EQ(agent.mode, COMM_SERIAL_NORMAL);
  EXPECT_FALSE(Alarm(ALARM_LOST_UPS_COMM));
  EXPECT_FALSE(Alarm(ALARM_IDLE));
  EXPECT_FALSE(Alarm(ALARM_DETERMINING_UPS_TYPE));
}

TEST_F(AgentTest, DeviceThatIsNoSerialPortIsNeverOpened) {
  FakeDriverState state;
  agent.SetSerialLinkFactory([&](KT_SCP& s) { return std::make_unique<FakeLink>(state, s); });
  for (const char* name : {"/etc/passwd", "/dev/null", "/dev/tty", "../dev/ttyS0", "COM1"}) {
    scp.config.SetSerialDeviceName(name);
    services.popups.clear();
    EXPECT_EQ(agent.Establish(), 0) << name;
    EXPECT_EQ(state.calls["Connect"], 0) << name;
    ASSERT_EQ(services.PopupTexts().size(), 1u);
    EXPECT_EQ(services.PopupTexts()[0], std::string("Unable to open communication port: ") + name);
  }
}

TEST_F(AgentTest, OutageIsCountedOnceWithItsSeconds) {
  scp.upsStatus.SetAlarm(ALARM_ON_BATTERY);
  agent.MonitorLoop();
  EXPECT_EQ(agent.batt_time, clock->Now());
  EXPECT_EQ(scp.batteryInfo.GetOutageCount(), 1u);
  clock->AdvanceSeconds(2);
  agent.MonitorLoop();
  EXPECT_EQ(scp.batteryInfo.GetOutageCount(), 1u);
  clock->AdvanceSeconds(2);
  scp.upsStatus.ClearAlarm(ALARM_ON_BATTERY);
  agent.MonitorLoop();
  EXPECT_EQ(agent.batt_time, 0);
  EXPECT_EQ(scp.batteryInfo.GetOnBatterySeconds(), 4u);
  EXPECT_TRUE(platform::RecordFile::Exists(kBatteryInfoFileName));
  EXPECT_EQ(engine.passes, 3);
}

TEST_F(AgentTest, LowBatteryWarningCountsEachEdge) {
  scp.upsStatus.SetAlarm(ALARM_LOW_BATTERY);
  agent.MonitorLoop();
  agent.MonitorLoop();
  EXPECT_EQ(scp.batteryInfo.GetLowBatteryWarnings(), 1);
  scp.upsStatus.ClearAlarm(ALARM_LOW_BATTERY);
  agent.MonitorLoop();
  EXPECT_EQ(agent.low_batt_time, 0);
  scp.upsStatus.SetAlarm(ALARM_LOW_BATTERY);
  agent.MonitorLoop();
  EXPECT_EQ(scp.batteryInfo.GetLowBatteryWarnings(), 2);
}

TEST_F(AgentTest, ShutdownRequiredRunsTheSequenceWithItsReason) {
  scp.upsStatus.SetAlarm(ALARM_ON_BATTERY);
  engine.shutdownRequired = 1;
  agent.MonitorLoop();
  engine.shutdownRequired = 2;
  agent.MonitorLoop();
  EXPECT_EQ(engine.reasons, (std::vector<int>{0, 1}));
}

// The alarm says whether the next scheduled shutdown is in the window now, wherever the table
// or the clock moved it.
TEST_F(AgentTest, ScheduledShutdownAlarmWindowBoundary) {
  Schedule(15301);
  EXPECT_EQ(agent.CheckTimedShutdown(), 0);
  EXPECT_FALSE(Alarm(ALARM_SCHEDULED_SHUTDOWN));
  clock->AdvanceSeconds(1);
  EXPECT_EQ(agent.CheckTimedShutdown(), 0);
  EXPECT_TRUE(Alarm(ALARM_SCHEDULED_SHUTDOWN));
  scp.schedShutdown.Reset();
  EXPECT_EQ(agent.CheckTimedShutdown(), 0);
  EXPECT_FALSE(Alarm(ALARM_SCHEDULED_SHUTDOWN));

  // Moved to tomorrow, or skipped after a step of the clock: the alarm goes.
  for (const int64_t step : {int64_t{0}, 3600 + kScheduleGraceSeconds + 1}) {
    Schedule(3600);
    EXPECT_EQ(agent.CheckTimedShutdown(), 0);
    EXPECT_TRUE(Alarm(ALARM_SCHEDULED_SHUTDOWN));
    if (step == 0) Schedule(86389);
    clock->AdvanceSeconds(step);
    EXPECT_EQ(agent.CheckTimedShutdown(), 0);
    EXPECT_FALSE(Alarm(ALARM_SCHEDULED_SHUTDOWN)) << step;
  }
}

// What a console's SET of the table is told "Set OK" for runs: a one-time shutdown set within its
// grace in the past runs at the next pass, also one that a busy loop makes late; the SET and the
// pass judge the grace alike. An entry no SET took (read from the file at the start) keeps the
// grace from its own time.
TEST_F(AgentTest, AOneTimeShutdownASetAcceptsRunsAtTheNextPass) {
  const struct {
    int64_t ago;        // the shutdown time, seconds before the SET
    bool bySet;         // taken by a console's SET (else found in the file)
    int64_t passAfter;  // seconds from the SET to the next pass
    int kept;           // KeepSet's answer
    int pass;           // CheckTimedShutdown's
  } cases[] = {
      {kScheduleGraceSeconds - 1, true, 2, 1, 1},
      {kScheduleGraceSeconds, true, 2, 1, 1},
      {kScheduleGraceSeconds - 1, true, kScheduleGraceSeconds, 1, 1},  // a busy loop
      {kScheduleGraceSeconds - 1, true, kScheduleGraceSeconds + 1, 1, 0},
      {kScheduleGraceSeconds + 1, true, 0, -1, 0},
      {kScheduleGraceSeconds - 1, false, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ago << " s ago, pass " << c.passAfter << " s later");
    Schedule(-c.ago);
    if (c.bySet) {
      EXPECT_EQ(agent.KeepSet(BLOCK_SCHED_SHUTDOWN, 1), c.kept);
    }
    clock->AdvanceSeconds(c.passAfter);
    EXPECT_EQ(agent.CheckTimedShutdown(), c.pass);
    EXPECT_EQ(scp.schedShutdown.GetCount(), 0);  // run or skipped, it is gone
  }
}

// A shutdown whose time a step of the clock or a suspended computer jumped over still runs
// within its grace; past it, it is skipped.
TEST_F(AgentTest, PassedSchedulesAreSkippedAfterTheirGraceAllInOnePass) {
  testing_support::ScopedTimeZone zone("UTC");
  Schedule(-kScheduleGraceSeconds - 1);
  EXPECT_EQ(agent.CheckTimedShutdown(), 0);
  EXPECT_EQ(scp.schedShutdown.GetCount(), 0);
  EXPECT_TRUE(platform::RecordFile::Exists(kSchedShutdownFileName));
  Schedule(-kScheduleGraceSeconds);
  EXPECT_EQ(agent.CheckTimedShutdown(), 1);
  EXPECT_EQ(scp.commandBlock.GetShutdownDelay(), scp.config.GetOsShutdownTime());
  EXPECT_FALSE(Alarm(ALARM_SCHEDULED_SHUTDOWN));

  // Left behind by a computer off for months: every entry goes or moves on in one pass, a repeat
  // to its first day from now at its own minute of the day (every N days on its own step).
  const int64_t now = clock->Now();  // Tuesday 14 November 2023, 22:13:20
  using testing_support::ScopedTimeZone;
  const struct {
    uint8_t repeat;
    uint16_t param;
    int days;  // before now, and an hour more
    int64_t next;
  } repeats[] = {{SCHED_DAILY, 0, 200, ScopedTimeZone::Local(2023, 11, 15, 21, 13)},
                 {SCHED_EVERY_N, 3, 199, ScopedTimeZone::Local(2023, 11, 16, 21, 13)},
                 {SCHED_WEEKLY, 1, 200, ScopedTimeZone::Local(2023, 11, 20, 21, 13)},  // Mondays
                 {SCHED_MONTHLY, 31, 200, ScopedTimeZone::Local(2023, 12, 31, 21, 13)}};
  for (const auto& r : repeats) {
    SCOPED_TRACE(static_cast<int>(r.repeat));
    const schedule_struct table[] = {{r.repeat, r.param, static_cast<uint32_t>(now - r.days * 86400 - 3600)},
                                     {SCHED_ONCE, 0, static_cast<uint32_t>(now - 7200)}};
    scp.schedShutdown.SetEntries(2, table);
    EXPECT_EQ(agent.CheckTimedShutdown(), 0);
    ASSERT_EQ(scp.schedShutdown.GetCount(), 1);
    EXPECT_EQ(scp.schedShutdown.GetShutdownTime(), r.next);
  }
}

TEST_F(AgentTest, ScheduledShutdownLeadAndRestartDelay) {
  scp.config.SetOsShutdownTime(120);
  Schedule(121);
  EXPECT_EQ(agent.CheckTimedShutdown(), 0);
  clock->AdvanceSeconds(1);
  scp.upsInfo.SetManufacturer(1);
  EXPECT_EQ(agent.CheckTimedShutdown(), 1);
  // Restart 600 s after the shutdown time, which is 120 s away; minus the lead.
  EXPECT_EQ(scp.commandBlock.GetRestartDelay(), 600 + 120 - 120);
  EXPECT_EQ(scp.receptacles.GetScheduledSegment(), 1);
  // A load-segment entry has a lead of 1 s and asks for the segment's restart.
  Schedule(1, 1);
  EXPECT_EQ(agent.CheckTimedShutdown(), 2);
  agent.MonitorLoop();
}

TEST_F(AgentTest, ScheduledSegmentEntryPostsTheSegmentCommand) {
  Schedule(1, 1);
  agent.MonitorLoop();
  EXPECT_GE(scp.serial_queue.Find(BLOCK_COMMAND, COMMAND_SEGMENT_RESTART), 0);
  EXPECT_TRUE(engine.reasons.empty());
  Schedule(1, 0);
  scp.config.SetOsShutdownTime(1);
  agent.MonitorLoop();
  EXPECT_EQ(engine.reasons, (std::vector<int>{2}));
}

// A test asked for now or due by its schedule is posted; batt_tst.dat says so before the test
// starts, so that an agent killed and started again meanwhile does not run it a second time.
TEST_F(AgentTest, BatteryTestDuePostsTheTest) {
  for (const bool runNow : {true, false}) {
    SCOPED_TRACE(runNow ? "run now" : "scheduled");
    scp.serial_queue.Delete(BLOCK_BATTERY_TEST, 0);
    scp.upsStatus.ClearAlarm(ALARM_BATTERY_TEST);
    if (runNow) {
      scp.batteryTest.SetRunNow(1);
    } else {
      ASSERT_EQ(scp.batteryTest.SetMode(BatteryTestBlock::kModeOn) +
                    scp.batteryTest.SetNextTestTime(clock->Now()) + scp.batteryTest.SetIntervalDays(7),
                3);
    }
    agent.MonitorLoop();
    EXPECT_GE(scp.serial_queue.Find(BLOCK_BATTERY_TEST, 0), 0);
    EXPECT_TRUE(Alarm(ALARM_BATTERY_TEST));
    KT_SCP restarted;
    KT_OSServices files(restarted);
    ASSERT_EQ(files.ReadBatteryTestFile(), 1);
    EXPECT_NE(restarted.batteryTest.IsTestDue(), BatteryTestBlock::TEST_DUE);
  }
}

TEST_F(AgentTest, LoadControlTurnsTheNonCriticalSegmentOffAfterItsDelay) {
  scp.upsInfo.SetFunctionSupported(3, 7);
  scp.receptacles.SetCount(2);
  scp.receptacles.SetNonCriticalSegment(1);
  scp.receptacles.SetDownDelay(1, 60);
  scp.upsStatus.SetAlarm(ALARM_ON_BATTERY);
  agent.MonitorLoop();
  EXPECT_LT(scp.serial_queue.Find(BLOCK_COMMAND, COMMAND_LOAD_OFF), 0);
  clock->AdvanceSeconds(56);
  agent.MonitorLoop();
  EXPECT_LT(scp.serial_queue.Find(BLOCK_COMMAND, COMMAND_LOAD_OFF), 0);
  clock->AdvanceSeconds(1);
  agent.MonitorLoop();
  EXPECT_GE(scp.serial_queue.Find(BLOCK_COMMAND, COMMAND_LOAD_OFF), 0);
  EXPECT_EQ(scp.receptacles.GetStatus(1), RECEPTACLE_OFF_POWER_FAIL);
}

TEST_F(AgentTest, NetworkShutdownCommandsFromTheMaster) {
  scp.commandBlock.SetWarnDelay(2);
  scp.commandBlock.SetShutDelay(10);
  scp.commandBlock.SetCommand(0);
  agent.ActivateNetworkShutdown();
  EXPECT_TRUE(Alarm(ALARM_ON_BATTERY));
  EXPECT_TRUE(Alarm(ALARM_REMOTE_SHUTDOWN));
  EXPECT_EQ(scp.config.GetTotalBatteryTime(), 11);
  EXPECT_EQ(scp.config.GetShutdownStartDelay(), 10);
  EXPECT_EQ(scp.config.GetTurnOffUps(), 0);
  KT_ActionEntry entry;
  ASSERT_TRUE(scp.notify.FindAction(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, entry));
  EXPECT_EQ(entry.delay, 120);
  EXPECT_EQ(entry.interval, 60);
  EXPECT_EQ(entry.message, "Utility Failure, system protected by backup power.");

  scp.commandBlock.SetCommand(1);
  agent.ActivateNetworkShutdown();
  EXPECT_FALSE(Alarm(ALARM_ON_BATTERY));
  EXPECT_FALSE(Alarm(ALARM_REMOTE_SHUTDOWN));

  scp.commandBlock.SetCommand(3);
  agent.ActivateNetworkShutdown();
  EXPECT_EQ(agent.remote_shutdown_time, clock->Now() + 120);
  clock->AdvanceSeconds(119);
  agent.MonitorLoop();
  EXPECT_TRUE(engine.reasons.empty());
  clock->AdvanceSeconds(1);
  agent.MonitorLoop();
  EXPECT_EQ(engine.reasons, (std::vector<int>{4}));

  scp.commandBlock.SetCommand(5);
  agent.ActivateNetworkShutdown();
  EXPECT_EQ(agent.remote_shutdown_time, 0);
  EXPECT_FALSE(Alarm(ALARM_REMOTE_SHUTDOWN));
  EXPECT_EQ(services.PopupTexts().back(), "Remote Scheduled shutdown was cancelled.");
}

// The master's low-battery command shuts the computer down whether or not its utility failure
// came first; its utility-restored command, without an outage from the master, changes
// nothing; a repeated command has no second effect.
TEST_F(AgentTest, MasterCommandsWithoutTheirOutage) {
  auto command = [&](int c) {
    scp.commandBlock.SetWarnDelay(2);
    scp.commandBlock.SetShutDelay(10);
    scp.commandBlock.SetCommand(c);
    agent.ActivateNetworkShutdown();
  };
  // Utility restored, never told of an outage: no alarm, no action record, nothing later.
  const int actions = scp.notify.GetActionCount();
  command(1);
  EXPECT_EQ(scp.upsStatus.GetAlarmCount(), 0);
  EXPECT_EQ(scp.notify.GetActionCount(), actions);
  KT_ActionEntry entry;
  EXPECT_FALSE(scp.notify.FindAction(EVENT_POWER_RESTORED, ACTION_CONSOLE_WARNING, entry));
  agent.MonitorLoop();
  EXPECT_TRUE(engine.reasons.empty());

  // Utility failure, repeated: the alarm keeps the time of the first.
  command(0);
  const int64_t since = scp.upsStatus.GetAlarmTime(ALARM_ON_BATTERY);
  clock->AdvanceSeconds(10);
  command(0);
  EXPECT_EQ(scp.upsStatus.GetAlarmTime(ALARM_ON_BATTERY), since);
  EXPECT_EQ(scp.notify.GetActionCount(), actions + 1);
  // Restored: taken, and a repeat of it changes nothing more.
  command(1);
  EXPECT_FALSE(Alarm(ALARM_ON_BATTERY));
  EXPECT_TRUE(scp.notify.FindAction(EVENT_POWER_RESTORED, ACTION_CONSOLE_WARNING, entry));
  const int64_t cleared = scp.upsStatus.GetAlarmTime(ALARM_ON_BATTERY);
  clock->AdvanceSeconds(10);
  command(1);
  EXPECT_EQ(scp.upsStatus.GetAlarmTime(ALARM_ON_BATTERY), cleared);

  // Low battery without the utility failure (the on-battery alarm is not set): the shutdown.
  agent.MonitorLoop();
  EXPECT_TRUE(engine.reasons.empty());
  command(2);
  EXPECT_FALSE(Alarm(ALARM_ON_BATTERY));
  EXPECT_TRUE(Alarm(ALARM_LOW_BATTERY));
  agent.MonitorLoop();
  EXPECT_EQ(engine.reasons, (std::vector<int>{1}));
}

// The master repeats the scheduled-shutdown command while the shutdown is pending, and its
// cancellation for a while: a repeat shows no second box and does not put the shutdown off
// (only an earlier time, a shutdown brought forward, is taken); a cancellation with nothing
// pending does nothing. Neither ends what the other command holds (alarm 15 of an outage, of a
// pending schedule).
TEST_F(AgentTest, RepeatedScheduleCommandsTakeEffectOnce) {
  auto command = [&](int c, int warn = 2) {
    scp.commandBlock.SetWarnDelay(static_cast<uint8_t>(warn));
    scp.commandBlock.SetShutDelay(10);
    scp.commandBlock.SetTimeShutDelay(1);
    scp.commandBlock.SetCommand(static_cast<uint8_t>(c));
    agent.ActivateNetworkShutdown();
  };
  auto popups = [&](const std::string& text) {
    size_t n = 0;
    for (const std::string& t : services.PopupTexts()) n += t == text;
    return n;
  };
  const std::string inProgress = "Remote Scheduled shutdown in Progress.";
  const std::string cancelled = "Remote Scheduled shutdown was cancelled.";

  command(5);
  EXPECT_EQ(popups(cancelled), 0u);
  command(3);
  const int64_t at = clock->Now() + 120;
  EXPECT_EQ(agent.remote_shutdown_time, at);
  for (int repeat = 0; repeat < 3; ++repeat) {
    clock->AdvanceSeconds(10);
    command(3);
  }
  EXPECT_EQ(agent.remote_shutdown_time, at);
  EXPECT_EQ(popups(inProgress), 1u);
  command(3, 0);  // brought forward: taken, without a second box
  EXPECT_EQ(agent.remote_shutdown_time, clock->Now());
  EXPECT_EQ(popups(inProgress), 1u);

  // An outage from the master comes and goes while the schedule is pending: alarm 15 stays.
  command(0);
  command(1);
  EXPECT_TRUE(Alarm(ALARM_REMOTE_SHUTDOWN));
  command(0);
  command(5);
  EXPECT_EQ(agent.remote_shutdown_time, 0);
  EXPECT_TRUE(Alarm(ALARM_REMOTE_SHUTDOWN));
  command(5);
  EXPECT_EQ(popups(cancelled), 1u);
  command(1);
  EXPECT_FALSE(Alarm(ALARM_REMOTE_SHUTDOWN));
  agent.MonitorLoop();
  EXPECT_TRUE(engine.reasons.empty());
}

// What a master's commands put in force for one outage (the total battery time, the start
// delay, the UPS-off setting, the warnings) is what the agent does and what a console reads
// while the outage lasts; config.dat and notify.dat keep the agent's own values through every
// write meanwhile, a console's SET that sends the master's values back as it read them keeps
// them too, one that changes a value makes that the agent's own; after the outage the agent's
// own values are in force again.
TEST_F(AgentTest, MasterOutageValuesAreNeverTheAgentsStoredSettings) {
  struct Case {
    const char* what;
    std::vector<uint8_t> key;                  // a console's SET during the outage (none: empty)
    std::function<void(KT_SCP&)> edit;         // what the console changed in what it read
    ConfigBlock::ShutdownTiming own;           // the agent's own values after the SET
    bool ownWarning;                           // the agent's own on-battery console warning kept
  };
  const ConfigBlock::ShutdownTiming mine{7, 5, 1};
  const std::vector<Case> cases = {
      {"a stop", {}, nullptr, mine, true},
      {"another branch of the configuration", {4, 5}, [](KT_SCP& i) { i.config.SetEventLogSize(50); }, mine, true},
      {"the shutdown settings as read", {4, 2}, nullptr, mine, true},
      {"the whole configuration as read", {4}, nullptr, mine, true},
      {"a changed start delay", {4, 2}, [](KT_SCP& i) { i.config.SetShutdownStartDelay(3); }, {7, 3, 1}, true},
      {"a changed total battery time", {4}, [](KT_SCP& i) { i.config.SetTotalBatteryTime(9); }, {9, 5, 1}, true},
      {"the warnings as read", {5, 2}, nullptr, mine, true},
      {"the notification as read", {5}, nullptr, mine, true},
      {"a changed warning", {5, 2},
       [](KT_SCP& i) {
         i.notify.SetActionAlias(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, 1);
       },
       mine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = scp.Lock();
      scp.config.PutShutdownTiming(mine);
      scp.notify.ReplaceActions({});
      scp.notify.SetDefaultActions();
    }
    ASSERT_EQ(services.WriteConfigFile(), 1);
    ASSERT_EQ(services.WriteNotifyFile(), 1);
    const auto config = testing_support::ReadFileBytes(kConfigFileName);
    const auto notify = testing_support::ReadFileBytes(kNotifyFileName);
    KT_ActionEntry own;
    ASSERT_TRUE(scp.notify.FindAction(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, own));

    scp.commandBlock.SetWarnDelay(3);
    scp.commandBlock.SetShutDelay(4);
    scp.commandBlock.SetCommand(0);  // utility failure
    agent.ActivateNetworkShutdown();
    EXPECT_EQ(scp.config.GetShutdownTiming(), (ConfigBlock::ShutdownTiming{5, 4, 0}));
    if (!c.key.empty()) {
      // The console's image, read during the outage, as it sends it back.
      KT_SCP image;
      image.config = scp.config;
      image.notify = scp.notify;
      std::vector<uint8_t> reply;
      if (c.edit) c.edit(image);
      ASSERT_GE(image.GetBlock(c.key[0])->ConvertMessage(reply, KT_ScpMessage(SCP_GET, c.key)), 0);
      KT_ScpMessage set;
      ASSERT_EQ(DecodeScpFrame(reply.data(), reply.size(), set), 0);
      set.type = SCP_SET;
      ASSERT_GE(scp.ExecuteCommand(set, reply), 0);
      KT_ScpMessage answer;
      ASSERT_EQ(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
      ASSERT_EQ(answer.data, std::vector<uint8_t>{SCP_SET_OK});
      agent.SSQ();
    }
    // The master's values stay in force for the outage.
    EXPECT_EQ(scp.config.GetShutdownTiming(), (ConfigBlock::ShutdownTiming{5, 4, 0}));
    KT_ActionEntry held;
    ASSERT_TRUE(scp.notify.FindAction(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, held));
    EXPECT_EQ(held.delay, 180);
    // What the files hold (a stop writes them all).
    ASSERT_EQ(services.WriteConfigFile(), 1);
    ASSERT_EQ(services.WriteNotifyFile(), 1);
    KT_SCP stored;
    KT_OSServices files(stored);
    ASSERT_EQ(files.ReadConfigFile(), 1);
    ASSERT_EQ(files.ReadNotifyFile(), 1);
    EXPECT_EQ(stored.config.GetShutdownTiming(), c.own);
    KT_ActionEntry kept;
    ASSERT_TRUE(stored.notify.FindAction(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, kept));
    EXPECT_EQ(kept.SameContents(own), c.ownWarning);
    EXPECT_FALSE(stored.notify.FindAction(EVENT_POWER_RESTORED, ACTION_CONSOLE_WARNING, kept) &&
                 kept.message == "Utility Power Restored.");
    if (c.key.empty()) {
      EXPECT_EQ(testing_support::ReadFileBytes(kConfigFileName), config);
      EXPECT_EQ(testing_support::ReadFileBytes(kNotifyFileName), notify);
    }

    // The power is back: the restored warning runs in this pass, then the agent's own values.
    scp.commandBlock.SetCommand(1);  // utility restored
    agent.ActivateNetworkShutdown();
    ASSERT_TRUE(scp.notify.FindAction(EVENT_POWER_RESTORED, ACTION_CONSOLE_WARNING, held));
    agent.MonitorLoop();
    EXPECT_EQ(scp.config.GetShutdownTiming(), c.own);
    ASSERT_TRUE(scp.notify.FindAction(EVENT_ON_BATTERY, ACTION_CONSOLE_WARNING, held));
    EXPECT_EQ(held.SameContents(own), c.ownWarning);
    if (c.key.empty()) {
      ASSERT_EQ(services.WriteNotifyFile(), 1);
      EXPECT_EQ(testing_support::ReadFileBytes(kNotifyFileName), notify);
    }
  }
}

TEST_F(AgentTest, NetworkCommandSixOrAboveChangesNothing) {
  scp.commandBlock.SetCommand(6);
  const int actions = scp.notify.GetActionCount();
  agent.ActivateNetworkShutdown();
  EXPECT_EQ(scp.upsStatus.GetAlarmCount(), 0);
  EXPECT_EQ(scp.notify.GetActionCount(), actions);
  EXPECT_EQ(agent.remote_shutdown_time, 0);
}

TEST_F(AgentTest, MibFileIsOptional) {
  EXPECT_FALSE(ReadMibFile(kMibFileName));
  testing_support::WriteFileText(kMibFileName,
                                 "TEST-UPS-MIB DEFINITIONS ::= BEGIN\n"
                                 "IMPORTS enterprises FROM RFC1155-SMI;\n"
                                 "testUps OBJECT IDENTIFIER ::= { enterprises 99999 }\n"
                                 "END\n");
  EXPECT_TRUE(ReadMibFile(kMibFileName));
}

}  // namespace

// An adapter not heard from for longer than the communication time-out (counted from when the
// next status read was due) is a lost communication in the adapter modes, whatever the adapter
// thread is doing; at the limit itself, in the other modes, or with no adapter thread running,
// nothing is raised.
TEST_F(AgentTest, AnAdapterSilentPastTheTimeOutIsALostCommunication) {
  struct Case {
    uint8_t mode;
    bool threadRuns;
    uint32_t pollingInterval;
    int64_t silentSeconds;
    bool lost;
  };
  const Case cases[] = {
      {COMM_NETBCM_ADAPTER, true, 0, 30, false},  {COMM_NETBCM_ADAPTER, true, 0, 31, true},
      {COMM_NETBCM_ADAPTER, true, 10, 40, false}, {COMM_NETBCM_ADAPTER, true, 10, 41, true},
      {COMM_SNMP_ADAPTER, true, 0, 31, true},     {COMM_SNMP_ADAPTER, false, 0, 300, false},
      {COMM_SERIAL_NORMAL, true, 0, 300, false},  {COMM_IDLE, true, 0, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << ", polling " << c.pollingInterval << " s, silent "
                                    << c.silentSeconds << " s");
    scp.upsStatus.ClearAlarm(ALARM_LOST_UPS_COMM);
    scp.config.SetCommTimeout(30);
    scp.config.SetPollingInterval(c.pollingInterval);
    agent.mode = c.mode;
    agent.adapterHeard = c.threadRuns ? clock->Now() : 0;
    clock->AdvanceSeconds(c.silentSeconds);
    agent.MonitorLoop();
    EXPECT_EQ(Alarm(ALARM_LOST_UPS_COMM), c.lost);
  }
}
