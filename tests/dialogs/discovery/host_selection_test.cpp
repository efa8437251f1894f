// Host selection through the IPX socket seam (scripted service answers), and by UDP where IPX
// cannot be opened; CHostSelect's broadcast search. Searches stay in the test's own network.
#include "dialogs/discovery/host_selection.h"

#include <poll.h>
#include <sys/socket.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <thread>

#include "dialogs/discovery/client_discovery.h"
#include "dialogs/discovery/discoverc.h"
#include "dialogs/discovery/discovery_wait_dlg.h"
#include "dialogs/discovery/host_select.h"
#include "dialogs/frame/dialog_registry.h"
#include "dialogs/frame/host_control.h"
#include "dialogs/frame/trem_globals.h"
#include "tests/core/net_fakes.h"
#include "tests/dialogs/discovery/discovery_fixture.h"
#include "tests/dialogs/discovery/ipx_search.h"
#include "tests/dialogs/discovery/udp_responder.h"

namespace {

// Routes IPX socket calls through the fake `ipx`, so the SAP answers queued on it are all the
// dialog receives and `ipx.sent` records each query with its flags; UDP searches go to a
// UdpResponder in the test's own network.
class HostSelectionTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    // The fake becomes the default ops before gDiscover's IPX channel is closed and its own ops
    // cleared, so the next time the channel opens it starts fresh and no ops from an earlier test
    // are left set on it.
    KT_IPX::SetDefaultSocketOps(&ipx);
    gDiscover.IpxChannel().Close();
    gDiscover.IpxChannel().SetSocketOps(nullptr);
    // A 10 ms tick lets a search end well inside the 10 s bound of Run; TearDown puts back 1000.
    CHostSelection::SetTickMs(10);
  }
  // Reverses SetUp: the channel is closed before the default ops are removed, so it is not left
  // open on a fake that is about to go away.
  void TearDown() override {
    gDiscover.IpxChannel().Close();
    KT_IPX::SetDefaultSocketOps(nullptr);
    gDiscover.IpxChannel().SetSocketOps(nullptr);
    CHostSelection::SetTickMs(1000);
    DiscoveryTest::TearDown();
  }
  // Runs the dialog modally; `act` runs once the search is over (bounded: Cancel after 10 s).
  int Run(CHostSelection& dlg, const std::function<void()>& act) {
    // The poll timer fires inside the modal loop. `acted` makes `act` run at most once, and only
    // when the search is done and the dialog is visible, so any clicks land on a shown window.
    QTimer poll;
    bool acted = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!acted && dlg.SearchDone() && dlg.isVisible()) {
        acted = true;
        if (act) act();
      }
    });
    poll.start(10);
    // Bounds the run. After 10 s the dialog is rejected through QDialog's reject, so a search that
    // never finishes returns Rejected instead of hanging the test.
    QTimer::singleShot(10000, &dlg, [&] { static_cast<QDialog&>(dlg).reject(); });
    return dlg.DoModal();
  }
  // Reads gHosts under a KT_HostControl reader, in iteration order. A host with no stored name
  // gives an empty string, so the vector always has one entry per host.
  static std::vector<std::string> HostNames() {
    std::vector<std::string> names;
    KT_HostControl reader(0);
    gHosts.ResetIterator();
    while (HostEntry* h = gHosts.GetNextHost()) {
      const char* n = h->Address().StoredHostName();
      names.push_back(n ? n : "");
    }
    return names;
  }

  net_fakes::FakeIpxOps ipx;
};

// The nearest answer names SERVER-A and Server-B. The preset "server-b" matches Server-B despite
// the case, so the dialog accepts without ever being shown, no box appears, and gHosts ends up
// holding that one IPX host.
TEST_F(HostSelectionTest, PresetAnsweringInOtherCaseEndsUnseenWithThatHostOnly) {
  ipx.Queue(Sap(kSapNearestResponse, {{kSapServerType, "SERVER-A", 1}, {kSapServerType, "Server-B", 2}}));
  CHostSelection dlg;
  dlg.SetHost("server-b");
  EXPECT_EQ(Run(dlg, nullptr), QDialog::Accepted);
  EXPECT_TRUE(dlg.Found());
  EXPECT_TRUE(dlg.OutOfSight());
  EXPECT_FALSE(dlg.UsesUdp());
  // The nearest query, then the general one, for the agents' server type, not routed.
  ASSERT_EQ(ipx.sent.size(), 2u);
  EXPECT_EQ(ipx.sent[0].bytes, (std::vector<uint8_t>{0x00, 0x03, 0x08, 0x5E}));
  EXPECT_EQ(ipx.sent[1].bytes, (std::vector<uint8_t>{0x00, 0x01, 0x08, 0x5E}));
  // MSG_DONTROUTE keeps the first query on the local segment.
  EXPECT_EQ(ipx.sent[0].flags & MSG_DONTROUTE, MSG_DONTROUTE);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Server-B"});
  KT_HostControl reader(0);
  HostEntry* host = gHosts.GetHostByIndex(1);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Address().GetType(), ADDRESS_IPX);
  // The last node byte is the 2 queued with Server-B, which shows that the stored host is the one
  // that answered and not SERVER-A, which was queued with 1.
  EXPECT_EQ(host->Address().Node()[5], 2);
  EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(HostSelectionTest, ListsEachServerOnceAndOnlyOkChangesTheHostTable) {
  struct Case {
    const char* name;
    const char* preset;
    std::vector<std::vector<uint8_t>> answers;
    QStringList rows;
    bool ok;                         // OK (else Cancel) once the search is over
    std::vector<std::string> hosts;  // gHosts afterwards
    bool notFound;
  };
  // First case: a server answering twice is listed once, and a server of another type (0x0004) is
  // ignored. Second case: a silent preset while others answer shows the list, the not-found box
  // appears, and Cancel keeps localhost. Third case: nobody answers, and the dialog gives up with
  // the box while OK still leaves only localhost.
  const std::vector<Case> cases = {
      {"twice the same server, other types ignored",
       "",
       {Sap(kSapGeneralResponse, {{kSapServerType, "ALPHA", 1}, {0x0004, "FILESRV", 9}}),
        Sap(kSapGeneralResponse, {{kSapServerType, "ALPHA", 1}})},
       {"ALPHA"},
       true,
       {"ALPHA"},
       false},
      {"silent preset while others answer",
       "GONE",
       {Sap(kSapNearestResponse, {{kSapServerType, "ALPHA", 1}, {kSapServerType, "BETA", 2}})},
       {"ALPHA", "BETA"},
       false,
       {"localhost"},
       true},
      {"silent preset, nobody answers: gives up", "GONE", {}, {}, true, {"localhost"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no boxes and a closed channel, so it opens a fresh channel and reads
    // only the answers it queued itself.
    boxes.Clear();
    gDiscover.IpxChannel().Close();
    for (const auto& a : c.answers) ipx.Queue(a);
    CHostSelection dlg;
    dlg.SetHost(c.preset);
    QStringList rows;
    bool row0Selected = false;
    // Collects the rows, records whether row 0 was preselected, takes a screenshot only in the
    // first case (the name starting with 't'), then clicks OK or Cancel as the case says.
    const int result = Run(dlg, [&] {
      for (int i = 0; i < dlg.RowCount(); ++i) rows << dlg.RowText(i);
      row0Selected = dlg.RowCount() > 0 && dlg.List()->topLevelItem(0)->isSelected();
      if (c.name[0] == 't') Screenshot(&dlg, "host_selection");
      QTest::mouseClick(dlg.findChild<QPushButton*>(ControlName(c.ok ? IDOK : IDCANCEL)), Qt::LeftButton);
    });
    EXPECT_EQ(result, c.ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(rows, c.rows);
    // The first row is preselected exactly when there are rows.
    EXPECT_EQ(row0Selected, !c.rows.isEmpty());
    EXPECT_EQ(boxes.Saw(QStringLiteral("Remote Server NOT found: GONE  Please select an active server.")),
              c.notFound);
    EXPECT_EQ(HostNames(), c.hosts);
    if (!c.rows.isEmpty()) {
      // Network and socket as stored, read little-endian; the node byte by byte.
      EXPECT_EQ(dlg.RowAddressText(0), "10a0000,0112233441,451");
    }
    // Drops any unread datagrams and resets the host table to localhost, so the next case does not
    // see this case's leftovers.
    ipx.incoming.clear();
    trem_harness::ResetToLocalHost();
  }
}

// The IPX socket fails, and gDiscover is bound to an address outside the machine, so no channel
// can open. The dialog is still shown, Cancel rejects it, the not-found box appears, and the host
// table is unchanged.
TEST_F(HostSelectionTest, NoChannelAtAllGivesUpAtOnce) {
  ipx.fail_socket = true;
  gDiscover.Close();
  ASSERT_EQ(gDiscover.SetBindAddress("192.0.2.1"), 1);  // not an address of this machine
  CHostSelection dlg;
  dlg.SetHost("ANY");
  bool shown = false;
  const int result = Run(dlg, [&] {
    shown = !dlg.OutOfSight();
    QTest::mouseClick(dlg.findChild<QPushButton*>(ControlName(IDCANCEL)), Qt::LeftButton);
  });
  // Puts the default bind back before the checks, so later tests do not inherit the foreign
  // address.
  gDiscover.SetBindAddress(nullptr);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(boxes.Saw("Remote Server NOT found: ANY"));
  EXPECT_EQ(HostNames(), std::vector<std::string>{"localhost"});
}

// With IPX failing, the dialog searches by UDP. The worker thread plays a console's communication
// worker draining gDiscover's socket, so `taken == 0` shows the responder's answers reached the
// dialog on a socket of its own.
TEST_F(HostSelectionTest, WithoutIpxTheAgentsFoundByUdpAreListed) {
  if (!Network()) GTEST_SKIP() << "needs a network of its own";
  ipx.fail_socket = true;
  UdpResponder responder;
  ASSERT_TRUE(responder.Start());
  // A console's communication worker reads gDiscover's channel meanwhile and drops what
  // unknown hosts send there: the dialog's answers do not go there.
  gDiscover.Initialize();
  ASSERT_GE(gDiscover.OpenChannel(0), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread worker([&] {
    // 1200 polls of 50 ms bound the worker to 60 s; `stop` ends it sooner.
    for (int i = 0; i < 1200 && !stop; ++i) {  // 60 s at most
      pollfd p{gDiscover.GetSocket(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[1500];
      if (::recv(gDiscover.GetSocket(), buffer, sizeof buffer, 0) > 0) ++taken;
    }
  });
  CHostSelection dlg;
  QStringList rows;
  const int result = Run(dlg, [&] {
    for (int i = 0; i < dlg.RowCount(); ++i) rows << dlg.RowText(i);
    dlg.List()->setCurrentItem(dlg.List()->topLevelItem(0));
    QTest::mouseClick(dlg.findChild<QPushButton*>(ControlName(IDOK)), Qt::LeftButton);
  });
  // The worker is stopped and joined before gDiscover closes, so it never polls a socket that is
  // already closed.
  stop = true;
  worker.join();
  gDiscover.Close();
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(dlg.UsesUdp());
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(rows, QStringList{"localhost"});
  KT_HostControl reader(0);
  ASSERT_EQ(gHosts.GetHostCount(), 1);
  HostEntry* host = gHosts.GetHostByIndex(1);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Address().GetType(), ADDRESS_IP);
  EXPECT_EQ(host->Address().GetIpAddress(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(host->Address().GetPort(), htons(7010));
}

// Constructing CHostSelect runs its broadcast search, so its list is already filled when the
// constructor returns; the selection is read back after OK.
TEST_F(HostSelectionTest, HostSelectListsTheHostsThatAnswered) {
  if (!Network()) GTEST_SKIP() << "needs a network of its own";
  ipx.fail_socket = true;
  UdpResponder responder;
  ASSERT_TRUE(responder.Start());
  QPointer<CHostSelect> d = new CHostSelect(nullptr);
  EXPECT_EQ(d->windowTitle(), "Select Hosts:");
  auto* list = d->Control<QListWidget>(IDC_HOST_SELECT_LIST);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "localhost");
  Screenshot(d, "host_select");
  list->item(0)->setSelected(true);
  list->setCurrentRow(0);
  QTest::mouseClick(d->Control<QPushButton>(IDOK), Qt::LeftButton);
  EXPECT_EQ(d->SelectedText(), "localhost");
  EXPECT_EQ(d->SelectedHosts(), QStringList{"localhost"});
}

// The three plain dialogs open by name as trem_show opens them: shown without a modal loop,
// named in their pointers; the host selection searches and lists what answered.
TEST_F(HostSelectionTest, PlainDialogsOpenByName) {
  // Every dialog is opened with the UdpResponder running, so the host selection's UDP search has
  // exactly one host to list.
  if (!Network()) GTEST_SKIP() << "needs a network of its own";
  ipx.fail_socket = true;
  UdpResponder responder;
  ASSERT_TRUE(responder.Start());
  struct Case {
    const char* name;
    const char* title;
    std::function<QDialog*()> pointer;
  };
  // `pointer` returns the global that the dialog sets to itself while it lives. CDiscoverc has no
  // such global, so both pointer checks are skipped for it.
  const Case cases[] = {
      {"CHostSelection", "Host Selection", [] { return pHostSelection; }},
      {"CDiscoverc", "Discover", nullptr},  // it has no pointer
      {"CDiscoveryWaitDlg", "Discovery Process", [] { return pDiscoveryWaitDlg.data(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RegisteredDialogs().contains(c.name));
    // Opens the dialog by its registered name with no parent and the host "server-1", as trem_show
    // opens it.
    QPointer<QDialog> d = OpenRegisteredDialog(c.name, nullptr, "server-1");
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), c.title);
    if (c.pointer) {
      EXPECT_EQ(c.pointer(), d.data());
    }
    // Only the host selection searches, so only for it does the test wait (up to 10 s) and check
    // the listed rows.
    if (auto* hosts = qobject_cast<CHostSelection*>(d.data())) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return hosts->SearchDone(); }, 10000));
      EXPECT_EQ(hosts->RowCount(), 1);
      EXPECT_EQ(hosts->RowText(0), "localhost");
    }
    // Deletes the dialog directly; the global pointer must then read null.
    delete d.data();
    if (c.pointer) {
      EXPECT_EQ(c.pointer(), nullptr);
    }
  }
}

}  // namespace
