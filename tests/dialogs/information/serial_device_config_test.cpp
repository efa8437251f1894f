// The serial device dialog against the in-process agent.
#include "dialogs/information/serial_device_config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/frame/trem_globals.h"
#include "tests/dialogs/information/info_test_util.h"

namespace {

using info_test::InfoTest;
using info_test::Items;
using info_test::Sent;

class SerialDeviceConfigTest : public InfoTest {
 protected:
  void TearDown() override {
    // FillAgent points the port list at this test's own folders, so the sources are emptied before
    // the base teardown and no later test lists ports from them.
    KT_PortList::SetSources("", "");
    InfoTest::TearDown();
  }
  // The agent lists the serial ports of a tty class folder of the test's own: "/dev/" + name.
  void FillAgent(int commMode, std::vector<std::string> ports, int osType, bool sharing) {
    // The counter gives each call a folder of its own: the first call makes tty1, the second tty2.
    // The ports of an earlier case in the same test therefore never appear in a later case's list.
    const std::filesystem::path tty = File("tty" + std::to_string(++tty_dirs_));
    std::filesystem::create_directories(tty);
    // Each port becomes a folder holding a device folder, such as tty1/ttyS0/device, which the
    // agent reports as /dev/ttyS0 (see the items expected by the port list test).
    for (const auto& p : ports) std::filesystem::create_directories(tty / p / "device");
    KT_PortList::SetSources(tty.string(), "/dev");
    // The agent's image stays locked while both its config and upsInfo are written.
    auto lock = agent.scp().Lock();
    ConfigBlock& c = agent.scp().config;
    c.SetCommMode(commMode);
    // Every test expects the device box to show /dev/ttyS1, even when that port is not among the
    // folders made above.
    c.SetSerialDeviceName("/dev/ttyS1");
    c.SetNoLoopbackTest(1);
    agent.scp().upsInfo.SetOsType(osType);
    // Function (2,2) decides whether the role buttons exist: without it they are hidden (see the
    // sharing test).
    if (sharing) {
      agent.scp().upsInfo.SetFunctionSupported(2, 2);
    } else {
      agent.scp().upsInfo.ClearFunctionSupported(2, 2);
    }
  }
  // The number of tty folders made so far in this test; it is only ever increased.
  int tty_dirs_ = 0;
};

// Five requests go out, yet the dialog counts four replies to wait for, and it stops being busy
// once the fourth reply is handled.
TEST_F(SerialDeviceConfigTest, FiveRequestsAndTheBusyStateEndsWithTheFourthReply) {
  FillAgent(0, {"ttyS0"}, 15, true);
  agent.MarkAllFresh();
  QPointer<CSerialDeviceConfig> d = new CSerialDeviceConfig(nullptr, "localhost");
  EXPECT_EQ(d->GetWaitCount(), 4);
  EXPECT_EQ(d->windowTitle(), "Configure Serial Device (localhost)");
  EXPECT_EQ(d->HelpContextId(), 3);
  std::vector<bool> busy;
  // Each Step answers one request, and sendPostedEvents delivers that answer to the dialog before
  // IsBusy is read, so busy[i] is the state after reply i+1.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(link.Step(), 1);
    QCoreApplication::sendPostedEvents();
    busy.push_back(d->IsBusy());
  }
  EXPECT_EQ(Sent(link),
            (std::vector<std::string>{"GET 2,4,1", "GET 2,1", "GET 4,1", "GET 4,11", "GET 4,13,1"}));
  EXPECT_EQ(busy, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_TRUE(d->Control<QCheckBox>(CSerialDeviceConfig::IDC_NO_LOOPBACK)->isVisible());
  Screenshot(d, "serial_device_config");
  // A QPointer does not own the dialog, so the dialog is deleted explicitly through data().
  delete d.data();

  // In mode 4 the same dialog waits for only two replies.
  gnCommMode = 4;
  QPointer<CSerialDeviceConfig> all = new CSerialDeviceConfig(nullptr, "localhost");
  EXPECT_EQ(all->GetWaitCount(), 2);
}

// The dialog shows the mode the agent runs in, with its role where it has one, and keeps it:
// OK with nothing changed sends nothing, so the agent neither reopens its port nor detects
// its UPS again, whatever its mode.
TEST_F(SerialDeviceConfigTest, TheModeFoundIsShownAndKeptAndAnUnchangedOkSendsNothing) {
  // Modes 0 to 4 check a role button (3 and 4 check the local one); the later modes check none.
  // Every mode shows its own label text.
  const struct {
    int mode;
    int buttonId;  // 0: no role button is checked
    const char* text;
  } kCases[] = {{0, CSerialDeviceConfig::IDC_LOCAL, "Serial - Normal"},
                {1, CSerialDeviceConfig::IDC_SERVER, "Serial - Master"},
                {2, CSerialDeviceConfig::IDC_CLIENT, "Serial - Slave"},
                {3, CSerialDeviceConfig::IDC_LOCAL, "Network - Master"},
                {4, CSerialDeviceConfig::IDC_LOCAL, "Contact Closure"},
                {5, 0, "Idle, waiting for a command"},
                {6, 0, "Network - Slave"},
                {8, 0, "SNMP Adapter"},
                {9, 0, "NetBCM Adapter"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    FillAgent(c.mode, {"ttyS0", "ttyS1"}, 15, true);
    QPointer<CSerialDeviceConfig> d = OpenIdle<CSerialDeviceConfig>(nullptr, "localhost");
    EXPECT_EQ(d->FoundMode(), c.mode);
    EXPECT_EQ(d->Control<QLabel>(CSerialDeviceConfig::IDC_MODE)->text(), c.text);
    for (int id :
         {CSerialDeviceConfig::IDC_LOCAL, CSerialDeviceConfig::IDC_SERVER, CSerialDeviceConfig::IDC_CLIENT}) {
      EXPECT_EQ(d->Control<QRadioButton>(id)->isChecked(), id == c.buttonId) << id;
    }
    EXPECT_EQ(d->Control<QComboBox>(CSerialDeviceConfig::IDC_DEVICE_NAME)->currentText(), "/dev/ttyS1");
    EXPECT_TRUE(d->Control<QCheckBox>(CSerialDeviceConfig::IDC_NO_LOOPBACK)->isChecked());
    if (c.mode == 4) Screenshot(d, "serial_device_config_contact_closure");
    if (c.mode == 9) Screenshot(d, "serial_device_config_netbcm");
    // Only messages sent after this count are compared, so the requests made while opening are not
    // counted.
    const size_t sent = link.Sent().size();
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    // OK closes and deletes the dialog; pumping until the link is idle lets any SET reach the
    // agent before the counts are compared.
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(link.Sent().size(), sent) << testing::PrintToString(Sent(link));
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().config.GetCommMode(), c.mode);
    EXPECT_EQ(agent.scp().config.GetSerialDeviceName().value_or(""), "/dev/ttyS1");
  }
}

// OK sends what the user changed, each part alone, in the order the agent takes them: the
// loopback setting, then the device, then the role.
TEST_F(SerialDeviceConfigTest, OkSendsWhatTheUserChangedAndNothingElse) {
  using D = CSerialDeviceConfig;
  // For each change: the SETs expected in their order, then the agent's mode, device and loopback
  // setting afterwards. Every case starts from contact closure on /dev/ttyS1.
  const struct {
    const char* what;
    std::function<void(D*)> change;
    std::vector<std::string> sets;
    int mode;
    const char* device;
    uint32_t noLoopback;
  } kCases[] = {
      {"the device",
       [](D* d) { d->Control<QComboBox>(D::IDC_DEVICE_NAME)->setCurrentIndex(0); },
       {"SET 4,1,1"},
       4,
       "/dev/ttyS0",
       1},
      {"a typed device",
       [](D* d) { d->Control<QComboBox>(D::IDC_DEVICE_NAME)->setEditText("/dev/serial/by-id/ups"); },
       {"SET 4,1,1"},
       4,
       "/dev/serial/by-id/ups",
       1},
      {"the role",
       [](D* d) { QTest::mouseClick(d->Control<QRadioButton>(D::IDC_SERVER), Qt::LeftButton); },
       {"SET 4,1,3"},
       1,
       "/dev/ttyS1",
       1},
      {"the role, and back",
       [](D* d) {
         // Clicking away and back to the role that was found leaves nothing changed, so no SET
         // goes out and the mode stays 4.
         QTest::mouseClick(d->Control<QRadioButton>(D::IDC_CLIENT), Qt::LeftButton);
         QTest::mouseClick(d->Control<QRadioButton>(D::IDC_LOCAL), Qt::LeftButton);
       },
       {},
       4,
       "/dev/ttyS1",
       1},
      {"the loopback test",
       [](D* d) { d->Control<QCheckBox>(D::IDC_NO_LOOPBACK)->setChecked(false); },
       {"SET 4,13,1"},
       4,
       "/dev/ttyS1",
       0},
      {"all three",
       [](D* d) {
         // Index 0 is /dev/ttyS0, because the listed ports come in order.
         d->Control<QComboBox>(D::IDC_DEVICE_NAME)->setCurrentIndex(0);
         QTest::mouseClick(d->Control<QRadioButton>(D::IDC_CLIENT), Qt::LeftButton);
         d->Control<QCheckBox>(D::IDC_NO_LOOPBACK)->setChecked(false);
       },
       {"SET 4,13,1", "SET 4,1,1", "SET 4,1,3"},
       2,
       "/dev/ttyS0",
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FillAgent(COMM_CONTACT_CLOSURE, {"ttyS0", "ttyS1"}, 15, true);
    QPointer<D> d = OpenIdle<D>(nullptr, "localhost");
    c.change(d);
    const size_t sent = link.Sent().size();
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    EXPECT_TRUE(d.isNull());
    std::vector<std::string> sets;
    // rfind with position 0 tests for a prefix: only the SET messages sent after OK are kept.
    for (size_t i = sent; i < link.Sent().size(); ++i) {
      const std::string m = trem_harness::DescribeMessage(link.Sent()[i]);
      if (m.rfind("SET", 0) == 0) sets.push_back(m);
    }
    EXPECT_EQ(sets, c.sets);
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().config.GetCommMode(), c.mode);
    EXPECT_EQ(agent.scp().config.GetSerialDeviceName().value_or(""), c.device);
    EXPECT_EQ(agent.scp().config.GetNoLoopbackTest(), c.noLoopback);
  }
}

// The answers may come in any order, and what the console's image holds of a branch before
// its own answer is an earlier host's: the dialog shows the agent's device name and mode
// whichever answer comes first, and an unchanged OK sends nothing (never an empty name).
TEST_F(SerialDeviceConfigTest, TheAgentsSettingsWhicheverAnswerComesFirst) {
  // Both orders of the port list answer and the serial settings answer are run against the same
  // expectations.
  for (const bool portsFirst : {true, false}) {
    SCOPED_TRACE(portsFirst ? "port list first" : "serial settings first");
    FillAgent(0, {"ttyS0"}, 15, true);
    agent.MarkAllFresh();
    QPointer<CSerialDeviceConfig> d = new CSerialDeviceConfig(nullptr, "localhost");
    // The answers as the console's worker applies them to its image, one at a time.
    auto ports = [&] {
      {
        // The port list is replaced in the console's image, and then the dialog is told that
        // answer (4,11) arrived, just as the worker would do.
        auto lock = gScp.Lock();
        gScp.config.Ports().Clear();
        gScp.config.Ports().Add("/dev/ttyS0");
      }
      d->OnNewData(SCP_GET_OK, 4, 11, 0);
    };
    auto settings = [&] {
      {
        auto lock = gScp.Lock();
        gScp.config.SetCommMode(COMM_SERIAL_NORMAL);
        gScp.config.SetSerialDeviceName("/dev/ttyS1");
      }
      d->OnNewData(SCP_GET_OK, 4, 1, 0);
    };
    {
      // What another host's answers left.
      auto lock = gScp.Lock();
      // These are stale values: neither the NetBCM mode nor /dev/ttyUSB7 may appear in the dialog.
      gScp.config.SetCommMode(COMM_NETBCM_ADAPTER);
      gScp.config.SetSerialDeviceName("/dev/ttyUSB7");
      gScp.config.SetNoLoopbackTest(1);
    }
    d->OnNewData(SCP_GET_OK, 4, 13, 1);  // the loopback answer first: it says nothing of the mode
    // The mode is -1 until the mode's own answer is handled.
    EXPECT_EQ(d->FoundMode(), -1);
    if (portsFirst) {
      ports();
      // Once only the port list has come, the box stays empty rather than showing the stale
      // /dev/ttyUSB7.
      EXPECT_EQ(d->Control<QComboBox>(CSerialDeviceConfig::IDC_DEVICE_NAME)->currentText(), "");
      settings();
    } else {
      settings();
      ports();
    }
    EXPECT_EQ(d->FoundMode(), COMM_SERIAL_NORMAL);
    EXPECT_EQ(d->Control<QComboBox>(CSerialDeviceConfig::IDC_DEVICE_NAME)->currentText(), "/dev/ttyS1");
    EXPECT_TRUE(d->Control<QRadioButton>(CSerialDeviceConfig::IDC_LOCAL)->isChecked());
    QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_TRUE(link.PumpIdle());
    // No SET of any kind is sent, so an empty device name can never reach the agent.
    for (const auto& m : link.Sent()) EXPECT_NE(m.type, SCP_SET) << trem_harness::DescribeMessage(m);
    auto lock = agent.scp().Lock();
    EXPECT_EQ(agent.scp().config.GetSerialDeviceName().value_or(""), "/dev/ttyS1");
  }
}

// Listed ports are shown in order with /dev/ prepended, with ttyS2 coming before ttyS10. An empty
// list gives COM1 to COM4 without /dev/ for osType 2, and for osType 15 it gives nothing and a
// message.
TEST_F(SerialDeviceConfigTest, PortListAsTheAgentSendsItElseComPortsOnlyForWindowsHosts) {
  const struct {
    std::vector<std::string> ports;
    int osType;
    QStringList items;
    bool message;
  } kCases[] = {{{"COM7", "COM1", "COM3"}, 2, {"/dev/COM1", "/dev/COM3", "/dev/COM7"}, false},
                {{"ttyUSB0", "ttyS10", "ttyS2"}, 15, {"/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}, false},
                {{}, 2, {"COM1", "COM2", "COM3", "COM4"}, false},
                {{}, 15, {}, true}};
  for (const auto& c : kCases) {
    // The boxes are cleared so that each case's message check sees only its own boxes.
    boxes.Clear();
    FillAgent(0, c.ports, c.osType, true);
    QPointer<CSerialDeviceConfig> d = OpenIdle<CSerialDeviceConfig>(nullptr, "localhost");
    auto* combo = d->Control<QComboBox>(CSerialDeviceConfig::IDC_DEVICE_NAME);
    EXPECT_EQ(Items(combo), c.items);
    // The agent's device is shown even when the list does not contain it.
    EXPECT_EQ(combo->currentText(), "/dev/ttyS1");
    EXPECT_EQ(boxes.Saw("Unable to assemble list of available serial ports."), c.message);
    delete d.data();
  }
}

TEST_F(SerialDeviceConfigTest, SharingButtonsWarnOnEveryClickAndHideWithoutTheHardware) {
  FillAgent(0, {"ttyS0"}, 15, true);
  QPointer<CSerialDeviceConfig> d = OpenIdle<CSerialDeviceConfig>(nullptr, "localhost");
  // Clicking the button that is already checked still warns: two client clicks and one server
  // click make three boxes.
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(d->Control<QRadioButton>(CSerialDeviceConfig::IDC_CLIENT), Qt::LeftButton);
  }
  QTest::mouseClick(d->Control<QRadioButton>(CSerialDeviceConfig::IDC_SERVER), Qt::LeftButton);
  EXPECT_EQ(boxes.Count(), 3);
  EXPECT_TRUE(boxes.Saw("Additional hardware is required in\norder to implement this feature."));
  // The warning does not undo the click.
  EXPECT_TRUE(d->Control<QRadioButton>(CSerialDeviceConfig::IDC_SERVER)->isChecked());
  delete d.data();

  // Without function (2,2) the role buttons are hidden, yet OK keeps the role the agent had, mode
  // 2.
  FillAgent(2, {"ttyS0"}, 15, false);
  QPointer<CSerialDeviceConfig> hidden = OpenIdle<CSerialDeviceConfig>(nullptr, "localhost");
  for (int id :
       {CSerialDeviceConfig::IDC_LOCAL, CSerialDeviceConfig::IDC_SERVER, CSerialDeviceConfig::IDC_CLIENT}) {
    EXPECT_TRUE(hidden->Control<QRadioButton>(id)->isHidden()) << id;
  }
  Screenshot(hidden, "serial_device_config_no_sharing");
  QTest::mouseClick(hidden->Control<QPushButton>(IDOK), Qt::LeftButton);
  ASSERT_TRUE(link.PumpIdle());
  auto lock = agent.scp().Lock();
  EXPECT_EQ(agent.scp().config.GetCommMode(), 2);  // the role read from the configuration
}

TEST_F(SerialDeviceConfigTest, NotAvailableAnswersForPortsAndLoopbackReachTheDialog) {
  FillAgent(0, {}, 2, true);
  agent.ForceStatus(6);  // "Not Available"
  QPointer<CSerialDeviceConfig> d = new CSerialDeviceConfig(nullptr, "localhost");
  // The return value is not checked; the dialog only has to receive what the forced status allows.
  link.PumpIdle();
  // Only (4, 11) and (4, 13) reach the dialog; it keeps waiting for the rest.
  EXPECT_EQ(d->GetWaitCount(), 2);
  // The port answer carried no ports, so the box lists nothing.
  EXPECT_EQ(Items(d->Control<QComboBox>(CSerialDeviceConfig::IDC_DEVICE_NAME)).size(), 0);
}

}  // namespace
