// The battery test schedule dialog under TZ=Europe/Berlin on the manual clock, against the
// in-process agent.
#include "dialogs/battery_test/battery_test.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "dialogs/frame/message_box.h"
#include "dialogs/frame/trem_globals.h"
#include "dialogs/information/battery_test_results.h"
#include "platform/clock.h"
#include "tests/dialogs/harness/trem_fixture.h"

namespace {

using trem_harness::TremTest;

// Wednesday 25 March 2026, 10:00 in Berlin (CET); summer time starts on Sunday the 29th.
constexpr int64_t kWednesday10 = 1774429200;
// Seven days after kWednesday10 less two hours: one because 09:00 is an hour before 10:00, and one
// because the clocks go forward on the 29th (1775026800 - 1774429200 = 597600 = 604800 - 7200).
constexpr int64_t kNextWednesday09 = 1775026800;  // 1 April 2026 09:00 CEST
// 12600 seconds, three and a half hours, after kWednesday10: the same Wednesday at 13:30 CET,
// which the dialog shows as 01:30 PM.
constexpr int64_t kWednesday1330 = 1774441800;
// 35100 seconds, 9 h 45 min, before kWednesday10: 00:15 the same day, which the 12-hour list shows
// as 12:15 AM.
constexpr int64_t kWednesday0015 = 1774394100;
// It lies 119753 seconds beyond 2147483647, so the opening test reads it back as Wednesday 01:30
// PM only if the time is carried in more than 32 bits.
constexpr int64_t kWednesday1330In2038 = 2147603400;  // past the last second of signed 32 bits

// Fixes the local zone and the clock, so that weekday and time lists and every computed next test
// give the same answers in each run, and puts the in-process agent into a known state before each
// test.
class BatteryTestTest : public TremTest {
 protected:
  QString ScreenshotTopic() const override { return QStringLiteral("discovery"); }
  void SetUp() override {
    TremTest::SetUp();
    // The caller's TZ is kept, including its absence, so that TearDown can put back exactly what
    // was there.
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // tzset makes localtime_r and mktime use the new zone at once.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // With the manual clock installed at Wednesday 10:00, pressing Schedule for 09:00 that day
    // lands on 1 April in the tests below.
    clock_.Set(kWednesday10);
    platform::SetClock(&clock_);
    // Model 0 has no minimum interval: a fresh agent's dialog opens with 7 for it, against 14 for
    // model 1 and 35 for model 3.
    SetModel(0);
    {
      // The agent's blocks are changed under its lock, as everywhere here: schedule off, and a
      // 20-entry log under battlog.dat.
      auto lock = agent.scp().Lock();
      agent.scp().batteryTest.SetMode(0);
      agent.scp().config.SetBatteryLogSize(20);
      agent.scp().config.SetBatteryLogFileName("battlog.dat");
    }
    // Called after every change to the agent's blocks in these tests, before a dialog is opened.
    agent.MarkAllFresh();
  }
  void TearDown() override {
    // The base is torn down first, while the manual clock and the Berlin zone still hold; only
    // then does the real clock come back and TZ get restored or removed.
    TremTest::TearDown();
    platform::SetClock(nullptr);
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    // tzset again, so that later tests read the zone restored above.
    tzset();
  }
  static void SetModel(int code) {
    // The model is set in gScp under its own lock, not in agent.scp(); the minimum interval the
    // dialog uses follows it.
    auto lock = gScp.Lock();
    gScp.upsInfo.SetModelIndex(code);
  }
  CBatteryTest* Open() {
    // Created without a parent; tests close it or press OK or Cancel, and watch it go through a
    // QPointer.
    auto* d = new CBatteryTest(nullptr, "localhost");
    // The link is pumped until the dialog's opening reads are answered; the expectation fails if
    // it never stops being busy.
    EXPECT_TRUE(link.PumpUntil([&] { return !d->IsBusy(); }));
    // The opening's traffic is dropped, so that ReceivedSets and Received show only what the
    // test's clicks cause.
    agent.ClearReceived();
    return d;
  }
  // Takes indices, not texts: day 0 is Monday, time steps a quarter hour from 12:00 at 0, and ampm
  // index 0 is AM.
  static void Choose(CBatteryTest* d, int day, int time, int ampm) {
    d->Control<QComboBox>(IDC_TEST_DAY)->setCurrentIndex(day);
    d->Control<QComboBox>(IDC_TEST_TIME)->setCurrentIndex(time);
    d->Control<QComboBox>(IDC_TEST_AMPM)->setCurrentIndex(ampm);
  }

  // clock_ is installed with platform::SetClock in SetUp, and TearDown uninstalls it before the
  // fixture is destroyed.
  platform::ManualClock clock_;
  std::optional<std::string> old_tz_;
};

// Weekday 2 is Wednesday, counted from Monday at 0 as the day list is; with kWednesday10 it is
// today's weekday.
TEST_F(BatteryTestTest, NextOccurrenceFollowsTheCalendarAcrossSummerTime) {
  // Today's weekday, time past: next week, same wall-clock time after the change to CEST.
  EXPECT_EQ(CBatteryTest::NextOccurrence(kWednesday10, 2, 9, 0), kNextWednesday09);
  // Today's weekday, time still ahead: today.
  EXPECT_EQ(CBatteryTest::NextOccurrence(kWednesday10, 2, 11, 0), kWednesday10 + 3600);
  // Exactly now is not later than now.
  EXPECT_EQ(CBatteryTest::NextOccurrence(kWednesday10, 2, 10, 0), kWednesday10 + 7 * 86400 - 3600);
  // 1 April 09:00 is broken down into local time, CEST, because the schedule label is formatted
  // from a std::tm.
  std::tm tm{};
  const time_t t = kNextWednesday09;
  localtime_r(&t, &tm);
  EXPECT_EQ(CBatteryTest::FormatScheduleString(tm), "Wednesday, April 1st, 2026 at 9:00 AM");

  // 1, 2, 3, 22 and 31 take st, nd and rd, while 11 takes th although it ends in 1.
  const std::vector<std::pair<int, const char*>> suffixes = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},
                                                             {11, "11th"}, {22, "22nd"}, {31, "31st"}};
  for (const auto& [day, text] : suffixes) {
    std::tm d{};
    d.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 is December; hour 0 with minute 5 must read as 12:05 AM.
    d.tm_mon = 11;
    d.tm_mday = day;
    d.tm_hour = 0;
    d.tm_min = 5;
    // tm_isdst -1 lets mktime decide on summer time itself; mktime also fills tm_wday, with which
    // the formatted string begins.
    d.tm_isdst = -1;
    mktime(&d);
    // Only the part after the weekday is compared, as the weekday changes from case to case; the
    // whole string is printed on failure.
    EXPECT_TRUE(CBatteryTest::FormatScheduleString(d).contains(
        QStringLiteral("December %1, 2026 at 12:05 AM").arg(text)))
        << text << " " << CBatteryTest::FormatScheduleString(d).toStdString();
  }
}

// The agent holds a 21-day schedule on Wednesday at each case's time; on opening, the dialog shows
// its day, time, AM or PM, its interval, and the 20-entry log from SetUp.
TEST_F(BatteryTestTest, ListsAndTheAgentsScheduleOnOpening) {
  struct Case {
    int64_t testTime;
    const char* time;
    const char* ampm;
  };
  // An afternoon time, a time in the first hour after midnight, and a time past the 32-bit limit.
  for (const Case& c : {Case{kWednesday1330, "01:30", "PM"}, Case{kWednesday0015, "12:15", "AM"},
                        Case{kWednesday1330In2038, "01:30", "PM"}}) {
    SCOPED_TRACE(c.time);
    {
      auto lock = agent.scp().Lock();
      agent.scp().batteryTest.SetMode(1);
      agent.scp().batteryTest.SetNextTestTime(c.testTime);
      agent.scp().batteryTest.SetIntervalDays(21);
    }
    agent.MarkAllFresh();
    QPointer<CBatteryTest> d = Open();
    EXPECT_EQ(d->windowTitle(), "Configure Scheduled Diagnostic Test (localhost)");
    auto* day = d->Control<QComboBox>(IDC_TEST_DAY);
    auto* time = d->Control<QComboBox>(IDC_TEST_TIME);
    // Seven days from Monday, and 48 times: twelve hours in quarter-hour steps, with 12:00 at 0,
    // 01:00 at 4 and 11:45 at 47; AM or PM is chosen separately.
    ASSERT_EQ(day->count(), 7);
    EXPECT_EQ(day->itemText(0), "Monday");
    ASSERT_EQ(time->count(), 48);
    EXPECT_EQ(time->itemText(0), "12:00");
    EXPECT_EQ(time->itemText(4), "01:00");
    EXPECT_EQ(time->itemText(47), "11:45");
    EXPECT_EQ(day->currentText(), "Wednesday");
    EXPECT_EQ(time->currentText(), c.time);
    EXPECT_EQ(d->Control<QComboBox>(IDC_TEST_AMPM)->currentText(), c.ampm);
    EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_INTERVAL)->text(), "21");
    EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->text(), "20");
    EXPECT_TRUE(d->Enabled());
    EXPECT_TRUE(d->Control<QLabel>(IDC_TEST_SCHEDULE_TEXT)->text().startsWith("Wednesday, "));
    // Only the first case is captured.
    if (c.testTime == kWednesday1330) Screenshot(d, "battery_test");
    // Closed and pumped, so that its traffic ends before the agent is changed for the next case.
    d->close();
    link.PumpIdle();
  }
}

// Each group of fields stands empty until its data arrive: the schedule's with the agent's
// schedule, the log's with its log settings; the console image's defaults never show.
TEST_F(BatteryTestTest, FieldsStandEmptyUntilTheirDataArrive) {
  {
    auto lock = agent.scp().Lock();
    agent.scp().batteryTest.SetMode(1);
    agent.scp().batteryTest.SetNextTestTime(kWednesday1330);
    agent.scp().batteryTest.SetIntervalDays(21);
  }
  agent.MarkAllFresh();
  // Built directly instead of through Open, so that nothing is pumped yet and every field shows as
  // it stands before any reply.
  QPointer<CBatteryTest> d = new CBatteryTest(nullptr, "localhost");
  const auto shown = [&] {
    return std::vector<std::string>{
        d->Control<QComboBox>(IDC_TEST_DAY)->currentText().toStdString(),
        d->Control<QComboBox>(IDC_TEST_TIME)->currentText().toStdString(),
        d->Control<QComboBox>(IDC_TEST_AMPM)->currentText().toStdString(),
        d->Control<QLineEdit>(IDC_TEST_INTERVAL)->text().toStdString(),
        d->Control<QLabel>(IDC_TEST_SCHEDULE_TEXT)->text().left(10).toStdString(),
        d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->text().toStdString(),
        d->Control<QLineEdit>(IDC_TEST_FILE_NAME)->text().toStdString()};
  };
  // Before any reply all seven fields are empty.
  EXPECT_EQ(shown(), (std::vector<std::string>{"", "", "", "", "", "", ""}));
  Screenshot(d, "battery_test_waiting");
  // The schedule is asked for first: it shows while the log settings are still on their way.
  ASSERT_EQ(link.Step(), 1);
  QCoreApplication::sendPostedEvents();
  // Only the schedule fields and the first 10 characters of the label, "Wednesday,", are filled;
  // max entries and the file name are still empty.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Wednesday", "01:30", "PM", "21", "Wednesday,", "", ""}));
  ASSERT_TRUE(link.PumpUntil([&] { return !d->IsBusy(); }));
  const std::vector<std::string> all = shown();
  // Once all replies are in, the log size from SetUp shows; the file name is only required to be
  // non-empty.
  EXPECT_EQ(all[5], "20");
  EXPECT_FALSE(all[6].empty());
}

// Each case fills in the interval, max entries and file name, presses Schedule, and expects either
// no box or exactly one stop box.
TEST_F(BatteryTestTest, ChecksInOrderWithAStopBox) {
  struct Case {
    int model;
    const char* interval;
    const char* maxEntries;
    const char* file;
    const char* message;  // empty: passes
  };
  // Model 3 takes 35 and refuses 34, model 1 refuses 13, and model 0 takes 1 and 255; 0 and 256
  // get the range message, also on model 3.
  const std::vector<Case> cases = {
      {3, "35", "50", "battlog.dat", ""},
      {3, "34", "50", "battlog.dat", "Invalid repeat interval selected, must be greater than 35"},
      {1, "13", "50", "battlog.dat", "Invalid repeat interval selected, must be greater than 14"},
      // The block stores 1..255 days only: outside that OK would close without storing.
      {0, "0", "50", "battlog.dat", "Invalid repeat interval selected, must be between 1 and 255"},
      {0, "256", "50", "battlog.dat", "Invalid repeat interval selected, must be between 1 and 255"},
      {3, "256", "50", "battlog.dat", "Invalid repeat interval selected, must be between 1 and 255"},
      {0, "1", "50", "battlog.dat", ""},
      {0, "255", "50", "battlog.dat", ""},
      {0, "7", "9", "battlog.dat", "Max Entries must be between 10 and 100"},
      {0, "7", "101", "battlog.dat", "Max Entries must be between 10 and 100"},
      // The agent keeps the log only under a plain name in its folder.
      {0, "7", "10", "C:\\logs\\batt.dat",
       "The agent keeps its log only under a plain file name in its own folder: letters, digits, '.', '_' "
       "and '-', "
       "not starting with '.', at most 64 characters, and not the name of one of its other files."},
      {0, "7", "10", "bat_info.dat",
       "The agent keeps its log only under a plain file name in its own folder: letters, digits, '.', '_' "
       "and '-', "
       "not starting with '.', at most 64 characters, and not the name of one of its other files."},
      {0, "7", "10", "bad?.dat",
       "A filename cannot have any of the following characters:\n \\ / : * ? \" < > |"},
      {0, "7", "10", "", "Invalid filename specified"},
      {3, "1", "5", "", "Max Entries must be between 10 and 100"},
  };
  // In the last case the interval, max entries and file name are all wrong, yet one box shows,
  // about max entries: one message per press.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " " + c.maxEntries + " " + c.file);
    // The model is set before opening, so its minimum applies from the first check.
    SetModel(c.model);
    QPointer<CBatteryTest> d = Open();
    // Boxes left from opening are cleared, so that the count covers the Schedule press alone.
    boxes.Clear();
    d->Control<QLineEdit>(IDC_TEST_INTERVAL)->setText(c.interval);
    d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->setText(c.maxEntries);
    d->Control<QLineEdit>(IDC_TEST_FILE_NAME)->setText(c.file);
    QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_SCHEDULE), Qt::LeftButton);
    // An empty message means the entries pass.
    if (*c.message == '\0') {
      EXPECT_EQ(boxes.Count(), 0);
      EXPECT_TRUE(d->Enabled());
    } else {
      ASSERT_EQ(boxes.Count(), 1);
      EXPECT_EQ(boxes.Boxes()[0].text, c.message);
      // Only the icon bits of the flags are compared, and the caption must be gcsMessageBoxTitle.
      EXPECT_EQ(boxes.Boxes()[0].flags & MB_ICONMASK, MB_ICONSTOP);
      EXPECT_EQ(boxes.Boxes()[0].caption, gcsMessageBoxTitle);
      // After a refused entry Enabled() reports false; after a passing one, true.
      EXPECT_FALSE(d->Enabled());
    }
    d->close();
    link.PumpIdle();
    EXPECT_TRUE(agent.ReceivedSets().empty());  // Schedule alone sends nothing
  }
}

// A full OK after Schedule sends two SETs: the schedule's, keyed from 25, and then the log
// settings', keyed 4, 6.
TEST_F(BatteryTestTest, OkSendsTheScheduleAndTheLogSettings) {
  SetModel(1);
  QPointer<CBatteryTest> d = Open();
  // Time index 36 is nine hours of quarter steps after 12:00.
  Choose(d, 2, 36, 0);  // Wednesday 09:00 AM, already past today
  d->Control<QLineEdit>(IDC_TEST_INTERVAL)->setText("14");
  d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->setText("30");
  d->Control<QLineEdit>(IDC_TEST_FILE_NAME)->setText("tests.dat");
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_SCHEDULE), Qt::LeftButton);
  // The label is computed from the manual clock's Wednesday 10:00, so it is a week later and
  // across the summer time change.
  EXPECT_EQ(d->Control<QLabel>(IDC_TEST_SCHEDULE_TEXT)->text(), "Wednesday, April 1st, 2026 at 9:00 AM");
  QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
  ASSERT_TRUE(link.PumpIdle());
  // After the link is idle the QPointer is null: OK has closed and deleted the dialog.
  EXPECT_TRUE(d.isNull());
  const auto sets = agent.ReceivedSets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].key.at(0), 25);
  EXPECT_EQ(sets[1].key.at(0), 4);
  EXPECT_EQ(sets[1].key.at(1), 6);
  auto lock = agent.scp().Lock();
  // The agent stores the schedule as on and the next test exactly as the label showed it.
  EXPECT_EQ(agent.scp().batteryTest.GetMode(), 1);
  EXPECT_EQ(agent.scp().batteryTest.GetNextTestTime(), kNextWednesday09);
  EXPECT_EQ(agent.scp().batteryTest.GetIntervalDays(), 14);
  EXPECT_EQ(agent.scp().config.GetBatteryLogSize(), 30);
  EXPECT_EQ(agent.scp().config.GetBatteryLogFileName().value_or(""), "tests.dat");
}

// OK sends only the part the user changed: on an unchanged schedule the agent's next test stays
// where it is (a fortnightly test a week and a day away is not brought forward to the next
// Wednesday the dialog shows), and unchanged log settings are not sent.
TEST_F(BatteryTestTest, OkSendsOnlyWhatChangedAndLeavesTheAgentsNextTest) {
  // Model 1's minimum is 14, so the agent's 14-day interval passes the checks unchanged.
  SetModel(1);
  const int64_t kAfterNext = kNextWednesday09 + 7 * 86400;  // 8 April 2026, 09:00
  // Each case gives a change made in the open dialog, the SET keys expected after OK, and the next
  // test the agent should then hold.
  const struct {
    const char* what;
    std::function<void(CBatteryTest*)> change;
    std::vector<std::vector<uint8_t>> sets;
    int64_t next;
  } kCases[] = {
      {"nothing", [](CBatteryTest*) {}, {}, kAfterNext},
      {"the log size",
       [](CBatteryTest* d) { d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->setText("30"); },
       {{4, 6}},
       kAfterNext},
      {"the interval",
       [](CBatteryTest* d) {
         // Pressing Schedule computes the next test again from Wednesday 10:00, so it moves from 8
         // April back to 1 April 09:00.
         d->Control<QLineEdit>(IDC_TEST_INTERVAL)->setText("21");
         QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_SCHEDULE), Qt::LeftButton);
       },
       {{25, 1}},
       kNextWednesday09},
  };
  // The agent is reset to a 14-day schedule on 8 April for every case, because the previous case
  // may have changed it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      auto lock = agent.scp().Lock();
      agent.scp().batteryTest.SetMode(1);
      agent.scp().batteryTest.SetNextTestTime(kAfterNext);
      agent.scp().batteryTest.SetIntervalDays(14);
    }
    agent.MarkAllFresh();
    QPointer<CBatteryTest> d = Open();
    c.change(d);
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    std::vector<std::vector<uint8_t>> sets;
    // Only the keys are compared, in the order the agent received them.
    for (const auto& m : agent.ReceivedSets()) sets.push_back(m.key);
    EXPECT_EQ(sets, c.sets);
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().batteryTest.GetNextTestTime(), c.next);
  }
}

// Both ends of 1..255 are sent under key 25, 1 without a Schedule press, and the agent then holds
// them; the agent's state carries over from one case to the next.
TEST_F(BatteryTestTest, OkSendsTheIntervalsTheBlockStores) {
  for (const char* interval : {"1", "255"}) {
    SCOPED_TRACE(interval);
    QPointer<CBatteryTest> d = Open();
    d->Control<QLineEdit>(IDC_TEST_INTERVAL)->setText(interval);
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    const auto sets = agent.ReceivedSets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets[0].key, (std::vector<uint8_t>{25, 1}));
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().batteryTest.GetIntervalDays(), std::atoi(interval));
  }
}

// Whatever the agent holds (a fresh one has no schedule and no interval),
// OK takes the dialog as it opened, for a model with a minimum interval and for one without,
// and the agent then holds what the dialog showed.
TEST_F(BatteryTestTest, OkTakesTheDialogAsItOpens) {
  struct Case {
    const char* name;
    int model;
    // The code maps 255 to leaving the field unwritten after Reset.
    int mode;             // the block's schedule: 255 never set, 0 off, 1 on
    int interval;         // the block's interval, 255 never set
    uint8_t logSize;      // the configuration's
    const char* shown;    // the interval the dialog opens with
    const char* entries;  // the maximum entries it opens with
  };
  const std::vector<Case> cases = {
      {"fresh Smart-UPS", 0, 255, 255, 10, "7", "10"},
      {"fresh BCM with a minimum of 14", 1, 255, 255, 10, "14", "10"},
      {"fresh model with a minimum of 35", 3, 255, 255, 10, "35", "10"},
      {"schedule off", 0, 0, 255, 20, "7", "20"},
      {"schedule on without an interval", 0, 1, 255, 20, "7", "20"},
      {"schedule on with its interval", 0, 1, 21, 20, "21", "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetModel(c.model);
    {
      auto lock = agent.scp().Lock();
      // Reset leaves the block as never set; only the fields that a case names are written after
      // it.
      agent.scp().batteryTest.Reset();
      if (c.mode != 255) agent.scp().batteryTest.SetMode(c.mode);
      // A schedule that is on also gets a next test, Wednesday 13:30.
      if (c.mode == 1) agent.scp().batteryTest.SetNextTestTime(kWednesday1330);
      if (c.interval != 255) agent.scp().batteryTest.SetIntervalDays(c.interval);
      agent.scp().config.SetBatteryLogSize(c.logSize);
    }
    agent.MarkAllFresh();
    QPointer<CBatteryTest> d = Open();
    boxes.Clear();
    // A missing interval opens as the model's minimum, or as 7 where there is none; a stored
    // interval shows as stored.
    EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_INTERVAL)->text(), c.shown);
    EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_MAX_ENTRIES)->text(), c.entries);
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    // No box may appear; if one does, the text of the first is printed.
    EXPECT_EQ(boxes.Count(), 0) << (boxes.Count() ? boxes.Boxes()[0].text.toStdString() : "");
    EXPECT_TRUE(d.isNull());
    // If OK did not close the dialog it is closed here, so that the next case opens a new one.
    if (d) d->close();
    link.PumpIdle();
    // What the dialog shows for an interval the agent lacks is no change of the user's: the OK
    // takes it and sends nothing, and the agent keeps what it had.
    auto lock = agent.scp().Lock();
    // The interval reads back unchanged, 255 in the never-set cases, so the default the dialog
    // showed was not sent.
    EXPECT_EQ(agent.scp().batteryTest.GetIntervalDays(), c.interval);
    EXPECT_EQ(agent.scp().config.GetBatteryLogSize(), c.logSize);
  }
}

TEST_F(BatteryTestTest, UnscheduleCancelBrowseAndTestNow) {
  QPointer<CBatteryTest> d = Open();
  // Unschedule only changes the label here; Cancel at the end sends nothing at all.
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_UNSCHEDULE), Qt::LeftButton);
  EXPECT_EQ(d->Control<QLabel>(IDC_TEST_SCHEDULE_TEXT)->text(), "no test scheduled");
  // The file dialog is faked: the queued path is its answer, and the call is recorded as a save
  // dialog.
  files.QueueAnswer(QStringLiteral("/var/log/vigil/battery.dat"));
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_BROWSE), Qt::LeftButton);
  EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_FILE_NAME)->text(), "/var/log/vigil/battery.dat");
  ASSERT_EQ(files.Calls().size(), 1u);
  EXPECT_TRUE(files.Calls()[0].save);
  // A chosen path too long for the record is refused whole rather than cut short.
  files.QueueAnswer(QStringLiteral("/var/log/") + QString(300, QChar('d')) + QStringLiteral("/battery.dat"));
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_BROWSE), Qt::LeftButton);
  EXPECT_TRUE(boxes.Saw("Invalid filename specified"));
  // The field keeps the path chosen before.
  EXPECT_EQ(d->Control<QLineEdit>(IDC_TEST_FILE_NAME)->text(), "/var/log/vigil/battery.dat");
  boxes.Clear();

  // The first confirmation is answered Cancel, so no SET goes out; the second press has no answer
  // queued and sends one SET, keyed 27, 5.
  boxes.QueueAnswer(IDCANCEL);
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_NOW), Qt::LeftButton);
  link.PumpIdle();
  EXPECT_TRUE(boxes.Saw("Press OK to perform diagnostic test now"));
  EXPECT_TRUE(agent.ReceivedSets().empty());
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_NOW), Qt::LeftButton);
  link.PumpIdle();
  ASSERT_EQ(agent.ReceivedSets().size(), 1u);
  EXPECT_EQ(agent.ReceivedSets()[0].key, (std::vector<uint8_t>{27, 5}));
  agent.ClearReceived();

  // Results... opens the results dialog once, then brings it to the front.
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_RESULTS), Qt::LeftButton);
  // pBatteryTestResults holds the open results dialog, and the second press must leave the same
  // one in it.
  ASSERT_TRUE(DialogIsOpen(pBatteryTestResults));
  QPointer<CBatteryTestResults> results = pBatteryTestResults.get();
  QTest::mouseClick(d->Control<QPushButton>(IDC_TEST_RESULTS), Qt::LeftButton);
  EXPECT_EQ(pBatteryTestResults.get(), results.data());
  link.PumpIdle();
  results->close();
  link.PumpIdle();
  // Traffic from the results dialog is cleared, so that the last check sees only what Cancel
  // causes.
  agent.ClearReceived();

  // Cancel closes the dialog and sends no message of any kind, not just no SET.
  QTest::mouseClick(d->Control<QPushButton>(IDCANCEL), Qt::LeftButton);
  link.PumpIdle();
  EXPECT_TRUE(d.isNull());
  EXPECT_TRUE(agent.Received().empty());
}

}  // namespace
