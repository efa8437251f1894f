/*
 * Edits how the agent reaches its UPS over a serial line: the port name, the port's role and the
 * loopback-test setting. OnInitDialog clears the shared port list and issues five requests.
 * OnNewData routes UPS-information replies (block 2) to UpdateInfo, the port list (block 4, branch
 * 11) to UpdateSerialPorts, and other configuration replies to OnConfigBlock. OnConfigBlock stores
 * the agent's answer in the found_ fields and copies it into role_ and device_name_, which
 * UpdateData moves to and from the controls. OK compares the edited values with the found ones and
 * sends each changed item by itself.
 */
#include "dialogs/information/serial_device_config.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/frame/dialog_registry.h"
#include "dialogs/frame/help.h"
#include "dialogs/frame/message_box.h"
#include "dialogs/frame/string_table.h"
#include "core/scp/scp_message.h"
#include "dialogs/frame/trem_globals.h"
#include "dialogs/information/record_text_validator.h"

// Handle to the open dialog; Init binds it.
DialogPointer<CSerialDeviceConfig> pSerialDeviceConfig{DialogSlot::SerialDeviceConfig};

TREM_REGISTER_DIALOG(CSerialDeviceConfig);

// 3420 to 3423 are the fallback port names UpdateSerialPorts offers when the agent lists no ports.
static const StringTableRegistrar kStrings{
    {1250, "Configure Serial Device"},
    {3420, "COM1"},
    {3421, "COM2"},
    {3422, "COM3"},
    {3423, "COM4"},
    {3523, "IsFunctionSupported failure"},
    {3524,
     "Additional hardware is required in\norder to implement this feature.\n\nInsure that the Client/Server "
     "UPS\nhardware has been installed before\nproceeding with this selection."},
};

static const HelpTopicRegistrar kHelp(
    kPanelHelpFile, CSerialDeviceConfig::kHelpContext, "Configure Serial Device",
    "Sets how the agent reaches its UPS over a serial line.\n\n"
    "Device Name is the serial port the UPS cable is plugged into; the list holds the ports the "
    "agent's computer has.\n\n"
    "Local Serial Device: the UPS serves this computer alone. Server and Client Serial Device "
    "share one UPS among several computers and need the UPS-sharing hardware; these choices are "
    "only offered when the UPS has it.\n\n"
    "Disable Serial Loopback Test skips the cable check the agent makes when it starts.");

namespace {
// Shown when the agent lists no ports and the OS type gives no fallback.
constexpr const char* kNoPortList = "Unable to assemble list of available serial ports.";
}

CSerialDeviceConfig::CSerialDeviceConfig(QWidget* parent, const QString& hostName)
    : KTDialog(kTemplateId, parent, hostName) {
  Init();
}

// Takes a host selection label and host list for KTDialog; both constructors then run Init.
CSerialDeviceConfig::CSerialDeviceConfig(QWidget* parent, const QString& selectionLabel,
                                         const QString& hostName, const QStringList& hostNames)
    : KTDialog(kTemplateId, parent, selectionLabel, hostName, hostNames) {
  Init();
}

void CSerialDeviceConfig::Init() {
  BindDialogPointer(pSerialDeviceConfig);
  // Five requests, four replies handed to the dialog. With all networks (mode 4) the two
  // replies of the UPS information block land in the host's own image and never reach the
  // dialog, so only the two configuration replies are awaited.
  SetWaitCount(gnCommMode == 4 ? 2 : 4);
  device_name_.clear();
  // -1 means no role button is checked until the agent's answer sets one.
  role_ = -1;
  os_type_ = -1;
  BuildControls();
  Create(kTemplateId);
}

CSerialDeviceConfig::~CSerialDeviceConfig() = default;

void CSerialDeviceConfig::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* roleBox = new QGroupBox(QStringLiteral("Serial Device Type"), this);
  auto* roleLayout = new QVBoxLayout(roleBox);
  roles_ = new QButtonGroup(this);
  // Each button's group id is its role constant, so checkedId() yields the role directly and
  // button(role) finds it.
  const struct {
    int id;
    const char* text;
    int role;
  } kRoles[] = {{IDC_LOCAL, "&Local Serial Device", kRoleLocal},
                {IDC_SERVER, "&Server Serial Device", kRoleServer},
                {IDC_CLIENT, "C&lient Serial Device", kRoleClient}};
  for (const auto& r : kRoles) {
    auto* button = new QRadioButton(QString::fromLatin1(r.text), roleBox);
    button->setObjectName(ControlName(r.id));
    roles_->addButton(button, r.role);
    roleLayout->addWidget(button);
  }
  // Only the server and client buttons bring up the hardware warning. clicked fires on a user
  // click and not on setChecked, so UpdateData never triggers it.
  connect(roles_->button(kRoleServer), &QRadioButton::clicked, this, [this] { OnMasterPortSelected(); });
  connect(roles_->button(kRoleClient), &QRadioButton::clicked, this, [this] { OnClientPortSelected(); });
  layout->addWidget(roleBox);

  auto* grid = new QGridLayout;
  // The mode the agent runs in now, also where it has no role button (an adapter, a network
  // client, idle).
  auto* modeLabel = new QLabel(QStringLiteral("Current Mode:"), this);
  modeLabel->setObjectName(ControlName(IDC_MODE_LABEL));
  mode_ = new QLabel(this);
  mode_->setObjectName(ControlName(IDC_MODE));
  mode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(modeLabel, 0, 0);
  grid->addWidget(mode_, 0, 1);
  auto* label = new QLabel(QStringLiteral("&Device Name:"), this);
  label->setObjectName(ControlName(IDC_DEVICE_LABEL));
  device_ = new QComboBox(this);
  device_->setObjectName(ControlName(IDC_DEVICE_NAME));
  device_->setEditable(true);
  // NoInsert keeps a typed name out of the list of ports.
  device_->setInsertPolicy(QComboBox::NoInsert);
  device_->lineEdit()->setMaxLength(255);
  device_->setValidator(new RecordTextValidator(device_));
  device_->setMinimumContentsLength(18);
  device_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  label->setBuddy(device_);
  grid->addWidget(label, 1, 0);
  grid->addWidget(device_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  no_loopback_ = new QCheckBox(QStringLiteral("Disable Serial Loopback &Test"), this);
  no_loopback_->setObjectName(ControlName(IDC_NO_LOOPBACK));
  no_loopback_->hide();  // shown once the dialog asked for its setting
  layout->addWidget(no_loopback_);
  layout->addSpacing(6);
  layout->addLayout(MakeButtonRow({IDOK, IDCANCEL, ID_HELP}));
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CSerialDeviceConfig::OnInitDialog() {
  KTDialog::OnInitDialog();
  SetHelpContextId(kHelpContext);
  {
    auto lock = gScp.Lock();
    // The port list is emptied before it is requested, so UpdateSerialPorts reads only what the
    // agent sends now.
    gScp.config.Ports().Clear();
  }
  // Arguments are block, branch and item. Block 2 branches 4 and 1 go to UpdateInfo; block 4
  // branches 1, 11 and 13 go to the configuration handlers.
  RequestData(2, 4, 1);
  RequestData(2, 1, 0);
  RequestData(4, 1, 0);
  RequestData(4, 11, 0);
  RequestData(4, 13, 1);
  SetHostCaption(1250);
  no_loopback_->show();
  return true;
}

void CSerialDeviceConfig::OnNewData(unsigned status, unsigned block, unsigned branch, unsigned /*item*/) {
  if (block == 2) {
    // The branch number is passed on as UpdateInfo's kind.
    UpdateInfo(static_cast<int>(branch));
  } else if (block == 4) {
    if (branch == 11) {
      UpdateSerialPorts();
    } else {
      OnConfigBlock(status, branch);
    }
  }
}

void CSerialDeviceConfig::UpdateData(bool save) {
  if (save) {
    device_name_ = device_->currentText();
    role_ = roles_->checkedId();
  } else {
    device_->setEditText(device_name_);
    // A role outside 0 to 2 unchecks every button. An exclusive group will not uncheck its checked
    // button, so exclusivity is lifted for that one step.
    if (role_ >= kRoleLocal && role_ <= kRoleClient) {
      roles_->button(role_)->setChecked(true);
    } else if (QAbstractButton* checked = roles_->checkedButton()) {
      roles_->setExclusive(false);
      checked->setChecked(false);
      roles_->setExclusive(true);
    }
  }
}

void CSerialDeviceConfig::UpdateInfo(int kind) {
  // Kind 4 only records the OS type, which UpdateSerialPorts uses to choose its fallback port
  // names.
  if (kind == 4) {
    auto lock = gScp.Lock();
    os_type_ = gScp.upsInfo.GetOsType();
    return;
  }
  int supported = 0;
  {
    auto lock = gScp.Lock();
    supported = gScp.upsInfo.IsFunctionSupported(2, 2);
  }
  // A result of 0 hides all three role buttons; a negative result reports failure and leaves them
  // shown.
  if (supported == 0) {
    for (int role : {kRoleLocal, kRoleServer, kRoleClient}) roles_->button(role)->hide();
    // Their group would stand empty.
    roles_->button(kRoleLocal)->parentWidget()->hide();
  } else if (supported < 0) {
    TremMessageBox(this, LoadString(3523), MB_OK);
  }
}

// Several modes share the local role, so mapping a mode to a role and back does not give the same
// mode.
int CSerialDeviceConfig::RoleOfMode(int mode) {
  switch (mode) {
    case COMM_SERIAL_NORMAL:
    case COMM_NETWORK_MASTER:
    case COMM_CONTACT_CLOSURE:
      return kRoleLocal;
    case COMM_SERIAL_MASTER:
      return kRoleServer;
    case COMM_SERIAL_SLAVE:
      return kRoleClient;
    default:
      return -1;
  }
}

void CSerialDeviceConfig::OnConfigBlock(unsigned status, unsigned branch) {
  if (status == SCP_NOT_AVAILABLE) return;
  // Each answer takes only its own branch: what gScp holds of the other may still be an
  // earlier answer's, or another host's.
  if (branch == 0 || branch == 1) {
    std::string modeText;
    {
      auto lock = gScp.Lock();
      // The mode, the device name (empty when absent) and the mode's text are all read under one
      // lock.
      found_mode_ = gScp.config.GetCommMode();
      found_name_ = QString::fromStdString(gScp.config.GetSerialDeviceName().value_or(std::string()));
      modeText = gScp.config.GetCommModeText(found_mode_);
    }
    name_known_ = true;
    found_role_ = RoleOfMode(found_mode_);
    // The agent's answer overwrites role_ and device_name_ and is shown at once, replacing any
    // choice made before it arrived.
    role_ = found_role_;
    device_name_ = found_name_;
    mode_->setText(QString::fromStdString(modeText));
    UpdateData(false);
  }
  if (branch == 0 || branch == 13) {
    uint32_t noLoopback = 0;
    {
      auto lock = gScp.Lock();
      noLoopback = gScp.config.GetNoLoopbackTest();
    }
    loopback_known_ = true;
    // Both 0 and 0xFFFFFFFF leave the box unchecked; any other value checks it.
    found_loopback_ = noLoopback != 0 && noLoopback != 0xFFFFFFFFu;
    no_loopback_->setChecked(found_loopback_);
  }
}

void CSerialDeviceConfig::UpdateSerialPorts() {
  std::vector<std::string> ports;
  {
    auto lock = gScp.Lock();
    ports = gScp.config.Ports().Ports();
  }
  bool report = false;
  // A repeated answer replaces the list rather than adding to it; the name shown stays (the
  // agent's own, once its answer is in, or what the user typed).
  const QString shown = device_->currentText();
  device_->clear();
  if (!ports.empty()) {
    for (const std::string& port : ports) device_->addItem(QString::fromStdString(port));
  } else if (os_type_ >= 1 && os_type_ <= 3) {
    for (int id = 3420; id <= 3423; ++id) device_->addItem(LoadString(id));
  } else {
    report = true;
  }
  // The name saved in shown is put back after the list is cleared.
  device_->setEditText(shown);
  if (report) TremMessageBox(this, QString::fromLatin1(kNoPortList), MB_OK | MB_ICONEXCLAMATION);
}

void CSerialDeviceConfig::ShowHardwareWarning() {
  // Focus moves to OK before the warning box appears.
  if (QWidget* ok = Control(IDOK)) ok->setFocus();
  TremMessageBox(this, LoadString(3524), MB_OK | MB_ICONEXCLAMATION);
}

void CSerialDeviceConfig::OnMasterPortSelected() {
  ShowHardwareWarning();
}

void CSerialDeviceConfig::OnClientPortSelected() {
  ShowHardwareWarning();
}

void CSerialDeviceConfig::OnOK() {
  UpdateData(true);
  // Only what the user changed goes to the agent: a new device name or role makes it reopen
  // its UPS's port. Before the agent's answers are in, what the dialog showed counts as found.
  const bool noLoopback = no_loopback_->isChecked();
  // Example: before the loopback answer arrives, checking the box counts as a change and leaving
  // it unchecked does not.
  const bool loopbackChanged = noLoopback != (loopback_known_ && found_loopback_);
  // Before the name answer arrives, the name is compared with an empty string, so an empty name
  // sends nothing.
  const bool nameChanged = device_name_ != (name_known_ ? found_name_ : QString());
  // A role of -1 never counts as a change. Any checked role counts as one while found_role_ is
  // still -1.
  const bool roleChanged = role_ >= kRoleLocal && role_ <= kRoleClient && role_ != found_role_;
  if (loopbackChanged) {
    {
      auto lock = gScp.Lock();
      gScp.config.SetNoLoopbackTest(noLoopback ? 1 : 0);
      // Branch 13 is marked touched in the image before item 1 of it is sent.
      gScp.config.Branches().Touch(13);
    }
    SendCommand(4, 13, 1);
  }
  if (nameChanged || roleChanged) {
    {
      auto lock = gScp.Lock();
      // role_ is written as the communication mode itself: the role constants double as the mode
      // sent.
      if (roleChanged) gScp.config.SetCommMode(role_);
      if (nameChanged) gScp.config.SetSerialDeviceName(device_name_.toStdString().c_str());
      gScp.config.Branches().Touch(1);
    }
    // The name (item 1) and the mode (item 3) go as separate commands, each only when it changed.
    if (nameChanged) SendCommand(4, 1, 1);
    if (roleChanged) SendCommand(4, 1, 3);
  }
  KTDialog::OnOK();
}
