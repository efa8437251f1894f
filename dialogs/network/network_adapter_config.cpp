/*
 * A dialog that sets how the agent reaches its UPS through a network adapter: the host name, then
 * either two SNMP communities or a NetBCM password, and, for agents whose software version is 1,
 * the polling interval and time-out. OnInitDialog asks the agent for configuration branch 7, and
 * for the UPS information or timing as the version requires. Replies come in through OnNewData,
 * which passes them to OnConfigBlock and UpdateData(false). Verify Adapter (OnTestHostname) runs
 * background jobs through exchange_: NetBCM first, then SNMP with up to three get communities.
 * Each answer reveals more controls and moves on to OnButtonVerify, which checks the credentials
 * and sets verified_. OnOK sends the changed timing through OnButtonUpdate, writes the adapter
 * name and credentials into gScp.config under its lock, and sends branches 1 and 7.
 */
#include "dialogs/network/network_adapter_config.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "core/adapters/adapter_name.h"
#include "core/adapters/netbcm.h"
#include "core/adapters/snmp.h"
#include "core/scp/set_ranges.h"
#include "dialogs/frame/dialog_registry.h"
#include "dialogs/frame/message_box.h"
#include "dialogs/frame/string_table.h"
#include "dialogs/frame/trem_globals.h"
#include "dialogs/network/spin_field.h"

// Bound in Construct and cleared there again when the dialog refuses to open, so it never points
// to a dialog that has no window.
DialogPointer<CNetworkAdapterConfig> pNetworkAdapterConfig{DialogSlot::NetworkAdapterConfig};
// Set by each OnTestHostname. A value of 2 sends verification straight to SNMP and skips NetBCM;
// otherwise it is 0.
int gnAdapterVerificationMode = 0;

TREM_REGISTER_DIALOG(CNetworkAdapterConfig);

namespace {
// String table ids passed to LoadString for the caption, the default community and password texts,
// and the message boxes.
enum : int {
  kCaption = 1691,
  kMarble = 3211,
  kHarvest = 3212,
  kCantTalk = 3225,
  kNotVerifiedSave = 3226,
  kSnmpNoUps = 3227,
  kPasswordCorrect = 3228,
  kUpsNotUp = 3229,
  kPasswordIncorrect = 3230,
  kOrInvalidHost = 3231,
  kTryDefaults = 3232,
  kNoMib = 3233,
  kDefaultPassword = 3234,
  kNoHost = 3235,
  kBadGet = 3236,
  kBadSet = 3237,
  kBadPassword = 3238,
  kOnBattery = 3239,
  kStateUnknown = 3240,
  kNoUps = 3245,
  kNetware = 3246,
  kNotResponding = 3248,
  kTimeoutNotGreater = 3709,
};
// What the agent takes (the table of ranges it holds every SET to).
constexpr int kMinPolling = static_cast<int>(set_range::kPollingInterval.min);
constexpr int kMaxPolling = static_cast<int>(set_range::kPollingInterval.max);
constexpr int kMinTimeout = static_cast<int>(set_range::kCommTimeout.min);
constexpr int kMaxTimeout = static_cast<int>(set_range::kCommTimeout.max);
// Shown until the agent's timing reply arrives. OnConfigBlock also uses them when the agent
// reports 0 for a value.
constexpr int kDefaultPolling = 3;
constexpr int kDefaultTimeout = 120;
// The agent's software version (its second number) that has the timing values, and the value
// of a version not known yet.
constexpr int kTimingMajor = 1;
constexpr int kMajorUnknown = 255;
// How often the dialog asks for the agent's UPS information before it gives up the timing.
constexpr int kMaxVersionAsks = 3;
// The UPS states after which an adapter may be chosen: 'P' (all well) and '0'.
constexpr int kUpsStateUp = 0x50;
constexpr int kUpsStateZero = 0x30;
// CheckNetBcmPassword's own answer for a UPS on battery (no check sent).
constexpr int kCheckOnBattery = -4;

// The length of one NetBCM "second" in milliseconds, loaded by every job that VerifyViaNetBcm and
// CheckNetBcmPassword start. It is atomic so that a store from SetNetBcmSecondLength cannot race
// with a job's load. 1000 is a real second.
std::atomic<int> g_netbcm_second_ms{1000};

// An empty optional gives a null QString. Its isEmpty() is true, so OnConfigBlock falls back to
// the default texts.
QString Text(const std::optional<std::string>& s) {
  return s ? QString::fromStdString(*s) : QString();
}

std::string Std(const QString& s) {
  return s.toStdString();
}
}  // namespace

// Zero and negative lengths become 1 ms, so a driver never gets a non-positive second. For
// example, -5 is stored as 1.
void CNetworkAdapterConfig::SetNetBcmSecondLength(int ms) {
  g_netbcm_second_ms.store(ms > 0 ? ms : 1);
}

CNetworkAdapterConfig::CNetworkAdapterConfig(QWidget* parent, const QString& hostName)
    : KTDialog(IDD_NETWORK_ADAPTER_CONFIG, parent, hostName), exchange_(this) {
  Construct();
}

CNetworkAdapterConfig::CNetworkAdapterConfig(QWidget* parent, const QString& selectionLabel,
                                             const QString& hostName, const QStringList& hostNames)
    : KTDialog(IDD_NETWORK_ADAPTER_CONFIG, parent, selectionLabel, hostName, hostNames), exchange_(this) {
  Construct();
}

CNetworkAdapterConfig::~CNetworkAdapterConfig() = default;

// Shared by both constructors. Without SNMP or TCP/IP support no adapter can be reached, so the
// dialog shows a message and removes itself before any control is built or Create runs.
void CNetworkAdapterConfig::Construct() {
  BindDialogPointer(pNetworkAdapterConfig);
  if (!gScp.HasSnmpSupport() && !gScp.HasTcpIpSupport()) {
    TremMessageBox(nullptr, LoadString(kCantTalk), MB_OK | MB_ICONEXCLAMATION);
    // No window: the dialog goes away and nothing points to it.
    refused_ = true;
    // ClearIf leaves the pointer alone if it already names another dialog. deleteLater defers
    // deletion to the event loop, so the constructor and its caller still hold a live object.
    pNetworkAdapterConfig.ClearIf(this);
    deleteLater();
    return;
  }
  BuildControls();
  Create(IDD_NETWORK_ADAPTER_CONFIG);
}

// Each control gets ControlName(id) as its object name, so that Control(id) and ShowControls can
// find it by its id later.
void CNetworkAdapterConfig::BuildControls() {
  setWindowTitle(LoadString(kCaption));
  auto* layout = new QVBoxLayout(this);

  auto label = [this](int id, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(ControlName(id));
    return l;
  };
  auto edit = [this](int id, bool password) {
    auto* e = new QLineEdit(this);
    e->setObjectName(ControlName(id));
    if (password) e->setEchoMode(QLineEdit::Password);
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 28);
    return e;
  };

  auto* adapterGroup = new QGroupBox(QStringLiteral("Configure An Adapter"), this);
  adapterGroup->setObjectName(ControlName(IDC_NA_GROUP));
  auto* grid = new QGridLayout(adapterGroup);
  host_edit_ = edit(IDC_NA_HOST, false);
  get_edit_ = edit(IDC_NA_GET, true);
  // The limit of 15 matches the upper bound that ValidateData checks for each community, and the
  // limit of 6 matches the exact length required for the NetBCM password. Note that ValidateData
  // counts UTF-8 bytes, not characters.
  get_edit_->setMaxLength(15);
  set_edit_ = edit(IDC_NA_SET, true);
  set_edit_->setMaxLength(15);
  password_edit_ = edit(IDC_NA_PASSWORD, true);
  password_edit_->setMaxLength(6);
  adapter_info_edit_ = edit(IDC_NA_ADAPTER_INFO, false);
  ups_info_edit_ = edit(IDC_NA_UPS_INFO, false);
  for (QLineEdit* e : {adapter_info_edit_, ups_info_edit_}) {
    // Read-only texts on the dialog's own background, as the system shows them.
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    e->setPalette(p);
  }
  const struct {
    int labelId;
    const char* text;
    QLineEdit* field;
  } rows[] = {
      {IDC_NA_HOST_LABEL, "&Host Name", host_edit_},
      {IDC_NA_GET_LABEL, "&Get Community Name", get_edit_},
      {IDC_NA_SET_LABEL, "&Set Community Name", set_edit_},
      {IDC_NA_PASSWORD_LABEL, "Pass&word", password_edit_},
      {IDC_NA_ADAPTER_INFO_LABEL, "Network Adapter Info", adapter_info_edit_},
      {IDC_NA_UPS_INFO_LABEL, "UPS Info", ups_info_edit_},
  };
  // One row per entry: the label is right-aligned in column 0 and the field sits in column 1.
  // setBuddy makes the label's & mnemonic move focus to its field.
  int row = 0;
  for (const auto& r : rows) {
    QLabel* l = label(r.labelId, QString::fromLatin1(r.text));
    l->setBuddy(r.field);
    grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(r.field, row, 1);
    ++row;
  }
  verify_adapter_ = new QPushButton(QStringLiteral("Verify &Adapter"), this);
  verify_adapter_->setObjectName(ControlName(IDC_NA_VERIFY_ADAPTER));
  verify_passwords_ = new QPushButton(QStringLiteral("&Verify Password(s)"), this);
  verify_passwords_->setObjectName(ControlName(IDC_NA_VERIFY_PASSWORDS));
  auto* verifyRow = new QHBoxLayout;
  verifyRow->addStretch(1);
  verifyRow->addWidget(verify_adapter_);
  verifyRow->addWidget(verify_passwords_);
  // The two verify buttons span both columns in the row below the last field.
  grid->addLayout(verifyRow, row, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addWidget(adapterGroup);

  auto* timingGroup = new QGroupBox(QStringLiteral("Timing Values"), this);
  timingGroup->setObjectName(ControlName(IDC_NA_TIMING_GROUP));
  auto* timing = new QHBoxLayout(timingGroup);
  // The ranges are the agent's own SET limits, so the spin boxes cannot hold a value the agent
  // would refuse.
  polling_spin_ = MakeSpinField(this, IDC_NA_POLLING, kMinPolling, kMaxPolling, kDefaultPolling);
  timeout_spin_ = MakeSpinField(this, IDC_NA_TIMEOUT, kMinTimeout, kMaxTimeout, kDefaultTimeout);
  QLabel* pollingLabel = label(IDC_NA_POLLING_LABEL, QStringLiteral("&Polling Interval"));
  pollingLabel->setBuddy(polling_spin_);
  QLabel* timeoutLabel = label(IDC_NA_TIMEOUT_LABEL, QStringLiteral("Time-out &Value"));
  timeoutLabel->setBuddy(timeout_spin_);
  auto* update = new QPushButton(QStringLiteral("&Update"), this);
  update->setObjectName(ControlName(IDC_NA_UPDATE));
  timing->addWidget(pollingLabel);
  timing->addWidget(polling_spin_);
  timing->addSpacing(12);
  timing->addWidget(timeoutLabel);
  timing->addWidget(timeout_spin_);
  timing->addStretch(1);
  timing->addWidget(update);
  layout->addWidget(timingGroup);

  layout->addSpacing(8);
  layout->addLayout(MakeButtonRow({IDOK, IDCANCEL, ID_HELP}));
  // A fixed-size constraint makes the window follow its size hint, so it shrinks and grows as
  // ResetDialog and ShowControls hide and show rows.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ok_button_ = Control<QPushButton>(IDOK);
  // "Verify Adapter" is the default button.
  ok_button_->setDefault(false);
  ok_button_->setAutoDefault(false);
  verify_adapter_->setDefault(true);

  connect(verify_adapter_, &QPushButton::clicked, this, [this] { OnTestHostname(); });
  connect(verify_passwords_, &QPushButton::clicked, this, [this] { OnButtonVerify(); });
  connect(update, &QPushButton::clicked, this, [this] { OnButtonUpdate(); });
  // Any edit of the host starts verification over. UpdateData(false) therefore sets the host text
  // only when it differs, so that an agent reply does not trigger this.
  connect(host_edit_, &QLineEdit::textChanged, this, [this] { ResetDialog(); });
  for (QLineEdit* e : {get_edit_, set_edit_, password_edit_}) {
    // Editing a credential only invalidates the last check; the controls that are shown stay as
    // they are.
    connect(e, &QLineEdit::textChanged, this, [this] { verified_ = false; });
  }
  setTabOrder(host_edit_, get_edit_);
  setTabOrder(get_edit_, set_edit_);
  setTabOrder(set_edit_, password_edit_);
  setTabOrder(password_edit_, verify_adapter_);
  setTabOrder(verify_adapter_, verify_passwords_);
  setTabOrder(verify_passwords_, polling_spin_);
  setTabOrder(polling_spin_, timeout_spin_);
  setTabOrder(timeout_spin_, update);
  host_edit_->setFocus();
}

bool CNetworkAdapterConfig::OnInitDialog() {
  KTDialog::OnInitDialog();
  SetHostCaption(kCaption);
  ResetDialog();
  // The UPS information that AskTiming may ask for goes first, so that its answer is in
  // before that of the adapter settings.
  const int timing = AskTiming();
  // The wait count is the number of replies the dialog expects. For example, if branch 7 is sent
  // and AskTiming adds 1, the count is 2. A RequestData result of 0 or less adds nothing.
  const int requests = (RequestData(BLOCK_CONFIG, 7, 0) > 0 ? 1 : 0) + timing;
  SetWaitCount(requests);
  return true;
}

// gScp is shared with the replies' writers, so the version is read under its lock.
int CNetworkAdapterConfig::SoftwareMajor() const {
  auto lock = gScp.Lock();
  return gScp.upsInfo.GetSoftwareVersionSecond();
}

// Returns the number of replies it adds to the wait count. For major 1 it returns 1 for the branch
// 12 request. For an unknown version it returns 1, standing for the timing reply that will follow
// once the version is known. It returns 0 for any other version, or once three UPS information
// requests have been made.
int CNetworkAdapterConfig::AskTiming() {
  const int major = SoftwareMajor();
  if (major == kTimingMajor) return RequestData(BLOCK_CONFIG, 12, 0) > 0 ? 1 : 0;
  if (major != kMajorUnknown || version_asks_ >= kMaxVersionAsks) return 0;
  // Without the agent's version the timing can be neither asked nor read (the version says
  // how it travels): the UPS information first. It reaches no dialog; the reply to the
  // adapter settings asked after it tells that it is in.
  ++version_asks_;
  awaiting_version_ = true;
  RequestData(BLOCK_UPS_INFO, 0, 0);
  return 1;  // the timing's reply, asked for once the version is known
}

// Runs on each branch 7 or whole-block reply while awaiting_version_ is set, because that reply
// was asked after the UPS information and so arrives behind it.
void CNetworkAdapterConfig::FollowVersion() {
  const int major = SoftwareMajor();
  if (major == kMajorUnknown && version_asks_ < kMaxVersionAsks) {
    // Not answered yet (the agent asked to be asked again): both once more, in order.
    ++version_asks_;
    RequestData(BLOCK_UPS_INFO, 0, 0);
    // Branch 7 is asked again only so that its reply once more marks the arrival of the UPS
    // information, so it adds one to the wait count.
    if (RequestData(BLOCK_CONFIG, 7, 0) > 0) SetWaitCount(GetWaitCount() + 1);
    return;
  }
  awaiting_version_ = false;
  // For a version 1 agent, the branch 12 request takes over the count that AskTiming added, so the
  // count stays the same.
  if (major == kTimingMajor && RequestData(BLOCK_CONFIG, 12, 0) > 0) return;
  // An agent without the timing values, or one that never told its version: nothing to wait for.
  SetWaitCount(std::max(0, GetWaitCount() - 1));
  if (!IsBusy()) KillTimer(kReplyTimerId);
}

// SplitAdapterName separates an optional port from host_. TargetPort reads the other half of the
// same split.
std::string CNetworkAdapterConfig::TargetHost() const {
  return SplitAdapterName(Std(host_)).host;
}

int CNetworkAdapterConfig::TargetPort() const {
  return SplitAdapterName(Std(host_)).port;
}

// Every other block is ignored, including the UPS information reply: that reply only updates gScp,
// and its arrival is read off the branch 7 reply.
void CNetworkAdapterConfig::OnNewData(unsigned status, unsigned block, unsigned branch, unsigned item) {
  if (block != BLOCK_CONFIG) return;
  // "Not Available" of the timing carries no values: the fields keep theirs.
  if (branch == 12 && status == SCP_NOT_AVAILABLE) return;
  // timing_read_ is set only by a successful read of the whole branch 12 (item 0); the replies to
  // single items leave it unchanged.
  if (branch == 12 && item == 0 && status == SCP_GET_OK) timing_read_ = true;
  OnConfigBlock(branch);
  if (awaiting_version_ && (branch == 7 || branch == 0)) FollowVersion();
}

// Copies the agent's values for the branch that answered into the members under the lock, then
// fills the controls after the lock is released.
void CNetworkAdapterConfig::OnConfigBlock(unsigned branch) {
  {
    auto lock = gScp.Lock();
    const ConfigBlock& c = gScp.config;
    if (branch == 7 || branch == 0) {
      host_ = Text(c.GetAdapterName());
      get_community_ = Text(c.GetReadCommunity());
      // Empty agent values fall back to the default strings, so the fields never open blank.
      if (get_community_.isEmpty()) get_community_ = LoadString(kMarble);
      set_community_ = Text(c.GetWriteCommunity());
      if (set_community_.isEmpty()) set_community_ = LoadString(kHarvest);
      // The password is read from the write community, the same slot that OnOK fills with the
      // NetBCM password.
      password_ = Text(c.GetWriteCommunity());
      if (password_.isEmpty()) password_ = LoadString(kDefaultPassword);
    }
    // The timing from its own reply only: a whole block carries it only for a peer of its
    // format.
    if (branch == 12) {
      // A zero from the agent counts as unset and shows the default. The shown_ copies let
      // OnButtonUpdate send only the values the user changed.
      polling_ = c.GetPollingInterval() != 0 ? static_cast<int>(c.GetPollingInterval()) : kDefaultPolling;
      timeout_ = c.GetCommTimeout() != 0 ? static_cast<int>(c.GetCommTimeout()) : kDefaultTimeout;
      shown_polling_ = polling_;
      shown_timeout_ = timeout_;
    }
  }
  UpdateData(false);
}

// With fromControls true, the controls' texts are copied into the members, with the host trimmed.
// With false, the members are written into the controls.
void CNetworkAdapterConfig::UpdateData(bool fromControls) {
  if (fromControls) {
    host_ = host_edit_->text().trimmed();
    get_community_ = get_edit_->text();
    set_community_ = set_edit_->text();
    password_ = password_edit_->text();
    ups_info_ = ups_info_edit_->text();
    adapter_info_ = adapter_info_edit_->text();
    polling_ = polling_spin_->value();
    timeout_ = timeout_spin_->value();
    return;
  }
  // Writing the fields back is no user's change: the verification state stays.
  const bool verified = verified_;
  // Setting the same text again would still emit textChanged, and through it ResetDialog would
  // hide everything and drop the running exchange.
  if (host_edit_->text() != host_) host_edit_->setText(host_);
  get_edit_->setText(get_community_);
  set_edit_->setText(set_community_);
  password_edit_->setText(password_);
  ups_info_edit_->setText(ups_info_);
  adapter_info_edit_->setText(adapter_info_);
  polling_spin_->setValue(polling_);
  timeout_spin_->setValue(timeout_);
  // setText on the credential fields emits textChanged, which clears verified_; the saved value is
  // put back here.
  verified_ = verified;
}

// Ids that have no control are skipped. The default button is recomputed after each change of
// visibility.
void CNetworkAdapterConfig::ShowControls(std::initializer_list<int> ids, bool show) {
  for (int id : ids) {
    if (QWidget* w = Control(id)) w->setVisible(show);
  }
  // Enter presses "Verify Adapter" while it is offered, else OK.
  const bool verifying = !verify_adapter_->isHidden();
  verify_adapter_->setDefault(verifying);
  ok_button_->setDefault(!verifying);
}

// Only agents whose software version is 1 hold the timing values, so the group stays hidden for
// any other version.
void CNetworkAdapterConfig::ShowTiming() {
  if (SoftwareMajor() == kTimingMajor) ShowControls({IDC_NA_TIMING_GROUP}, true);
}

// Returns the dialog to the host field and Verify Adapter only. kind_ becomes unknown, so OK
// cannot save until an adapter answers again.
void CNetworkAdapterConfig::ResetDialog() {
  // An answer still on its way is about the host before the change.
  exchange_.Drop();
  kind_ = ADAPTER_UNKNOWN;
  verified_ = false;
  ShowControls({IDC_NA_GET_LABEL, IDC_NA_GET, IDC_NA_SET_LABEL, IDC_NA_SET, IDC_NA_PASSWORD_LABEL,
                IDC_NA_PASSWORD, IDC_NA_ADAPTER_INFO_LABEL, IDC_NA_ADAPTER_INFO, IDC_NA_UPS_INFO_LABEL,
                IDC_NA_UPS_INFO, IDC_NA_TIMING_GROUP, IDC_NA_VERIFY_PASSWORDS, IDOK},
               false);
  ShowControls({IDC_NA_VERIFY_ADAPTER}, true);
}

// Returns 0 when the data can be saved, and -1 otherwise. When the adapter kind is unknown it
// returns -1 without a message; otherwise it shows the first failed rule. SNMP communities must
// each be 2 to 15 UTF-8 bytes; for example, "a" fails with kBadGet. The NetBCM password must be
// exactly 6 bytes.
int CNetworkAdapterConfig::ValidateData() {
  if (kind_ == ADAPTER_UNKNOWN) return -1;
  int failure = 0;
  if (host_.isEmpty()) {
    failure = kNoHost;
  } else if (kind_ == ADAPTER_SNMP) {
    const int getLength = static_cast<int>(get_community_.toUtf8().size());
    const int setLength = static_cast<int>(set_community_.toUtf8().size());
    if (getLength < 2 || getLength > 15) {
      failure = kBadGet;
    } else if (setLength < 2 || setLength > 15) {
      failure = kBadSet;
    }
  } else if (password_.toUtf8().size() != 6) {
    failure = kBadPassword;
  }
  if (failure == 0) return 0;
  TremMessageBox(this, LoadString(failure), MB_OK | MB_ICONERROR);
  return -1;
}

// ---- exchanges -----------------------------------------------------------------------------

void CNetworkAdapterConfig::VerifyViaSnmp(const QString& getCommunity,
                                          std::function<void(std::optional<std::string>)> done) {
  // The callback still runs, with no UPS, so that the chain that called this goes on.
  if (!gScp.HasSnmpSupport()) {
    TremMessageBox(this, LoadString(kNoMib), MB_OK | MB_ICONERROR);
    done(std::nullopt);
    return;
  }
  // The job captures copies of the host, port and communities, so it reads no dialog member while
  // it runs. A session that fails to open yields no UPS; otherwise the job returns ProbeAdapter's
  // answer.
  exchange_.Run<std::optional<std::string>>(
      [host = TargetHost(), port = TargetPort(), get = Std(getCommunity), set = Std(set_community_)] {
        KT_SNMP client(host.c_str(), get.c_str(), set.c_str(), port);
        if (client.OpenSession() != 0) return std::optional<std::string>();
        return client.ProbeAdapter();
      },
      std::move(done));
}

void CNetworkAdapterConfig::VerifyViaNetBcm(std::function<void(NetBcmResult)> done) {
  // The UPS state is reset to -1 (unknown) for this check; AfterNetBcm stores the state only when
  // the adapter is found.
  ups_state_ = -1;
  exchange_.Run<NetBcmResult>(
      [host = TargetHost(), port = TargetPort()] {
        KT_NetBCM driver(&gScp, 0);
        driver.SetSecondLength(g_netbcm_second_ms.load());
        driver.SetAdapter(host.c_str(), nullptr, port);
        NetBcmAdapterIdentity identity;
        NetBcmResult r;
        r.found = driver.QueryAdapter(host.c_str(), identity);
        // The texts and state are copied only when QueryAdapter returns 1; otherwise the caller
        // sees only found.
        if (r.found == 1) {
          r.upsText = identity.upsText;
          r.adapterText = identity.adapterText;
          r.upsState = identity.upsState;
        }
        return r;
      },
      std::move(done));
}

void CNetworkAdapterConfig::CheckSnmpPasswords(std::function<void(bool)> done) {
  if (!gScp.HasSnmpSupport()) {
    TremMessageBox(this, LoadString(kNoMib), MB_OK | MB_ICONERROR);
    done(false);
    return;
  }
  exchange_.Run<bool>(
      [host = TargetHost(), port = TargetPort(), get = Std(get_community_), set = Std(set_community_)] {
        KT_SNMP client(host.c_str(), get.c_str(), set.c_str(), port);
        // True only when the session opens and TestWriteAccess returns 1.
        return client.OpenSession() == 0 && client.TestWriteAccess() == 1;
      },
      std::move(done));
}

void CNetworkAdapterConfig::CheckNetBcmPassword(std::function<void(bool)> done) {
  // The result code drives the messages: 1 means the password is correct, kCheckOnBattery and -3
  // each get their own message box, and any other code is a plain failure.
  exchange_.Run<PasswordResult>(
      [host = TargetHost(), port = TargetPort(), code = Std(password_)] {
        KT_NetBCM driver(&gScp, 0);
        driver.SetSecondLength(g_netbcm_second_ms.load());
        driver.SetAdapter(host.c_str(), code.c_str(), port);
        PasswordResult r;
        // A UPS on battery cannot check a password now: the check is not sent.
        NetBcmAdapterIdentity identity;
        if (driver.QueryAdapter(host.c_str(), identity) == 1) {
          r.upsState = identity.upsState;
          // Negative flags count as not reported and do not stop the check. Non-negative flags
          // with bit 0x80 clear count as on battery.
          if (identity.upsFlags >= 0 && (identity.upsFlags & 0x80) == 0) {
            r.code = kCheckOnBattery;
            return r;
          }
        }
        driver.SetAdapter(host.c_str(), code.c_str(), port);
        r.code = driver.CheckAccessCode(host.c_str());
        return r;
      },
      [this, done = std::move(done)](PasswordResult r) {
        // The state is kept only when the query reported one, so a failed query leaves the earlier
        // value in place.
        if (r.upsState >= 0) ups_state_ = r.upsState;
        if (r.code == kCheckOnBattery) {
          TremMessageBox(this, LoadString(kOnBattery), MB_OK | MB_ICONERROR);
        } else if (r.code == -3) {
          TremMessageBox(this, LoadString(kStateUnknown), MB_OK | MB_ICONERROR);
        }
        done(r.code == 1);
      });
}

// ---- Verify Adapter ------------------------------------------------------------------------

void CNetworkAdapterConfig::OnTestHostname() {
  // While the agent's settings are still on their way, their reply would replace the host
  // being verified.
  if (exchange_.Running() || IsBusy()) return;
  // The fields are read first so that the host and get community used below are the ones on
  // screen.
  UpdateData(true);
  {
    auto lock = gScp.Lock();
    const UpsInfoBlock& info = gScp.upsInfo;
    // Mode 2 (SNMP only) applies when the agent reports a non-zero OS type and version x.0.y with
    // y at most 37, and SNMP is supported. For example, x.0.37 gives 2 and x.0.38 gives 0.
    gnAdapterVerificationMode = info.GetOsType() != 0 && info.GetSoftwareVersionSecond() == 0 &&
                                        info.GetSoftwareVersionThird() <= 37 && gScp.HasSnmpSupport()
                                    ? 2
                                    : 0;
  }
  // Kept so that TrySnmp tries the user's community first and skips a default equal to it.
  entered_get_ = get_community_;
  // NetBCM is tried first whenever TCP/IP is supported; when it finds no adapter, AfterNetBcm
  // falls back to SNMP.
  if (gnAdapterVerificationMode != 2 && gScp.HasTcpIpSupport()) {
    VerifyViaNetBcm([this](NetBcmResult r) { AfterNetBcm(r); });
    return;
  }
  TrySnmp(0);
}

void CNetworkAdapterConfig::AfterNetBcm(const NetBcmResult& r) {
  if (r.found != 1) {
    TrySnmp(0);
    return;
  }
  ups_info_ = QString::fromStdString(r.upsText);
  adapter_info_ = QString::fromStdString(r.adapterText);
  ups_state_ = r.upsState;
  ups_info_edit_->setText(ups_info_);
  adapter_info_edit_->setText(adapter_info_);
  ShowControls({IDC_NA_UPS_INFO_LABEL, IDC_NA_UPS_INFO, IDC_NA_ADAPTER_INFO_LABEL, IDC_NA_ADAPTER_INFO},
               true);
  ShowTiming();
  // The adapter answered but reports no UPS. kind_ stays unknown, so the OnButtonVerify that
  // AdapterAnswered runs stops at ValidateData without a message.
  if (ups_info_.isEmpty()) {
    TremMessageBox(this, LoadString(kNoUps), MB_OK | MB_ICONEXCLAMATION);
    ups_info_ = LoadString(kNoUps);
    ups_info_edit_->setText(ups_info_);
    host_edit_->setFocus();
  } else {
    kind_ = ADAPTER_NETBCM;
    ShowControls({IDC_NA_PASSWORD_LABEL, IDC_NA_PASSWORD, IDC_NA_VERIFY_PASSWORDS, IDOK}, true);
    ShowControls({IDC_NA_VERIFY_ADAPTER}, false);
  }
  AdapterAnswered(true);
}

// Tries one get community per call. The answer callback calls it again with the next attempt
// number, so the attempts run one after another, never at once.
void CNetworkAdapterConfig::TrySnmp(int attempt) {
  if (attempt == 0) {
    if (!gScp.HasSnmpSupport()) {
      AdapterSilent();
      return;
    }
    // Communication mode 1 stops SNMP verification with the kNetware message and falls back to
    // nothing.
    if (gnCommMode == 1) {
      TremMessageBox(this, LoadString(kNetware), MB_OK | MB_ICONEXCLAMATION);
      host_edit_->setFocus();
      return;
    }
  }
  // The entered get community, then "marble", then "harvest"; a value already tried is not
  // tried again.
  QString community;
  // Attempt 0 always uses the entered community. Attempts 1 and 2 use kMarble and kHarvest unless
  // the text equals the entered one. For example, if the entered community equals the kMarble
  // text, attempt 1 is skipped and attempt 2 tries kHarvest. Reaching 3 means every candidate
  // failed.
  for (; attempt < 3; ++attempt) {
    if (attempt == 0) {
      community = entered_get_;
      break;
    }
    const QString candidate = LoadString(attempt == 1 ? kMarble : kHarvest);
    if (candidate != entered_get_) {
      community = candidate;
      break;
    }
  }
  if (attempt >= 3) {
    AdapterSilent();
    return;
  }
  // A fallback community is written back to the member and the field, so the one that answered is
  // what gets saved.
  if (attempt > 0) {
    get_community_ = community;
    get_edit_->setText(community);
  }
  VerifyViaSnmp(community, [this, attempt](std::optional<std::string> ups) {
    if (!ups) {
      TrySnmp(attempt + 1);
      return;
    }
    ups_info_ = QString::fromStdString(*ups);
    ups_info_edit_->setText(ups_info_);
    ShowControls({IDC_NA_UPS_INFO_LABEL, IDC_NA_UPS_INFO}, true);
    ShowTiming();
    if (ups_info_.isEmpty()) {
      TremMessageBox(this, LoadString(kNoUps), MB_OK | MB_ICONEXCLAMATION);
      ups_info_ = LoadString(kNoUps);
      ups_info_edit_->setText(ups_info_);
      host_edit_->setFocus();
    } else {
      kind_ = ADAPTER_SNMP;
      ShowControls(
          {IDC_NA_GET_LABEL, IDC_NA_GET, IDC_NA_SET_LABEL, IDC_NA_SET, IDC_NA_VERIFY_PASSWORDS, IDOK}, true);
      ShowControls({IDC_NA_VERIFY_ADAPTER}, false);
    }
    AdapterAnswered(false);
  });
}

// Focus goes to the credential the user must check next, and the check starts at once with
// whatever that field holds.
void CNetworkAdapterConfig::AdapterAnswered(bool netbcm) {
  (netbcm ? password_edit_ : set_edit_)->setFocus();
  OnButtonVerify();
}

// Reached when no SNMP community and no NetBCM query gave an answer, or when SNMP is not supported
// at all.
void CNetworkAdapterConfig::AdapterSilent() {
  if (gScp.HasSnmpSupport()) {
    // The user may still enter the communities and verify them.
    kind_ = ADAPTER_SNMP;
    ShowControls({IDC_NA_GET_LABEL, IDC_NA_GET, IDC_NA_SET_LABEL, IDC_NA_SET, IDC_NA_VERIFY_PASSWORDS}, true);
  }
  TremMessageBox(this, host_ + LoadString(kNotResponding), MB_OK | MB_ICONERROR);
  get_edit_->setFocus();
}

// ---- Verify Password(s) --------------------------------------------------------------------

void CNetworkAdapterConfig::OnButtonVerify() {
  // Ignored while a background job runs, since exchange_ carries one job at a time.
  if (exchange_.Running()) return;
  UpdateData(true);
  if (ValidateData() != 0) return;
  // An earlier success is not checked again over the network, but PasswordOutcome still repeats
  // the UPS state test.
  if (verified_) {
    PasswordOutcome(true);
    return;
  }
  if (kind_ == ADAPTER_NETBCM) {
    CheckNetBcmPassword([this](bool ok) { PasswordOutcome(ok); });
    return;
  }
  // SNMP: write access is checked first. The UPS is then probed with the get community to refresh
  // its information before the outcome is shown.
  CheckSnmpPasswords([this](bool ok) {
    if (!ok) {
      PasswordOutcome(false);
      return;
    }
    VerifyViaSnmp(get_community_, [this](std::optional<std::string> ups) { FinishSnmpVerify(ups); });
  });
}

void CNetworkAdapterConfig::FinishSnmpVerify(const std::optional<std::string>& ups) {
  ups_info_ = ups ? QString::fromStdString(*ups) : QString();
  if (ups_info_.isEmpty()) {
    TremMessageBox(this, LoadString(kSnmpNoUps), MB_OK | MB_ICONEXCLAMATION);
    ups_info_ = LoadString(kSnmpNoUps);
  } else {
    // OK is offered only when the UPS answered; otherwise the "no UPS" text fills the field.
    ShowControls({IDOK}, true);
  }
  ups_info_edit_->setText(ups_info_);
  ShowControls({IDC_NA_UPS_INFO_LABEL, IDC_NA_UPS_INFO}, true);
  PasswordOutcome(true);
}

void CNetworkAdapterConfig::PasswordOutcome(bool ok) {
  if (ok) {
    verified_ = true;
    ok_button_->setFocus();
    TremMessageBox(this, LoadString(kPasswordCorrect), MB_OK);
    // For NetBCM, a UPS state other than 'P' or '0', including -1 (unknown), hides OK even though
    // the password was right; verified_ stays true.
    if (kind_ == ADAPTER_NETBCM && ups_state_ != kUpsStateUp && ups_state_ != kUpsStateZero) {
      TremMessageBox(this, LoadString(kUpsNotUp), MB_OK | MB_ICONEXCLAMATION);
      ShowControls({IDOK}, false);
      host_edit_->setFocus();
    }
    return;
  }
  QString text = LoadString(kPasswordIncorrect);
  if (kind_ == ADAPTER_NETBCM) {
    TremMessageBox(this, text, MB_OK | MB_ICONEXCLAMATION);
    password_edit_->setFocus();
    return;
  }
  // The SNMP failure text also mentions an invalid host. It suggests the defaults unless both
  // communities already hold them.
  text += LoadString(kOrInvalidHost);
  if (get_community_ != LoadString(kMarble) || set_community_ != LoadString(kHarvest))
    text += LoadString(kTryDefaults);
  TremMessageBox(this, text, MB_OK | MB_ICONEXCLAMATION);
  set_edit_->setFocus();
}

// ---- timing and OK -------------------------------------------------------------------------

bool CNetworkAdapterConfig::OnButtonUpdate() {
  setCursor(Qt::WaitCursor);
  int polling = 0;
  int timeout = 0;
  // && short-circuits, so the time-out is not read when the polling interval fails.
  bool ok = ReadSpinField(this, polling_spin_, polling) && ReadSpinField(this, timeout_spin_, timeout);
  // The time-out must exceed the polling interval. For example, 3 and 3 is refused, while 3 and
  // 120 passes.
  if (ok && timeout <= polling) {
    TremMessageBox(this, LoadString(kTimeoutNotGreater), MB_OK | MB_ICONEXCLAMATION);
    ok = false;
  }
  if (ok) {
    // Only what the user changed goes to the agent: a value still as the dialog showed it is
    // the agent's own, or a default that would overwrite what the agent has stored.
    const bool pollingChanged = polling != shown_polling_;
    const bool timeoutChanged = timeout != shown_timeout_;
    polling_ = polling;
    timeout_ = timeout;
    {
      auto lock = gScp.Lock();
      if (pollingChanged) gScp.config.SetPollingInterval(static_cast<uint32_t>(polling_));
      if (timeoutChanged) gScp.config.SetCommTimeout(static_cast<uint32_t>(timeout_));
      // Branch 12 is touched even when nothing changed. Only changed values are set.
      gScp.config.Branches().Touch(12);
    }
    // Only a version 1 agent receives the timing, one item per changed value. For example, a
    // changed time-out alone sends only item 2. Other agents get it in gScp.config alone.
    if (SoftwareMajor() == kTimingMajor) {
      if (pollingChanged) SendCommand(BLOCK_CONFIG, 12, 1);
      if (timeoutChanged) SendCommand(BLOCK_CONFIG, 12, 2);
    }
    // The sent values become the shown ones, so pressing Update or OK again sends nothing more.
    shown_polling_ = polling_;
    shown_timeout_ = timeout_;
  }
  unsetCursor();
  return ok;
}

// The order matters. Timing is checked and sent first, and its failure stops OK. Then come the
// fields, a confirmation if the credentials are unverified, and validation, before anything is
// written to the agent.
void CNetworkAdapterConfig::OnOK() {
  if (exchange_.Running()) return;
  if (!OnButtonUpdate()) return;
  UpdateData(true);
  if (!verified_ && TremMessageBox(this, LoadString(kNotVerifiedSave), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (ValidateData() != 0) return;
  {
    auto lock = gScp.Lock();
    ConfigBlock& c = gScp.config;
    c.SetAdapterName(Std(host_).c_str());
    // The NetBCM password is also stored as the write community, which is where OnConfigBlock
    // reads it back from.
    if (kind_ == ADAPTER_NETBCM) {
      c.SetAdapterPassword(Std(password_).c_str());
      c.SetWriteCommunity(Std(password_).c_str());
      c.SetCommMode(COMM_NETBCM_ADAPTER);
    } else {
      c.SetReadCommunity(Std(get_community_).c_str());
      c.SetWriteCommunity(Std(set_community_).c_str());
      c.SetCommMode(COMM_SNMP_ADAPTER);
    }
    // Branch 1 is touched and item 3 is sent, then branch 7 is touched and sent whole, each touch
    // under its own lock.
    c.Branches().Touch(1);
  }
  SendCommand(BLOCK_CONFIG, 1, 3);
  {
    auto lock = gScp.Lock();
    gScp.config.Branches().Touch(7);
  }
  SendCommand(BLOCK_CONFIG, 7, 0);
  KTDialog::OnOK();
}
