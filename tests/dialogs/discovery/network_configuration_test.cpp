// The network-client dialog in a network of the test's own, with a stand-in agent that
// answers the discovery search and the in-process agent behind the console's requests.
#include "dialogs/discovery/network_configuration.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/discovery/discoverc.h"
#include "dialogs/discovery/discovery_wait_dlg.h"
#include "dialogs/discovery/subnet_file.h"
#include "dialogs/frame/trem_globals.h"
#include "tests/dialogs/discovery/discovery_fixture.h"
#include "tests/dialogs/discovery/udp_responder.h"
#include "tests/support/held_resolver.h"

namespace {

// Each test starts with empty scheduled-shutdown client lists on both the in-process agent and the
// console's gScp. Each lock is scoped, so it is released before the next one is taken and before
// MarkAllFresh runs.
class NetworkConfigurationTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    {
      auto lock = agent.scp().Lock();
      agent.scp().config.ScheduledShutdownClients().Clear();
    }
    {
      auto lock = gScp.Lock();
      gScp.config.ScheduledShutdownClients().Clear();
      gScp.upsInfo.SetOsType(15);
    }
    agent.MarkAllFresh();
  }
  // Returns the row's three columns, or an empty list when the row is missing, so a wrong count
  // fails as a comparison instead of a null dereference.
  static QStringList Row(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (item == nullptr) return {};
    return {item->text(0), item->text(1), item->text(2)};
  }
};

// Worked values: a delay of 0, 1 or 2 gives a warning of 0, 5 and 0xFFFF give 3, 120 gives 118,
// and 300 is held at 254. For the client shutdown, 0 and 1 give 0, 5 gives 4, 10 gives 9, and 11
// and 255 give 10.
TEST_F(NetworkConfigurationTest, DefaultsIpxChoiceAndShownText) {
  for (auto [delay, warning] : std::vector<std::pair<uint16_t, int>>{
           {0, 0}, {1, 0}, {2, 0}, {5, 3}, {0xFFFF, 3}, {120, 118}, {300, 254}}) {
    EXPECT_EQ(CNetworkConfiguration::WarningDefault(delay), warning) << delay;
  }
  for (auto [minutes, shutdown] :
       std::vector<std::pair<uint8_t, int>>{{0, 0}, {1, 0}, {5, 4}, {10, 9}, {11, 10}, {255, 10}}) {
    EXPECT_EQ(CNetworkConfiguration::ClientShutdownDefault(minutes), shutdown) << int(minutes);
  }
  struct Ipx {
    int second, third, os;
    bool ipx;
  };
  // IPX is searched for 0.37 but not 0.36, and for 1.0 with os 255. For 2.1 it depends on the os:
  // 8 and 16 search, 15 and 4 do not.
  for (const Ipx& c : {Ipx{0, 36, 3, false}, Ipx{0, 37, 3, true}, Ipx{1, 0, 255, true}, Ipx{2, 1, 15, false},
                       Ipx{2, 1, 4, false}, Ipx{2, 1, 8, true}, Ipx{2, 1, 16, true}}) {
    EXPECT_EQ(CNetworkConfiguration::SearchesIpx(c.second, c.third, c.os), c.ipx)
        << c.second << "." << c.third << " os " << c.os;
  }
  KT_Address ipx(ADDRESS_IPX);
  ipx.SetHostName("NWSERVER");
  EXPECT_EQ(CNetworkConfiguration::ShownText(ipx), "NWSERVER - (Remote Server)");
}

// ShowDiscoveryWait makes one wait window, parented to the owner and published in
// pDiscoveryWaitDlg. CloseDiscoveryWait clears the pointer at once, while the window itself goes
// through a deferred delete.
TEST_F(NetworkConfigurationTest, OneWaitWindowShownAndClosed) {
  QDialog owner;
  CDiscoveryWaitDlg* wait = ShowDiscoveryWait(&owner);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(pDiscoveryWaitDlg.data(), wait);
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(wait->windowTitle(), "Discovery Process");
  EXPECT_EQ(wait->parentWidget(), &owner);
  EXPECT_EQ(ShowDiscoveryWait(&owner), wait);  // a shown one is brought to the front
  Screenshot(wait, "discovery_wait");
  QPointer<CDiscoveryWaitDlg> watched = wait;
  CloseDiscoveryWait();
  EXPECT_TRUE(pDiscoveryWaitDlg.isNull());
  QApplication::processEvents();
  // The posted DeferredDelete is delivered explicitly, so the QPointer can be checked for null
  // right away.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
}

TEST_F(NetworkConfigurationTest, SearchAddDeleteAndOk) {
  if (!Network()) GTEST_SKIP() << "needs a network of its own";
  UdpResponder responder;
  ASSERT_TRUE(responder.Start());
  std::atomic<bool> waitShown{false};
  // The callback samples the wait window when a search request arrives, which proves the search
  // ran while the window was visible; `waitShown` is atomic because the responder calls it.
  responder.OnRequest([&] {
    CDiscoveryWaitDlg* wait = pDiscoveryWaitDlg.data();
    waitShown = wait != nullptr && wait->isVisible();
  });

  // The constructor searches before it returns, so the responder has already counted a request on
  // the next line.
  QPointer<CNetworkConfiguration> d = new CNetworkConfiguration(nullptr, "localhost");
  // No "cfsubnet.dat": the search covered the broadcast address, with the wait window open.
  EXPECT_GE(responder.Requests(), 1);
  EXPECT_TRUE(waitShown);
  QApplication::processEvents();
  EXPECT_TRUE(pDiscoveryWaitDlg.isNull());
  auto* combo = d->Control<QComboBox>(IDC_NC_CLIENT);
  ASSERT_EQ(combo->count(), 1);
  // The agent by its address at once, by its name once the lookup has it.
  ASSERT_TRUE(link.PumpUntil([&] { return combo->itemText(0) == "localhost"; }))
      << combo->itemText(0).toStdString();
  ASSERT_TRUE(link.PumpUntil([&] { return !d->IsBusy(); }));
  EXPECT_EQ(d->windowTitle(), "Configure Network Client (localhost)");
  EXPECT_EQ(d->Control<QLineEdit>(IDC_NC_WARNING)->text(), "3");
  EXPECT_EQ(d->Control<QLineEdit>(IDC_NC_CLIENT_SHUTDOWN)->text(), "10");
  // Shutdown 10 agrees with ClientShutdownDefault(255) = 10 from the table above.
  EXPECT_EQ(d->MinutesToShutdown(), 255);

  struct Case {
    const char* password;
    const char* warning;
    const char* message;  // empty: added
  };
  // In order: no password; a warning above the server's shutdown time; a warning that is not a
  // number; a valid add; and the same client again, refused as a duplicate.
  const std::vector<Case> cases = {
      {"", "3", "Need Network Address and Password"},
      {"pw", "255",
       "Notification warning time or client shutdown time is\ngreater than server scheduled shutdown time."},
      {"pw", "x", "Invalid data"},
      {"pw", "3", ""},
      {"pw", "4", "An entry already exist in list for localhost"},
  };
  auto* list = d->Control<QTreeWidget>(IDC_NC_LIST);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    boxes.Clear();
    d->Control<QLineEdit>(IDC_NC_PASSWORD)->setText(c.password);
    d->Control<QLineEdit>(IDC_NC_WARNING)->setText(c.warning);
    d->Control<QLineEdit>(IDC_NC_CLIENT_SHUTDOWN)->setText("10");
    QTest::mouseClick(d->Control<QPushButton>(IDC_NC_ADD), Qt::LeftButton);
    if (*c.message == '\0') {
      EXPECT_EQ(boxes.Count(), 0);
    } else {
      ASSERT_EQ(boxes.Count(), 1);
      EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    }
    // Compares addresses: the three cases before cases[3] leave the list empty, and from the valid
    // add on it holds one row.
    EXPECT_EQ(list->topLevelItemCount(), 1 - (&c < &cases[3] ? 1 : 0));
  }
  EXPECT_EQ(Row(list, 0), (QStringList{"localhost", "3", "10"}));
  Screenshot(d, "network_configuration");

  // Delete: nothing selected, then the row.
  boxes.Clear();
  // Delete with nothing selected only shows the box; once the row is selected, Delete removes it
  // from both the list and gScp's clients.
  QTest::mouseClick(d->Control<QPushButton>(IDC_NC_DELETE), Qt::LeftButton);
  EXPECT_TRUE(boxes.Saw("Please select at least one item"));
  list->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(d->Control<QPushButton>(IDC_NC_DELETE), Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  {
    auto lock = gScp.Lock();
    EXPECT_EQ(gScp.config.ScheduledShutdownClients().Count(), 0);
  }
  // Adds the client back, so OK has one client to send.
  d->Control<QLineEdit>(IDC_NC_PASSWORD)->setText("pw");
  d->Control<QLineEdit>(IDC_NC_WARNING)->setText("3");
  QTest::mouseClick(d->Control<QPushButton>(IDC_NC_ADD), Qt::LeftButton);

  // "Discover" ... OK: the dialog searches again.
  const int searches = d->SearchCount();
  {
    // CDiscoverc's owner is the dialog, seen through SubnetListOwner; its OK makes the dialog
    // search once more, and the count is checked after events run.
    CDiscoverc discover(d);
    EXPECT_EQ(discover.Owner(), static_cast<SubnetListOwner*>(d.data()));
    QTest::mouseClick(discover.Control<QPushButton>(IDOK), Qt::LeftButton);
  }
  QApplication::processEvents();
  EXPECT_EQ(d->SearchCount(), searches + 1);

  // Cleared first, so the single SET to branch 10 that follows comes from OK alone.
  agent.ClearReceived();
  QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
  ASSERT_TRUE(link.PumpIdle());
  EXPECT_TRUE(d.isNull());
  ASSERT_EQ(agent.Received().size(), 1u);
  EXPECT_EQ(agent.Received()[0].type, SCP_SET);
  EXPECT_EQ(agent.Received()[0].key.at(1), 10);
  {
    auto lock = agent.scp().Lock();
    auto& clients = agent.scp().config.ScheduledShutdownClients().Clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients.front().password.value_or(""), "pw");
    EXPECT_EQ(clients.front().warn_delay, 3);
    EXPECT_EQ(clients.front().time_shut_delay, 10);
  }
  // No subnet file existed, so after OK it holds the broadcast address that was searched.
  EXPECT_EQ(testing_support::ReadFileText(kSubnetFileName), "255.255.255.255\n");
}

// A name server that does not answer: eight agents answer the search, their names are held.
// The search does not wait for the names: the agents are listed by their addresses, the dialog
// fills (its reply counts) with no box, and the names replace the addresses as they come; a
// client is then added by its name.
TEST_F(NetworkConfigurationTest, SlowNamesDoNotHoldTheSearchOrTheDialog) {
  if (!Network()) GTEST_SKIP() << "needs a network of its own";
  constexpr int kAgents = 8;
  std::vector<std::unique_ptr<UdpResponder>> responders;
  std::map<uint32_t, std::string> names;
  std::string subnets;
  for (int i = 0; i < kAgents; ++i) {
    const uint32_t ip = htonl(0x7F000000 + 11 + i);
    responders.push_back(std::make_unique<UdpResponder>());
    ASSERT_TRUE(responders.back()->Start(ip));
    names[ip] = "agent-" + std::to_string(11 + i) + ".test";
    subnets += "127.0.0." + std::to_string(11 + i) + "\n";
  }
  {
    std::ofstream file(kSubnetFileName);
    file << subnets;
  }
  // The name added at the end must resolve: the held name answers once released.
  testing_support::HeldResolver resolver("agent-14.test", 20000);
  resolver.HoldNamesOf(names);

  QPointer<CNetworkConfiguration> d = new CNetworkConfiguration(nullptr, "localhost");
  auto* combo = d->Control<QComboBox>(IDC_NC_CLIENT);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  // Read at once after construction: the agents are shown by address, in the file's order.
  EXPECT_EQ(shown, (QStringList{"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15",
                                "127.0.0.16", "127.0.0.17", "127.0.0.18"}));
  // Every name is asked for, none has come yet, and the dialog is filled without a box.
  ASSERT_TRUE(link.PumpUntil([&] { return resolver.NameCalls() == kAgents; }));
  // Also stops if the dialog has closed, so the next assertion reports that instead of the wait
  // timing out.
  ASSERT_TRUE(link.PumpUntil([&] { return d.isNull() || !d->IsBusy(); }));
  ASSERT_FALSE(d.isNull());
  EXPECT_EQ(boxes.Count(), 0) << (boxes.Count() > 0 ? boxes.Boxes()[0].text.toStdString() : "");
  EXPECT_EQ(combo->itemText(0), "127.0.0.11");

  resolver.Release();
  // The last entry is named last, so the test waits for it before checking every row.
  ASSERT_TRUE(link.PumpUntil([&] { return combo->itemText(kAgents - 1) == "agent-18.test"; }))
      << combo->itemText(kAgents - 1).toStdString();
  shown.clear();
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  EXPECT_EQ(shown, (QStringList{"agent-11.test", "agent-12.test", "agent-13.test", "agent-14.test",
                                "agent-15.test", "agent-16.test", "agent-17.test", "agent-18.test"}));
  EXPECT_EQ(resolver.NameCalls(), kAgents);  // each asked once

  combo->setCurrentIndex(combo->findText("agent-14.test"));
  d->Control<QLineEdit>(IDC_NC_PASSWORD)->setText("pw");
  QTest::mouseClick(d->Control<QPushButton>(IDC_NC_ADD), Qt::LeftButton);
  EXPECT_EQ(boxes.Count(), 0);
  EXPECT_EQ(Row(d->Control<QTreeWidget>(IDC_NC_LIST), 0), (QStringList{"agent-14.test", "3", "10"}));
  {
    auto lock = gScp.Lock();
    // gScp's client list is read under its lock, as elsewhere.
    KT_NetClient* added = gScp.config.ScheduledShutdownClients().FindByName("agent-14.test");
    EXPECT_NE(added, nullptr);
  }
  Screenshot(d, "network_configuration_names");
  // Closing alone does not make the QPointer null, so the dialog is also deleted outright.
  d->close();
  delete d.data();
}

}  // namespace
