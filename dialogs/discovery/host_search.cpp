#include "dialogs/discovery/host_search.h"

#include <QBasicTimer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimerEvent>
#include <cstring>
#include <string>
#include <vector>

#include "core/discovery/discover.h"
#include "core/network/net_client_list.h"
#include "dialogs/discovery/discovery_wait_dlg.h"
#include "dialogs/discovery/network_configuration.h"
#include "dialogs/frame/message_box.h"
#include "dialogs/frame/string_table.h"
#include "dialogs/frame/trem_globals.h"
#include "platform/name_resolver.h"

static const StringTableRegistrar kStrings{
    {3596, "Unable to search subnet "},
};

bool AgentSearchesIpx() {
  auto lock = gScp.Lock();
  return CNetworkConfiguration::SearchesIpx(gScp.upsInfo.GetSoftwareVersionSecond(),
                                            gScp.upsInfo.GetSoftwareVersionThird(), gScp.upsInfo.GetOsType());
}

HostSearchResult SearchHosts(QWidget* owner, KT_Discover& discover, KT_NetClientList& found, bool ipx) {
  discover.Initialize();
  if (!discover.IsOpen() && discover.OpenChannel(0) < 0) return HostSearchResult::NoChannel;
  ShowDiscoveryWait(owner);
  // An empty subnet list is searched, and from then on kept, as the broadcast address. Where
  // the kernel has no IPX the IPX queries go nowhere and the search is UDP alone.
  // The agents come with their addresses: a name server that answers slowly (or not at all)
  // costs this thread nothing; FillHostCombo puts the names in as they come.
  const bool sent = discover.SendDiscoveryRequest(0, 1, ipx ? 1 : 0) > 0;
  if (sent) {
    found.Clear();
    discover.CollectReplies(&found, 1, ipx ? 1 : 0, ReplyNames::kAddressOnly);
  }
  CloseDiscoveryWait();
  const std::vector<std::string> failed = discover.FailedSubnets();
  if (!failed.empty()) {
    QStringList names;
    for (const std::string& subnet : failed) names << QString::fromStdString(subnet);
    TremMessageBox(owner, LoadString(3596) + names.join(QStringLiteral(", ")), MB_OK | MB_ICONEXCLAMATION);
  }
  return sent ? HostSearchResult::Searched : HostSearchResult::NotSent;
}

QString HostEntryText(KT_Address& address) {
  return CNetworkConfiguration::ShownText(address);
}

QString HostOfEntryText(const QString& text) {
  const int at = text.indexOf(QLatin1String(CNetworkConfiguration::kRemoteServerSuffix));
  return at < 0 ? text : text.left(at);
}

namespace {

// Puts the names of the agents a search found in place of their addresses as the lookups
// answer, on helper threads of their own (platform::NameWithin); this thread only looks every
// kNamePollMs whether an answer is in, for at most kNameFollowMs. It lives as a child of the
// combo box that FillHostCombo filled, and a new fill replaces it.
class HostNameFollower : public QObject {
 public:
  static constexpr int kNamePollMs = 200;
  static constexpr int kNameFollowMs = 60000;
  static constexpr const char* kObjectName = "hostNameFollower";

  HostNameFollower(QComboBox* combo, KT_NetClientList& found) : QObject(combo), combo_(combo), found_(found) {
    setObjectName(QLatin1String(kObjectName));
    for (KT_NetClient& client : found.Clients()) {
      KT_Address& address = client.address;
      const char* stored = address.StoredHostName();
      const char* dotted = address.GetAddressString();
      // Only the hosts still named by their address.
      if (address.GetType() != ADDRESS_IP || stored == nullptr || dotted == nullptr ||
          std::strcmp(stored, dotted) != 0)
        continue;
      pending_.push_back(address.GetIpAddress());
    }
    since_.start();
    if (!pending_.empty()) {
      Poll();  // starts every lookup at once
      timer_.start(kNamePollMs, this);
    }
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != timer_.timerId()) return QObject::timerEvent(event);
    Poll();
  }

 private:
  void Poll() {
    // What the user typed into an editable box stays; a name only replaces its address.
    const QString shown = combo_->currentText();
    bool renamed = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
      std::string name;
      const platform::LookupAnswer answer = platform::NameWithin(*it, name, 0);
      if (answer == platform::LookupAnswer::kNoAnswerYet) {
        ++it;
        continue;
      }
      if (answer == platform::LookupAnswer::kFound) renamed = Rename(*it, name) || renamed;
      it = pending_.erase(it);
    }
    if (renamed) {
      combo_->model()->sort(0);
      if (combo_->isEditable() &&
          combo_->findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0 &&
          !renamed_from_.contains(shown))
        combo_->setEditText(shown);
    }
    if (pending_.empty() || since_.elapsed() >= kNameFollowMs) timer_.stop();
  }

  // The client of that address, and its entry in the combo box, get the name.
  bool Rename(uint32_t ip, const std::string& name) {
    for (KT_NetClient& client : found_.Clients()) {
      KT_Address& address = client.address;
      if (address.GetType() != ADDRESS_IP || address.GetIpAddress() != ip) continue;
      const QString before = HostEntryText(address);
      renamed_from_ << before;
      address.SetHostName(name.c_str());
      const int index = combo_->findText(before, Qt::MatchFixedString | Qt::MatchCaseSensitive);
      if (index >= 0) combo_->setItemText(index, HostEntryText(address));
      return true;
    }
    return false;
  }

  QComboBox* combo_;
  KT_NetClientList& found_;
  std::vector<uint32_t> pending_;
  QStringList renamed_from_;
  QBasicTimer timer_;
  QElapsedTimer since_;
};

}  // namespace

void FillHostCombo(QComboBox* combo, KT_NetClientList& found) {
  const QString typed = combo->isEditable() ? combo->currentText() : QString();
  // The names of the previous search's hosts are no longer wanted.
  delete combo->findChild<QObject*>(QLatin1String(HostNameFollower::kObjectName), Qt::FindDirectChildrenOnly);
  combo->clear();
  for (KT_NetClient& client : found.Clients()) combo->addItem(HostEntryText(client.address));
  combo->model()->sort(0);
  if (combo->isEditable()) combo->setEditText(typed);
  new HostNameFollower(combo, found);
}
