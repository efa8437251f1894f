// The UPS options dialog against the in-process agent.
#include "dialogs/information/ups_configuration.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/base/setup_data.h"
#include "dialogs/frame/trem_globals.h"
#include "tests/dialogs/information/info_test_util.h"

namespace {

using info_test::InfoTest;
using info_test::Sent;

// FillAgent casts to uint8_t so that 255, which the tests use for a setting the UPS does not
// report, is stored as is. A null modelText leaves the agent's model text unchanged.
class UpsConfigurationTest : public InfoTest {
 protected:
  void FillAgent(int alarm, int warning, int model, const char* modelText) {
    auto lock = agent.scp().Lock();
    agent.scp().config.SetAudibleAlarm(static_cast<uint8_t>(alarm));
    agent.scp().config.SetLowBatteryWarning(static_cast<uint8_t>(warning));
    agent.scp().upsInfo.SetModelIndex(model);
    if (modelText != nullptr) agent.scp().upsInfo.SetModelText(modelText);
  }
};

TEST_F(UpsConfigurationTest, AsksForOptionsThenIdentificationAndShowsMakeAndModel) {
  SetupData setup;
  // The setup file maps index 3 to an empty make and index 4 to Keystone. Model 3 with text X
  // shows just X, while model 4 without text shows "Keystone, ".
  setup.SetUpsModelName("", 3);  // a model index without a name
  setup.SetUpsModelName("Keystone", 4);
  ASSERT_EQ(setup.WriteFile(SetupData::kFileName), 1);
  const struct {
    int model;
    const char* text;
    const char* shown;
  } kCases[] = {{3, "X", "X"}, {4, nullptr, "Keystone, "}, {4, "Tower 1000", "Keystone, Tower 1000"}};
  for (const auto& c : kCases) {
    {
      auto lock = agent.scp().Lock();
      // The reset keeps the previous case's model text from showing in the case whose text is
      // null.
      agent.scp().upsInfo.Reset();
    }
    FillAgent(1, 2, c.model, c.text);
    const size_t before = link.Sent().size();
    QPointer<CUpsConfiguration> d = OpenIdle<CUpsConfiguration>(nullptr, "localhost");
    const std::vector<std::string> sent = Sent(link);
    // Only the requests sent since this dialog opened are compared; before is cast to long for the
    // iterator arithmetic.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
              (std::vector<std::string>{"GET 4,3", "GET 2,2"}));
    EXPECT_EQ(d->Control<QLabel>(CUpsConfiguration::IDC_MODEL)->text(), c.shown);
    EXPECT_EQ(d->windowTitle(), "Configure UPS Options (localhost)");
    EXPECT_EQ(d->HelpContextId(), 24);
    if (c.text != nullptr && c.model == 4) Screenshot(d, "ups_configuration");
    delete d.data();
  }
  // In mode 4 the dialog waits for a single reply.
  gnCommMode = 4;
  QPointer<CUpsConfiguration> all = new CUpsConfiguration(nullptr, "localhost");
  EXPECT_EQ(all->GetWaitCount(), 1);
}

// OK sends the options as the buttons show them, unless that is what the agent holds: the
// agent would write the same options to its UPS again.
TEST_F(UpsConfigurationTest, OptionsMapToTheRadioPairsAndOkSendsThemUnlessTheAgentHoldsThem) {
  using U = CUpsConfiguration;
  // In the third case the agent's alarm of 2 matches neither button, so OFF is shown and sent, and
  // the agent ends with 0. Its warning of 0 shows as WARN_5 and the agent keeps 5. In the second
  // case, clicking the already checked OFF sends nothing.
  const struct {
    int alarm, warning;             // as the agent holds them
    int alarmButton, warningButton;  // as shown
    int choose;                     // the button the user clicks (0: none)
    bool sent;
    int keptAlarm, keptWarning;
  } kCases[] = {{1, 2, U::IDC_ALARM_ON, U::IDC_WARN_2, 0, false, 1, 2},
                {0, 5, U::IDC_ALARM_OFF, U::IDC_WARN_5, U::IDC_ALARM_OFF, false, 0, 5},
                // What the agent holds but no UPS takes goes as the buttons show it.
                {2, 0, U::IDC_ALARM_OFF, U::IDC_WARN_5, 0, true, 0, 5},
                {1, 2, U::IDC_ALARM_ON, U::IDC_WARN_2, U::IDC_ALARM_OFF, true, 0, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.alarm << "," << c.warning << " " << c.choose);
    FillAgent(c.alarm, c.warning, 1, "T");
    QPointer<U> d = OpenIdle<U>(nullptr, "localhost");
    EXPECT_TRUE(d->Control<QRadioButton>(c.alarmButton)->isChecked());
    EXPECT_TRUE(d->Control<QRadioButton>(c.warningButton)->isChecked());
    if (c.choose != 0) d->Control<QRadioButton>(c.choose)->click();
    const size_t before = link.Sent().size();
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    // A case counts as sent only when a new message went out and the last message is SET 4,3.
    EXPECT_EQ(link.Sent().size() > before && Sent(link).back() == "SET 4,3", c.sent);
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().config.GetAudibleAlarm(), c.keptAlarm);
    EXPECT_EQ(agent.scp().config.GetLowBatteryWarning(), c.keptWarning);
  }
}

TEST_F(UpsConfigurationTest, OkWantsBothChoicesMadeUntilTheAgentHasAnswered) {
  FillAgent(255, 255, 1, "T");
  {
    auto lock = gScp.Lock();
    gScp.config.Branches().ClearTime(3);
  }
  // Before the configuration reply (OK itself waits for the replies; its handler is asked
  // directly): both choices are wanted.
  QPointer<CUpsConfiguration> d = new CUpsConfiguration(nullptr, "localhost");
  d->OnOK();
  EXPECT_TRUE(boxes.Saw("Horn status must be selected"));
  d->Control<QRadioButton>(CUpsConfiguration::IDC_ALARM_ON)->click();
  // Once the horn is chosen, the same OK stops at the warning instead: the horn is checked first.
  d->OnOK();
  EXPECT_TRUE(boxes.Saw("Invalid low battery warning specified"));
  ASSERT_FALSE(d.isNull());
  link.PumpIdle();
  // Neither rejected OK produced a SET 4,3, even after pumping.
  EXPECT_NE(Sent(link).back(), "SET 4,3");
  delete d.data();
}

TEST_F(UpsConfigurationTest, SettingsTheUpsDoesNotReportAreUnknownOfferNoChoiceAndAreNotSent) {
  // 255 from the agent: the setting shows "Unknown", its buttons are disabled, the note says
  // why, and OK sends it as 255 beside a changed known one (with both unknown, sends nothing).
  const struct {
    int alarm, warning;
    const char* screenshot;
    int change;  // the known setting's other button (0: none)
    int keptAlarm, keptWarning;
  } kCases[] = {{255, 255, "ups_configuration_unknown", 0, 255, 255},
                {1, 255, "ups_configuration_warning_unknown", CUpsConfiguration::IDC_ALARM_OFF, 0, 255},
                {255, 5, nullptr, CUpsConfiguration::IDC_WARN_2, 255, 2}};
  for (const auto& c : kCases) {
    FillAgent(c.alarm, c.warning, 1, "T");
    QPointer<CUpsConfiguration> d = OpenIdle<CUpsConfiguration>(nullptr, "localhost");
    const bool alarmUnknown = c.alarm == 255;
    const bool warningUnknown = c.warning == 255;
    EXPECT_EQ(d->AudibleUnknown(), alarmUnknown);
    EXPECT_EQ(d->WarningUnknown(), warningUnknown);
    for (int id : {CUpsConfiguration::IDC_ALARM_ON, CUpsConfiguration::IDC_ALARM_OFF}) {
      EXPECT_EQ(d->Control<QRadioButton>(id)->isEnabled(), !alarmUnknown) << id;
      if (alarmUnknown) {
        EXPECT_FALSE(d->Control<QRadioButton>(id)->isChecked()) << id;
      }
    }
    for (int id : {CUpsConfiguration::IDC_WARN_2, CUpsConfiguration::IDC_WARN_5}) {
      EXPECT_EQ(d->Control<QRadioButton>(id)->isEnabled(), !warningUnknown) << id;
      if (warningUnknown) {
        EXPECT_FALSE(d->Control<QRadioButton>(id)->isChecked()) << id;
      }
    }
    // Only visible labels count: there must be one "Unknown" label for each unknown setting, plus
    // the note.
    int unknownShown = 0;
    bool noteShown = false;
    for (QLabel* label : d->findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      unknownShown += label->text() == "Unknown";
      noteShown = noteShown || label->text() == "This UPS cannot report or change the settings marked Unknown.";
    }
    EXPECT_EQ(unknownShown, int(alarmUnknown) + int(warningUnknown));
    EXPECT_TRUE(noteShown);
    if (c.screenshot != nullptr) Screenshot(d, c.screenshot);
    if (c.change != 0) d->Control<QRadioButton>(c.change)->click();
    const size_t before = link.Sent().size();
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    // Exactly one SET goes out when a known setting changed, and none otherwise. For example,
    // alarm 1 clicked to OFF is stored as 0, while the unknown warning stays 255.
    EXPECT_EQ(link.Sent().size(), before + (c.change != 0 ? 1 : 0));
    EXPECT_EQ(boxes.Count(), 0);
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().config.GetAudibleAlarm(), c.keptAlarm);
    EXPECT_EQ(agent.scp().config.GetLowBatteryWarning(), c.keptWarning);
  }
}

}  // namespace
