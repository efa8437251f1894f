// The battery information dialog against the in-process agent.
#include "dialogs/information/battery_info.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "dialogs/frame/trem_globals.h"
#include "dialogs/information/report_list.h"
#include "dialogs/information/time_text.h"
#include "platform/clock.h"
#include "tests/dialogs/information/info_test_util.h"

namespace {

using info_test::InfoTest;
using info_test::Rows;
using info_test::Sent;

// Fixture whose Fill helper seeds the agent's battery statistics before a dialog reads them.
class BatteryInfoTest : public InfoTest {
 protected:
  // Writes every statistic under the agent's lock. The average is onBattery divided by outages,
  // with zero outages treated as one so there is no division by zero: 90 over 3 gives 30, and 8
  // over 1 gives 8. A null replaced date leaves the agent's stored date as it was.
  void Fill(int64_t reset, uint32_t outages, uint32_t onBattery, uint32_t warnings, int64_t lastWarning,
            const char* replaced) {
    auto lock = agent.scp().Lock();
    BatteryInfoBlock& b = agent.scp().batteryInfo;
    b.SetResetTime(reset);
    b.SetOutageCount(outages);
    b.SetOnBatterySeconds(onBattery);
    b.SetAverageSeconds(onBattery / (outages == 0 ? 1 : outages));
    b.SetLowBatteryWarnings(static_cast<int>(warnings));
    b.SetLastLowBatteryWarning(lastWarning);
    if (replaced != nullptr) b.SetReplacedDate(replaced);
  }
};

// The cases sit on each side of both boundaries. 60 stays in seconds and 61 becomes 1 minute and 1
// second. 3659 is 60 minutes and 59 seconds, while 3660 becomes 1 hour, 1 minute and 0 seconds.
// 90061 is 25×3600 + 60 + 1, so hours keep counting past a day.
TEST_F(BatteryInfoTest, DurationsSwitchFormAtSixtyOneSecondsAndSixtyOneMinutes) {
  const struct {
    uint32_t seconds;
    const char* text;
  } kCases[] = {{0, "0 seconds"},
                {60, "60 seconds"},
                {61, "1 minute(s) and 1 seconds"},
                {3659, "60 minute(s) and 59 seconds"},
                {3660, "1 hour(s) and 1 minute(s) and 0 seconds"},
                {90061, "25 hour(s) and 1 minute(s) and 1 seconds"}};
  for (const auto& c : kCases) EXPECT_EQ(CBatteryInfo::DurationText(c.seconds), c.text) << c.seconds;
}

TEST_F(BatteryInfoTest, ShowsTheStatisticsAndTheirNoneTexts) {
  // Past 2038-01-19 03:14:07 UTC, the last second of a signed 32-bit time.
  const int64_t reset = 2147483648;
  // The last-warning time is also past the 32-bit limit, so both time rows are checked with 64-bit
  // values.
  const int64_t warned = 2200000000;
  struct Case {
    int64_t reset;
    int64_t last;
    std::vector<std::string> rows;
  };
  // The first case has real times; the second passes zeros, which must show the two "none" texts.
  // The counts are the same in both cases because Fill gets the same arguments each time.
  const Case kCases[] = {
      {reset,
       warned,
       {"Time of last reset:|" + CBatteryInfo::ResetTimeText(reset).toStdString(), "Number of outages:|3",
        "Total time on battery:|1 minute(s) and 30 seconds", "Average seconds on battery :|30",
        "Number of low battery warnings:|2",
        "Time of last low battery warning:|" + DefaultTimeText(warned).toStdString()}},
      {0,
       0,
       {"Time of last reset:|(no resets)", "Number of outages:|3",
        "Total time on battery:|1 minute(s) and 30 seconds", "Average seconds on battery :|30",
        "Number of low battery warnings:|2", "Time of last low battery warning:|(no low battery warnings)"}},
  };
  for (const Case& c : kCases) {
    // 3 outages and 90 seconds give "1 minute(s) and 30 seconds" and an average of 30.
    Fill(c.reset, 3, 90, 2, c.last, "03/01/2024");
    QPointer<CBatteryInfo> d = OpenIdle<CBatteryInfo>(nullptr, "localhost");
    EXPECT_EQ(d->windowTitle(), "View Battery Information (localhost)");
    EXPECT_EQ(d->HelpContextId(), 29);
    // The dialog's latest request must be the read of the battery block.
    EXPECT_EQ(Sent(link).back(), "GET 26,1");
    EXPECT_EQ(Rows(d->List()), c.rows);
    EXPECT_EQ(d->Control<QLineEdit>(CBatteryInfo::IDC_REPLACED_DATE)->text(), "03/01/2024");
    // Only the case with real times is captured.
    if (c.reset != 0) Screenshot(d, "battery_info");
    delete d.data();
  }
  // The reset time reads month/day/year.
  EXPECT_EQ(CBatteryInfo::ResetTimeText(reset).left(10), LocalTimeText(reset, "%m/%d/%Y"));
}

// Until the agent's statistics arrive the console's image holds its own defaults (a reset now,
// no outages): the dialog shows the labels and no value, then the agent's.
TEST_F(BatteryInfoTest, ShowsNoValueBeforeTheAgentsStatisticsArrive) {
  // The agent holds real statistics, while the console's own image is reset below. Any values the
  // dialog shows therefore come from the agent's reply.
  Fill(1700000000, 1, 8, 0, 0, "03/01/2024");
  agent.MarkAllFresh();
  {
    auto lock = gScp.Lock();
    gScp.batteryInfo.Reset();
  }
  // The dialog is constructed without pumping, so the rows show the state before any reply
  // arrives.
  QPointer<CBatteryInfo> d = new CBatteryInfo(nullptr, "localhost");
  EXPECT_EQ(Rows(d->List()), (std::vector<std::string>{"Time of last reset:|", "Number of outages:|",
                                                         "Total time on battery:|", "Average seconds on battery :|",
                                                         "Number of low battery warnings:|",
                                                         "Time of last low battery warning:|"}));
  EXPECT_EQ(d->Control<QLineEdit>(CBatteryInfo::IDC_REPLACED_DATE)->text(), "");
  Screenshot(d, "battery_info_waiting");
  // Pump until the dialog is no longer busy, then drain the rest, so that every reply has landed
  // before the rows are read.
  ASSERT_TRUE(link.PumpUntil([&] { return !d->IsBusy(); }));
  link.PumpIdle();
  const std::vector<std::string> rows = Rows(d->List());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "Time of last reset:|" + CBatteryInfo::ResetTimeText(1700000000).toStdString());
  EXPECT_EQ(rows[1], "Number of outages:|1");
  // 8 seconds is under the 61-second boundary, so it stays in the plain seconds form.
  EXPECT_EQ(rows[2], "Total time on battery:|8 seconds");
  EXPECT_EQ(d->Control<QLineEdit>(CBatteryInfo::IDC_REPLACED_DATE)->text(), "03/01/2024");
}

// When every field holds these values, no statistic row is built and only the "(no information
// found)" row remains.
TEST_F(BatteryInfoTest, ValuesWithoutARowLeaveNoInformationFound) {
  {
    auto lock = agent.scp().Lock();
    BatteryInfoBlock& b = agent.scp().batteryInfo;
    b.SetResetTime(-1);
    b.SetOutageCount(0xFFFF);
    b.SetOnBatterySeconds(0xFFFF);
    b.SetAverageSeconds(0xFFFF);
    b.SetLowBatteryWarnings(0xFFFF);
    b.SetLastLowBatteryWarning(-1);
  }
  QPointer<CBatteryInfo> d = OpenIdle<CBatteryInfo>(nullptr, "localhost");
  EXPECT_EQ(Rows(d->List()), (std::vector<std::string>{"(no information found)|"}));
}

// The first date differs from the stored one and the second matches it, so the case without a
// change is covered too.
TEST_F(BatteryInfoTest, OkSendsTheReplacedDateAloneAndOnlyWhenChanged) {
  for (const char* typed : {"12/24/2025", "01/01/2020"}) {
    SCOPED_TRACE(typed);
    Fill(1700000000, 3, 90, 2, 0, "01/01/2020");
    QPointer<CBatteryInfo> d = OpenIdle<CBatteryInfo>(nullptr, "localhost");
    // Messages sent while the dialog opened are counted first, so only what OK sends is compared.
    const size_t before = Sent(link).size();
    d->Control<QLineEdit>(CBatteryInfo::IDC_REPLACED_DATE)->setText(typed);
    // An outage the agent counts while the dialog is open is not put back by its OK.
    {
      auto lock = agent.scp().Lock();
      // The dialog read 3 outages, but the agent now holds 4. After OK the agent must still hold
      // 4, which shows that OK does not write the count back.
      agent.scp().batteryInfo.SetOutageCount(4);
    }
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    const std::vector<std::string> sent = Sent(link);
    const bool changed = std::string(typed) != "01/01/2020";
    // OK sends one message when the date changed and nothing when it did not.
    ASSERT_EQ(sent.size(), before + (changed ? 1 : 0));
    if (changed) {
      EXPECT_EQ(sent.back(), "SET 26,1,7");
    }
    auto lock = agent.scp().Lock();
    // The agent ends with the typed date in both cases; in the unchanged case this is the date it
    // already held.
    EXPECT_EQ(agent.scp().batteryInfo.GetReplacedDate().value_or(""), typed);
    EXPECT_EQ(agent.scp().batteryInfo.GetOutageCount(), 4u);
  }
}

TEST_F(BatteryInfoTest, ResetClearsEverythingOnTheAgentAtOnceAndStaysOpen) {
  Fill(1700000000, 3, 90, 2, 1700003600, "01/01/2020");
  QPointer<CBatteryInfo> d = OpenIdle<CBatteryInfo>(nullptr, "localhost");
  // The reset time is the system clock's; a manual one pins it.
  struct ClockGuard {
    // Pins the clock that stamps the reset time. The destructor clears it again, so later tests
    // use the real clock.
    platform::ManualClock clock{1750000000};
    ClockGuard() { platform::SetClock(&clock); }
    ~ClockGuard() { platform::SetClock(nullptr); }
  } pinned;
  QTest::mouseClick(d->Control<QPushButton>(CBatteryInfo::IDC_RESET), Qt::LeftButton);
  ASSERT_TRUE(link.PumpIdle());
  ASSERT_FALSE(d.isNull());
  // A reset sends the whole block in one SET, with no field index.
  EXPECT_EQ(Sent(link).back(), "SET 26,1");
  EXPECT_EQ(d->Control<QLineEdit>(CBatteryInfo::IDC_REPLACED_DATE)->text(), "");
  // Row 1 is the outage count, and it is already refreshed while the dialog stays open.
  EXPECT_EQ(info_test::Rows(d->List())[1], "Number of outages:|0");
  auto lock = agent.scp().Lock();
  const BatteryInfoBlock& b = agent.scp().batteryInfo;
  // The new reset time is the pinned clock's value, not the time of the earlier reset.
  EXPECT_EQ(b.GetResetTime(), 1750000000);
  EXPECT_EQ(b.GetOutageCount(), 0u);
  EXPECT_EQ(b.GetOnBatterySeconds(), 0u);
  EXPECT_EQ(b.GetAverageSeconds(), 0u);
  EXPECT_EQ(b.GetLowBatteryWarnings(), 0u);
  EXPECT_EQ(b.GetLastLowBatteryWarning(), 0);
  EXPECT_EQ(b.GetReplacedDate().value_or(""), "");
}

TEST_F(BatteryInfoTest, ResetDoesNothingBeforeTheStatisticsArrive) {
  Fill(1700000000, 3, 90, 2, 0, "01/01/2020");
  agent.MarkAllFresh();
  QPointer<CBatteryInfo> d = new CBatteryInfo(nullptr, "localhost");
  // No reply has been pumped yet, so the dialog is still busy when Reset is clicked.
  ASSERT_TRUE(d->IsBusy());
  QTest::mouseClick(d->Control<QPushButton>(CBatteryInfo::IDC_RESET), Qt::LeftButton);
  ASSERT_TRUE(link.PumpIdle());
  // The only message sent is the initial read, so the click produced no SET.
  EXPECT_EQ(Sent(link), (std::vector<std::string>{"GET 26,1"}));
  // Once the reply arrives, the agent's count of 3 is shown unchanged, confirming the reset was
  // ignored.
  EXPECT_EQ(info_test::Rows(d->List())[1], "Number of outages:|3");
  auto lock = agent.scp().Lock();
  EXPECT_EQ(agent.scp().batteryInfo.GetOutageCount(), 3u);
}

}  // namespace
