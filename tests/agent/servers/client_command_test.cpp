// A master's commands to its client agents, turn by turn: the server runs on 127.0.0.1 and the
// client agents are sockets on port 7010 of 127.0.0.2 and 127.0.0.3, inside a network of the
// test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>

#include "agent/servers/network_server.h"
#include "core/scp/scp.h"
#include "core/scp/scp_frame.h"
#include "tests/support/private_network.h"
#include "tests/support/scp_console.h"
#include "tests/support/test_support.h"
#include "platform/system_log.h"

namespace {

using testing_support::Decode;
using testing_support::ScpConsole;

constexpr int kQuietMs = 100;

struct Received {
  int command = -1;
  int shutDelay = -1;
  int warnDelay = -1;
  int timeShutDelay = -1;
  std::optional<std::string> password;
};

class ClientCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!testing_support::EnterPrivateNetwork(error)) GTEST_SKIP() << "no network of our own: " << error;
    ASSERT_EQ(KT_UDP::SetDefaultBindAddress("127.0.0.1"), 1);
    server_ = std::make_unique<KT_NetworkServer>(scp_);
    ASSERT_EQ(server_->Open(0), 1);
    // The server's first turn, with no client listed yet: what a master tells its listed
    // clients when it starts is for the cases that start one with clients.
    server_->Turn(0);
    client2_ = std::make_unique<ScpConsole>("127.0.0.2", 7010);
    client3_ = std::make_unique<ScpConsole>("127.0.0.3", 7010);
    ASSERT_TRUE(client2_->ok());
    ASSERT_TRUE(client3_->ok());
  }
  void TearDown() override { KT_UDP::SetDefaultBindAddress(nullptr); }

  static KT_Address Ip(const char* dotted) {
    KT_Address a(ADDRESS_IP);
    in_addr in{};
    inet_pton(AF_INET, dotted, &in);
    a.SetIpAddress(in.s_addr);
    return a;
  }
  void AddPowerClient(const char* ip, const char* password) {
    auto lock = scp_.Lock();
    scp_.config.PowerEventClients().Add(Ip(ip), password, 3, 7, 4);
  }
  void AddScheduleClient(const char* ip, const char* password, uint8_t warn, uint8_t timeShut) {
    auto lock = scp_.Lock();
    scp_.config.ScheduledShutdownClients().Add(Ip(ip), password, warn, 9, timeShut);
  }
  void Alarm(int code, bool on) {
    auto lock = scp_.Lock();
    if (on) {
      scp_.upsStatus.SetAlarm(code);
    } else {
      scp_.upsStatus.ClearAlarm(code);
    }
  }
  void Schedule(int64_t when) {
    auto lock = scp_.Lock();
    if (when == 0) {
      scp_.schedShutdown.SetEntries(0, nullptr);
      return;
    }
    schedule_struct e;
    e.startTime = static_cast<uint32_t>(when);
    e.restartValue = 600;
    scp_.schedShutdown.SetEntries(1, &e);
  }
  // The commands a client socket received (each checked to be a SET of block 27 branch 4).
  static std::vector<Received> Commands(ScpConsole& client, int quietMs = kQuietMs) {
    std::vector<Received> out;
    for (const auto& bytes : client.ReceiveAll(quietMs)) {
      const auto m = Decode(bytes);
      EXPECT_TRUE(m);
      if (!m) continue;
      EXPECT_EQ(m->type, SCP_SET);
      EXPECT_EQ(m->key, (std::vector<uint8_t>{27, 4}));
      CommandBlock block;
      std::vector<uint8_t> none;
      EXPECT_GE(block.ConvertMessage(none, *m), 0);
      out.push_back({block.GetCommand(), block.GetShutDelay(), block.GetWarnDelay(), block.GetTimeShutDelay(),
                     block.GetPassword()});
    }
    return out;
  }
  void Turns(int n) {
    for (int i = 0; i < n; ++i) {
      clock_->AdvanceSeconds(2);
      server_->Turn(0);
    }
  }

  testing_support::ScopedManualClock clock_;
  KT_SCP scp_;
  std::unique_ptr<KT_NetworkServer> server_;
  std::unique_ptr<ScpConsole> client2_;
  std::unique_ptr<ScpConsole> client3_;
};

TEST_F(ClientCommandTest, PowerEventsReachEachClientAndAreRepeatedWhileTheyLast) {
  AddPowerClient("127.0.0.2", "secret");
  AddPowerClient("127.0.0.3", nullptr);
  Turns(3);
  EXPECT_TRUE(Commands(*client2_).empty());

  Alarm(ALARM_ON_BATTERY, true);
  Turns(5);  // 8 s after the first: not yet repeated
  auto c2 = Commands(*client2_);
  auto c3 = Commands(*client3_);
  ASSERT_EQ(c2.size(), 1u);
  ASSERT_EQ(c3.size(), 1u);
  EXPECT_EQ(c2[0].command, CLIENT_UTILITY_FAILURE);
  EXPECT_EQ(c2[0].shutDelay, 7);
  EXPECT_EQ(c2[0].warnDelay, 3);
  EXPECT_EQ(c2[0].password, "secret");
  EXPECT_EQ(c3[0].command, CLIENT_UTILITY_FAILURE);
  EXPECT_FALSE(c3[0].password) << "a client without a password was sent " << *c3[0].password;

  Turns(10);  // 20 s more: repeated every 10 s, to both
  c2 = Commands(*client2_);
  ASSERT_EQ(c2.size(), 2u);
  EXPECT_EQ(c2[1].command, CLIENT_UTILITY_FAILURE);
  EXPECT_EQ(c2[1].password, "secret");
  EXPECT_EQ(Commands(*client3_).size(), 2u);

  Alarm(ALARM_ON_BATTERY, false);
  Turns(216);  // 432 s: the restore is repeated every 10 s until no client can be waiting
  c2 = Commands(*client2_);
  ASSERT_EQ(c2.size(), 43u);
  for (const Received& r : c2) EXPECT_EQ(r.command, CLIENT_UTILITY_RESTORED);
  EXPECT_EQ(server_->RestoreUntil(), 0);
  EXPECT_EQ(Commands(*client3_).size(), 43u);
  Turns(10);
  EXPECT_TRUE(Commands(*client2_).empty());

  Alarm(ALARM_ON_BATTERY, true);
  Alarm(ALARM_LOW_BATTERY, true);
  Turns(5);
  c2 = Commands(*client2_);
  ASSERT_EQ(c2.size(), 4u);  // low battery wins over the new outage, the first four 2 s apart
  for (const Received& r : c2) EXPECT_EQ(r.command, CLIENT_LOW_BATTERY);
  Turns(4);
  c2 = Commands(*client2_);
  ASSERT_EQ(c2.size(), 1u);  // then at the repeat cadence
  EXPECT_EQ(c2[0].command, CLIENT_LOW_BATTERY);

  // Power back, then a second outage that ends in low battery: told again.
  Alarm(ALARM_LOW_BATTERY, false);
  Alarm(ALARM_ON_BATTERY, false);
  Turns(15);
  EXPECT_EQ(Commands(*client2_).size(), 3u);
  Commands(*client3_);
  Alarm(ALARM_ON_BATTERY, true);
  Alarm(ALARM_LOW_BATTERY, true);
  Turns(1);
  c2 = Commands(*client2_);
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2[0].command, CLIENT_LOW_BATTERY);
  EXPECT_EQ(Commands(*client3_).size(), 1u);
  // The thread stops (the master's own shutdown) before the others went out: they go now, a
  // second apart, and once only.
  std::vector<int> pauses;
  auto pause = [&](int ms) { pauses.push_back(ms); };
  EXPECT_EQ(server_->SendOwedCommands(pause), 6);
  EXPECT_EQ(server_->SendOwedCommands(pause), 0);
  EXPECT_EQ(pauses, (std::vector<int>{1000, 1000, 1000}));
  EXPECT_EQ(Commands(*client2_).size(), 3u);

  // The agent's own command block, which consoles read, never carried a client's password.
  auto lock = scp_.Lock();
  EXPECT_FALSE(scp_.commandBlock.GetPassword());
  EXPECT_EQ(scp_.commandBlock.GetCommand(), 255);
}

// After the power returned, a client told of the outage may still be counting down to its
// shutdown for its shutdown delay: the restore goes to every client every 10 s until the
// longest delay in the list is over (at least three tries), so that a client whose path comes
// back in time stays up.
TEST_F(ClientCommandTest, RestoreIsRepeatedUntilTheLongestShutdownDelayInTheListIsOver) {
  struct Case {
    std::vector<uint8_t> shutDelays;  // of 127.0.0.2 and, when given, 127.0.0.3
    size_t restores;                  // each client is sent
  };
  const std::vector<Case> cases = {
      {{0}, 3},        // 25 s: the shortest window
      {{1}, 7},        // 70 s
      {{1, 3}, 19},    // the longer one counts for both: 190 s
      {{2, 0}, 13},    // 130 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shutDelays));
    {
      auto lock = scp_.Lock();
      KT_NetClientList& list = scp_.config.PowerEventClients();
      list.Clear();
      list.Add(Ip("127.0.0.2"), "pw", 0, c.shutDelays[0], 0);
      if (c.shutDelays.size() > 1) list.Add(Ip("127.0.0.3"), "pw", 0, c.shutDelays[1], 0);
    }
    Alarm(ALARM_ON_BATTERY, true);
    Turns(2);
    Alarm(ALARM_ON_BATTERY, false);
    Turns(200);
    const auto got = Commands(*client2_);
    ASSERT_EQ(got.size(), 1 + c.restores);
    EXPECT_EQ(got[0].command, CLIENT_UTILITY_FAILURE);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].command, CLIENT_UTILITY_RESTORED) << i;
    EXPECT_EQ(Commands(*client3_).size(), c.shutDelays.size() > 1 ? 1 + c.restores : 0u);
    EXPECT_EQ(server_->RestoreUntil(), 0);
  }
}

// The first low-battery commands are paced by the clock, not by turns: a turn lasts 1 to 2 s,
// less when datagrams come in, and the four must span more than a short loss on the network.
TEST_F(ClientCommandTest, FirstLowBatteryCommandsGoAtLeastTwoSecondsApartWhateverTheTurn) {
  Alarm(ALARM_ON_BATTERY, true);
  Alarm(ALARM_LOW_BATTERY, true);
  for (const uint64_t turnMs : {300, 1000, 1500, 2000}) {
    SCOPED_TRACE(turnMs);
    {
      auto lock = scp_.Lock();
      scp_.config.PowerEventClients().Clear();
    }
    AddPowerClient("127.0.0.2", "secret");
    const int64_t start = clock_->Now();
    std::vector<uint64_t> sent;  // the clock's tick at each low-battery command
    for (uint64_t elapsed = 0; elapsed < 12000; elapsed += turnMs) {
      clock_->AdvanceMs(turnMs);
      clock_->Set(start + static_cast<int64_t>((elapsed + turnMs) / 1000));
      server_->Turn(0);
      for (const Received& r : Commands(*client2_, 5)) {
        EXPECT_EQ(r.command, CLIENT_LOW_BATTERY);
        sent.push_back(clock_->TickMs());
      }
    }
    // Four, each at the first turn 2 s after the one before; the repeats come 10 s later.
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 1; i < sent.size(); ++i) {
      EXPECT_GE(sent[i] - sent[i - 1], 2000u) << i;
      EXPECT_LT(sent[i] - sent[i - 1], 2000u + turnMs) << i;
    }
  }
}

// A master that starts does not know what its clients were told: once a status read shows its
// UPS on line, every client is told that the utility is restored; a UPS that is not read yet,
// or that is on battery, tells nothing of the kind.
TEST_F(ClientCommandTest, StartWithTheUpsOnLineTellsEveryClientTheUtilityIsRestored) {
  struct Case {
    const char* what;
    uint8_t mode;
    std::vector<int> alarms;
    bool statusRead;
    int want;  // the command each client gets, -1 none
  };
  const std::vector<Case> cases = {
      {"on line, status read", COMM_SERIAL_NORMAL, {}, true, CLIENT_UTILITY_RESTORED},
      {"adapter on line", COMM_SNMP_ADAPTER, {}, true, CLIENT_UTILITY_RESTORED},
      {"status not read since the start", COMM_SERIAL_NORMAL, {}, false, -1},
      {"idle", COMM_IDLE, {ALARM_IDLE}, true, -1},
      {"UPS link lost", COMM_SERIAL_NORMAL, {ALARM_LOST_UPS_COMM}, true, -1},
      {"UPS type still being determined", COMM_SERIAL_NORMAL, {ALARM_DETERMINING_UPS_TYPE}, true, -1},
      {"on battery", COMM_SERIAL_NORMAL, {ALARM_ON_BATTERY}, true, CLIENT_UTILITY_FAILURE},
      {"on line with a low battery", COMM_SERIAL_NORMAL, {ALARM_LOW_BATTERY}, true, CLIENT_UTILITY_RESTORED},
  };
  AddPowerClient("127.0.0.2", "secret");
  AddPowerClient("127.0.0.3", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = scp_.Lock();
      scp_.upsStatus.ClearAllAlarms();
      for (int a : c.alarms) scp_.upsStatus.SetAlarm(a);
      scp_.config.SetCommMode(c.mode);
    }
    // A server that starts now (the previous one's port is closed first).
    server_.reset();
    server_ = std::make_unique<KT_NetworkServer>(scp_);
    ASSERT_EQ(server_->Open(0), 1);
    clock_->AdvanceSeconds(1);
    if (c.statusRead) {
      auto lock = scp_.Lock();
      scp_.upsStatus.Branches().Touch(1);
    }
    Turns(3);
    for (ScpConsole* client : {client2_.get(), client3_.get()}) {
      const auto got = Commands(*client);
      if (c.want < 0) {
        EXPECT_TRUE(got.empty()) << got.size() << " commands, the first " << got[0].command;
      } else {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, c.want);
      }
    }
  }
}

// A client the master cannot send to is named in the system log once per command, not at
// every repeat; a client it reaches is not named at all.
TEST_F(ClientCommandTest, FailedSendIsReportedOncePerClientAndCommand) {
  testing_support::TempDir dir;  // the datagram channel's error records go to error.dat here
  std::vector<std::pair<platform::LogEntryType, std::string>> entries;
  platform::SetSystemLogSink([&](std::string_view, platform::LogEntryType type, std::string_view text) {
    entries.emplace_back(type, std::string(text));
  });
  AddPowerClient("10.77.0.9", "secret");  // another network: the server is bound to 127.0.0.1
  AddPowerClient("127.0.0.2", "secret");
  Alarm(ALARM_ON_BATTERY, true);
  Turns(12);  // three tries
  EXPECT_EQ(Commands(*client2_).size(), 3u);
  Alarm(ALARM_LOW_BATTERY, true);
  Turns(12);
  platform::SetSystemLogSink(nullptr);

  const std::vector<std::string> want = {"Cannot send the utility failure command to client agent 10.77.0.9: ",
                                         "Cannot send the low battery command to client agent 10.77.0.9: "};
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].first, platform::LogEntryType::kError);
    EXPECT_EQ(entries[i].second.rfind(want[i], 0), 0u) << entries[i].second;
    EXPECT_GT(entries[i].second.size(), want[i].size()) << "no reason given";
  }
}

// The scheduled-shutdown command goes to a client every 10 s from when the shutdown is within
// its lead; withdrawn, it is cancelled every 10 s for as long as the client may count down to
// it (its warning delay after the last command it was sent), and never after that.
TEST_F(ClientCommandTest, ScheduledShutdownAndItsCancellationAreRepeatedWhileOwed) {
  AddScheduleClient("127.0.0.2", "pw", 3, 5);  // lead (5 + 3) minutes = 480 s
  const int64_t when = clock_->Now() + 600;
  Schedule(when);
  Turns(2);  // 596 s ahead
  EXPECT_TRUE(Commands(*client2_).empty());
  Turns(60);  // 476 s ahead: inside the lead, then every 10 s
  auto c = Commands(*client2_);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, CLIENT_SCHEDULED_SHUTDOWN);
  EXPECT_EQ(c[0].timeShutDelay, 5);
  EXPECT_EQ(c[0].warnDelay, 3);
  EXPECT_EQ(c[0].password, "pw");
  Turns(15);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 3u);
  for (const Received& r : c) EXPECT_EQ(r.command, CLIENT_SCHEDULED_SHUTDOWN);

  Schedule(0);  // withdrawn long before its time: the client would shut down 180 s after the
                // last command it was sent
  Turns(100);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 19u);
  for (const Received& r : c) EXPECT_EQ(r.command, CLIENT_SHUTDOWN_CANCELLED);
  EXPECT_EQ(c[0].password, "pw");
}

// Whatever its lead, a client is told before the master starts its own shutdown (its system
// shutdown time ahead, 1 s for a load segment), and five repeats (50 s) ahead of that, so that
// a network down for half a minute then does not leave it out.
TEST_F(ClientCommandTest, ShortLeadClientIsToldAheadOfTheMastersOwnShutdown) {
  struct Case {
    const char* what;
    uint8_t warn;
    uint8_t timeShut;
    int osShutdown;
    bool segment;
    int64_t firstAhead;  // seconds before the shutdown time of the first command (2 s turns)
  };
  const std::vector<Case> cases = {
      {"lead shorter than the master's", 0, 1, 120, false, 170},
      {"lead equal to the master's", 1, 1, 120, false, 170},
      {"no lead at all", 0, 0, 30, false, 80},
      {"lead a little longer than the master's", 2, 0, 100, false, 150},
      {"lead longer than the master's", 2, 1, 120, false, 180},
      {"load segment", 0, 0, 120, true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = scp_.Lock();
      scp_.config.ScheduledShutdownClients().Clear();
      ASSERT_EQ(scp_.config.SetOsShutdownTime(c.osShutdown), 1);
    }
    AddScheduleClient("127.0.0.2", "pw", c.warn, c.timeShut);
    const int64_t when = clock_->Now() + 400;
    {
      auto lock = scp_.Lock();
      schedule_struct e;
      e.startTime = static_cast<uint32_t>(when);
      e.segmentOnly = c.segment ? 1 : 0;
      scp_.schedShutdown.SetEntries(1, &e);
    }
    int64_t first = 0;
    while (first == 0 && clock_->Now() < when) {
      Turns(1);
      if (!Commands(*client2_, 5).empty()) first = clock_->Now();
    }
    EXPECT_EQ(when - first, c.firstAhead);
    Schedule(0);
    Turns(200);
    Commands(*client2_);
  }
}

// The master's monitor loop says which shutdown it started: every client is told of it, even
// one the turns never found within its lead (a schedule set within the master's own lead), and
// what the network thread did not send of it yet goes out before the thread ends. It is never
// reported as cancelled.
TEST_F(ClientCommandTest, StartedShutdownIsToldToEveryClientAndNeverCancelled) {
  std::atomic<int64_t> started{0};
  server_->FollowStartedSchedule(&started);
  AddScheduleClient("127.0.0.2", "pw", 3, 5);
  AddScheduleClient("127.0.0.3", "pw", 0, 0);
  const int64_t when = clock_->Now() + 100;
  Schedule(when);
  // The monitor loop starts the shutdown before a turn ran and takes the entry away.
  started = when;
  Schedule(0);
  std::vector<int> pauses;
  EXPECT_EQ(server_->SendOwedCommands([&](int ms) { pauses.push_back(ms); }), 2);
  EXPECT_EQ(server_->SendOwedCommands([&](int ms) { pauses.push_back(ms); }), 0);
  EXPECT_TRUE(pauses.empty());
  for (ScpConsole* client : {client2_.get(), client3_.get()}) {
    const auto got = Commands(*client);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, CLIENT_SCHEDULED_SHUTDOWN);
  }
  // Repeated while the master's network thread runs, until the time has passed; then no
  // cancellation.
  Turns(100);
  for (ScpConsole* client : {client2_.get(), client3_.get()}) {
    const auto got = Commands(*client);
    ASSERT_GE(got.size(), 10u);
    for (const Received& r : got) EXPECT_EQ(r.command, CLIENT_SCHEDULED_SHUTDOWN);
  }
}

TEST_F(ClientCommandTest, ScheduleThatRanIsNotCancelledAndAMovedOneIsCommandedAgain) {
  std::atomic<int64_t> started{0};
  server_->FollowStartedSchedule(&started);
  AddScheduleClient("127.0.0.2", "pw", 3, 5);
  int64_t when = clock_->Now() + 300;
  Schedule(when);
  Turns(1);
  ASSERT_EQ(Commands(*client2_).size(), 1u);
  // The monitor loop starts the shutdown 120 s (the system's shutdown time) ahead and takes
  // the entry away: that is no cancellation.
  clock_->Set(when - 120);
  started = when;
  Schedule(0);
  Turns(100);
  for (const Received& r : Commands(*client2_)) EXPECT_EQ(r.command, CLIENT_SCHEDULED_SHUTDOWN);

  // A new schedule is commanded afresh; moving it later cancels, and the new time is
  // commanded when it comes within the lead.
  when = clock_->Now() + 400;
  Schedule(when);
  Turns(1);
  auto c = Commands(*client2_);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, CLIENT_SCHEDULED_SHUTDOWN);
  Schedule(when + 3600);
  Turns(1);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, CLIENT_SHUTDOWN_CANCELLED);
  clock_->Set(when + 3600 - 400);
  Turns(1);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, CLIENT_SCHEDULED_SHUTDOWN);
  // Moved again, within the lead: the cancellation goes first, once, then the new time.
  Schedule(when + 3600 - 60);
  Turns(1);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].command, CLIENT_SHUTDOWN_CANCELLED);
  EXPECT_EQ(c[1].command, CLIENT_SCHEDULED_SHUTDOWN);
  Turns(6);
  c = Commands(*client2_);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].command, CLIENT_SCHEDULED_SHUTDOWN);
}

// A client a console takes off the master's list is still sent what the master owes it for
// what it told it (the restore after an outage, for as long as the client could wait for its
// shutdown; the cancellation of a schedule), then nothing; one listed again (also at once) is
// the client it was; one that was told nothing is owed nothing.
TEST_F(ClientCommandTest, ClientTakenOffTheListIsToldWhatItIsOwedThenForgotten) {
  struct Case {
    const char* what;
    bool schedule;     // of the schedule list, else of the power events
    bool listedAgain;  // set again with the client, after a turn without it
    bool toldFirst;    // the client was sent something before it was taken off
    std::vector<int> want;  // what it gets in the 200 s after it was taken off
  };
  const std::vector<int> restores(7, CLIENT_UTILITY_RESTORED);    // 70 s: shutdown delay 1 minute
  const std::vector<int> cancels(19, CLIENT_SHUTDOWN_CANCELLED);  // 190 s: warning delay 3 minutes
  std::vector<int> repeats(21, CLIENT_UTILITY_FAILURE);
  repeats[0] = CLIENT_UTILITY_RESTORED;  // the turn without it
  const std::vector<Case> cases = {
      {"told of an outage", false, false, true, restores},
      {"told of an outage, listed again", false, true, true, repeats},
      {"told of a schedule", true, false, true, cancels},
      {"never told anything", false, false, false, {}},
      {"schedule, never told", true, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Schedule(0);
    Alarm(ALARM_ON_BATTERY, false);
    Turns(300);  // what an earlier case owed is over
    auto setList = [&](bool withClient) {
      KT_SCP image;
      {
        auto lock = image.Lock();
        KT_NetClientList& list =
            c.schedule ? image.config.ScheduledShutdownClients() : image.config.PowerEventClients();
        list.Add(Ip("127.0.0.3"), "pw", 3, 1, 5);
        if (withClient) list.Add(Ip("127.0.0.2"), "pw", 3, 1, 5);
      }
      const std::vector<uint8_t> key{BLOCK_CONFIG, static_cast<uint8_t>(c.schedule ? 10 : 9)};
      std::vector<uint8_t> frame;
      {
        auto lock = image.Lock();
        ASSERT_GE(image.GetBlock(BLOCK_CONFIG)->ConvertMessage(frame, KT_ScpMessage(SCP_GET, key)), 0);
      }
      frame[3] = SCP_SET;
      KT_ScpMessage set;
      ASSERT_GE(DecodeScpFrame(frame.data(), frame.size(), set), 0);
      std::vector<uint8_t> reply;
      ASSERT_EQ(scp_.ExecuteCommand(set, reply), 1);
    };
    setList(true);
    if (c.toldFirst) {
      if (c.schedule) {
        Schedule(clock_->Now() + 400);  // within the lead of 480 s
      } else {
        Alarm(ALARM_ON_BATTERY, true);
      }
    }
    Turns(3);
    Commands(*client2_);
    Commands(*client3_);
    setList(false);
    if (c.listedAgain) {
      Turns(1);
      setList(true);
    }
    Turns(100);
    std::vector<int> got;
    for (const Received& r : Commands(*client2_)) got.push_back(r.command);
    EXPECT_EQ(got, c.want);
    Commands(*client3_);
  }
}

// A master that starts does not know what it told its schedule clients before: each that has
// no shutdown within its lead now is sent the cancellation for as long as it could be counting
// down to one (its warning delay, at least 25 s); one within its lead is told of it.
TEST_F(ClientCommandTest, StartCancelsEverySchedulesClientWithNoShutdownWithinItsLead) {
  struct Case {
    const char* what;
    uint8_t warn;
    int64_t ahead;  // of the pending shutdown, 0 none
    size_t cancels;
    size_t commands;
  };
  const std::vector<Case> cases = {
      {"no schedule, warning 3 minutes", 3, 0, 20, 0},
      {"no schedule, no warning", 0, 0, 3, 0},
      {"schedule beyond the lead", 1, 3600, 8, 0},
      {"schedule within the lead", 3, 300, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = scp_.Lock();
      scp_.config.ScheduledShutdownClients().Clear();
    }
    AddScheduleClient("127.0.0.2", "pw", c.warn, 5);
    Schedule(c.ahead == 0 ? 0 : clock_->Now() + c.ahead);
    server_.reset();
    server_ = std::make_unique<KT_NetworkServer>(scp_);
    ASSERT_EQ(server_->Open(0), 1);
    Turns(100);
    size_t cancels = 0, commands = 0;
    for (const Received& r : Commands(*client2_)) {
      cancels += r.command == CLIENT_SHUTDOWN_CANCELLED ? 1 : 0;
      commands += r.command == CLIENT_SCHEDULED_SHUTDOWN ? 1 : 0;
    }
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(commands, c.commands);
  }
}

}  // namespace
