/*
 * Edits two options of the UPS, the low-battery warning time and the audible alarm, and shows its
 * make and model. OnInitDialog fills the controls from the shared image, then requests
 * configuration branch 3 and UPS-information branch 2. Replies return through OnNewData to
 * OnConfigBlock and OnInfoBlock. These turn the image's values into button indices in audible_ and
 * warning_ (0 or 1, -1 for none), which UpdateData moves into the button groups; a pair marked
 * unknown is disabled there. OnNewData also keeps the agent's raw values, so OK, after VerifyData,
 * sends branch 3 only when an option is chosen and the pair differs from the agent's.
 */
#include "dialogs/information/ups_configuration.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "core/base/setup_data.h"
#include "dialogs/frame/dialog_registry.h"
#include "dialogs/frame/help.h"
#include "dialogs/frame/message_box.h"
#include "dialogs/frame/string_table.h"
#include "dialogs/frame/trem_globals.h"

// Handle to the open dialog; Init binds it.
DialogPointer<CUpsConfiguration> pUpsConfiguration{DialogSlot::UpsConfiguration};

TREM_REGISTER_DIALOG(CUpsConfiguration);

static const StringTableRegistrar kStrings{
    {1670, "Configure UPS Options"},
    {3537, "Horn status must be selected"},
    {3538, "Invalid low battery warning specified"},
};

static const HelpTopicRegistrar kHelp(
    kPanelHelpFile, CUpsConfiguration::kHelpContext, "Configure UPS Options",
    "Sets two options of the UPS itself.\n\n"
    "Low Battery Warning: how many minutes of battery time are left when the UPS warns that "
    "its battery is running low.\n\n"
    "Audible Alarm: whether the UPS sounds its alarm when it runs on battery or has a fault.\n\n"
    "A setting that the UPS can neither report nor change shows Unknown and cannot be chosen.\n\n"
    "Press OK to send the options to the agent, which passes them on to the UPS.");

namespace {
// Longest model text shown.
constexpr int kModelTextMax = 50;
}  // namespace

CUpsConfiguration::CUpsConfiguration(QWidget* parent, const QString& hostName)
    : KTDialog(kTemplateId, parent, hostName) {
  Init();
}

CUpsConfiguration::CUpsConfiguration(QWidget* parent, const QString& selectionLabel, const QString& hostName,
                                     const QStringList& hostNames)
    : KTDialog(kTemplateId, parent, selectionLabel, hostName, hostNames) {
  Init();
}

void CUpsConfiguration::Init() {
  BindDialogPointer(pUpsConfiguration);
  // With all networks (mode 4) the identification reply goes to the host's own image.
  SetWaitCount(gnCommMode == 4 ? 1 : 2);
  model_text_.clear();
  // -1 leaves both pairs with no button checked.
  audible_ = -1;
  warning_ = -1;
  BuildControls();
  Create(kTemplateId);
}

CUpsConfiguration::~CUpsConfiguration() = default;

void CUpsConfiguration::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* modelRow = new QHBoxLayout;
  auto* modelLabel = new QLabel(QStringLiteral("UPS Make and Model:"), this);
  modelLabel->setObjectName(ControlName(IDC_MODEL_LABEL));
  model_ = new QLabel(this);
  model_->setObjectName(ControlName(IDC_MODEL));
  model_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Reserves room for about 32 average characters, so the model text does not resize the dialog.
  model_->setMinimumWidth(model_->fontMetrics().averageCharWidth() * 32);
  modelRow->addWidget(modelLabel);
  modelRow->addWidget(model_, 1);
  layout->addLayout(modelRow);

  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* grid = new QGridLayout(options);
  // Each pair's buttons get ids 0 and 1. Index 0 is the first button: 2 minutes for the warning,
  // On for the alarm.
  auto addPair = [&](int row, const char* label, QButtonGroup*& group, QLabel*& unknown, int firstId,
                     const char* first, int secondId, const char* second) {
    group = new QButtonGroup(this);
    auto* a = new QRadioButton(QString::fromLatin1(first), options);
    a->setObjectName(ControlName(firstId));
    auto* b = new QRadioButton(QString::fromLatin1(second), options);
    b->setObjectName(ControlName(secondId));
    group->addButton(a, 0);
    group->addButton(b, 1);
    grid->addWidget(new QLabel(QString::fromLatin1(label), options), row, 0);
    grid->addWidget(a, row, 1);
    grid->addWidget(b, row, 2);
    // Shown while the UPS does not report the setting; its buttons are then disabled.
    unknown = new QLabel(QStringLiteral("Unknown"), options);
    unknown->setToolTip(QStringLiteral("The UPS does not report this setting and cannot change it."));
    QFont italic = unknown->font();
    italic.setItalic(true);
    unknown->setFont(italic);
    unknown->setVisible(false);
    QSizePolicy keep = unknown->sizePolicy();
    // The hidden label keeps its space, so the grid does not shift when it appears.
    keep.setRetainSizeWhenHidden(true);
    unknown->setSizePolicy(keep);
    grid->addWidget(unknown, row, 3);
  };
  addPair(0, "Low Battery Warning:", warning_group_, warning_unknown_label_, IDC_WARN_2, "&2 Minutes",
          IDC_WARN_5, "&5 Minutes");
  addPair(1, "Audible Alarm:", audible_group_, audible_unknown_label_, IDC_ALARM_ON, "O&n", IDC_ALARM_OFF,
          "O&ff");
  // Says why a setting marked Unknown offers no choice.
  unknown_note_ = new QLabel(QStringLiteral("This UPS cannot report or change the settings marked Unknown."), options);
  unknown_note_->setVisible(false);
  // The note spans all five columns under both pairs.
  grid->addWidget(unknown_note_, 2, 0, 1, 5);
  grid->setColumnStretch(4, 1);
  grid->setHorizontalSpacing(16);
  layout->addWidget(options);
  layout->addSpacing(6);
  layout->addLayout(MakeButtonRow({IDOK, IDCANCEL, ID_HELP}));
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CUpsConfiguration::OnInitDialog() {
  KTDialog::OnInitDialog();
  SetHelpContextId(kHelpContext);
  // Fills the controls from what the image holds before any reply arrives.
  OnConfigBlock();
  OnInfoBlock();
  RequestData(4, 3, 0);
  RequestData(2, 2, 0);
  SetHostCaption(1670);
  return true;
}

void CUpsConfiguration::OnNewData(unsigned /*status*/, unsigned block, unsigned /*branch*/,
                                  unsigned /*item*/) {
  if (block == 2) {
    OnInfoBlock();
  } else if (block == 4) {
    OnConfigBlock();
    // The lock is taken after OnConfigBlock, which takes its own. The raw values kept here (1 for
    // On, 2 for 2 minutes) are what OnOK compares against.
    auto lock = gScp.Lock();
    answered_ = true;
    agent_audible_ = gScp.config.GetAudibleAlarm();
    agent_warning_ = gScp.config.GetLowBatteryWarning();
  }
}

void CUpsConfiguration::UpdateData(bool save) {
  if (save) {
    audible_ = audible_group_->checkedId();
    warning_ = warning_group_->checkedId();
    return;
  }
  // The model text is cut to kModelTextMax characters.
  model_->setText(model_text_.left(kModelTextMax));
  struct Pair {
    QButtonGroup* group;
    int choice;
    QLabel* unknownLabel;
    bool unknown;
  };
  for (const Pair& p : {Pair{audible_group_, audible_, audible_unknown_label_, audible_unknown_},
                        Pair{warning_group_, warning_, warning_unknown_label_, warning_unknown_}}) {
    if (p.choice == 0 || p.choice == 1) {
      p.group->button(p.choice)->setChecked(true);
    } else if (QAbstractButton* checked = p.group->checkedButton()) {
      p.group->setExclusive(false);
      checked->setChecked(false);
      p.group->setExclusive(true);
    }
    // A setting the UPS does not report is one it does not take either: nothing to choose.
    for (QAbstractButton* button : p.group->buttons()) button->setEnabled(!p.unknown);
    p.unknownLabel->setVisible(p.unknown);
  }
  unknown_note_->setVisible(audible_unknown_ || warning_unknown_);
}

void CUpsConfiguration::OnInfoBlock() {
  // setup maps the UPS's model index to a model name.
  const SetupData setup;
  // Built afresh from each reply, so a second reply does not append to the first.
  model_text_.clear();
  {
    auto lock = gScp.Lock();
    const std::string& name = setup.GetUpsModelName(gScp.upsInfo.GetModelIndex());
    // A name gives "name, " followed by the model text; an empty name leaves the model text alone.
    if (!name.empty()) model_text_ = QString::fromStdString(name) + QStringLiteral(", ");
    if (auto text = gScp.upsInfo.GetModelText()) model_text_ += QString::fromStdString(*text);
  }
  // The controls are not refreshed while IsBusy() is true.
  if (!IsBusy()) UpdateData(false);
}

void CUpsConfiguration::OnConfigBlock() {
  {
    auto lock = gScp.Lock();
    const uint8_t alarm = gScp.config.GetAudibleAlarm();
    // The alarm maps 1 to index 0 (On) and any other value except 255 to 1 (Off). The warning maps
    // 2 to index 0, and any other value, 3 for example, to index 1 (5 minutes). 255 leaves the
    // index unchanged.
    if (alarm != 255) audible_ = alarm == 1 ? 0 : 1;
    const uint8_t warning = gScp.config.GetLowBatteryWarning();
    if (warning != 255) warning_ = warning == 2 ? 0 : 1;
    // Once the agent has answered, 255 is its word that the UPS does not report the setting;
    // such a setting has no choice.
    if (gScp.config.Branches().GetTime(3) != 0) {
      audible_unknown_ = alarm == 255;
      warning_unknown_ = warning == 255;
      if (audible_unknown_) audible_ = -1;
      if (warning_unknown_) warning_ = -1;
    }
  }
  if (!IsBusy()) UpdateData(false);
}

int CUpsConfiguration::VerifyData() {
  int message = 0;
  // Unknown settings are excused from the check. The alarm is tested first, so only one message
  // shows.
  if ((audible_ < 0 || audible_ > 1) && !audible_unknown_) {
    message = 3537;
  } else if ((warning_ < 0 || warning_ > 1) && !warning_unknown_) {
    message = 3538;
  }
  // Returns 1 when valid. On 0, OnOK returns early and the dialog stays open.
  if (message == 0) return 1;
  TremMessageBox(this, LoadString(message), MB_OK | MB_ICONEXCLAMATION);
  return 0;
}

void CUpsConfiguration::OnOK() {
  UpdateData(true);
  if (VerifyData() == 0) return;
  // A setting left unknown goes as 255, which the agent passes on to no UPS; with both
  // unknown nothing is sent, nor when the options are what the agent holds.
  const bool audibleChosen = audible_ == 0 || audible_ == 1;
  const bool warningChosen = warning_ == 0 || warning_ == 1;
  // Back to the agent's values: alarm index 0 is 1 and index 1 is 0; warning index 0 is 2 minutes
  // and index 1 is 5.
  const uint8_t audible = audibleChosen ? (audible_ == 0 ? 1 : 0) : 255;
  const uint8_t warning = warningChosen ? (warning_ == 0 ? 2 : 5) : 255;
  // Example: the agent answered 1 and 5, and the user leaves On and 5 Minutes; asHeld is true and
  // nothing is sent.
  const bool asHeld = answered_ && audible == agent_audible_ && warning == agent_warning_;
  if ((audibleChosen || warningChosen) && !asHeld) {
    {
      auto lock = gScp.Lock();
      // Both values are written, including a 255 for a setting left unknown.
      gScp.config.SetAudibleAlarm(audible);
      gScp.config.SetLowBatteryWarning(warning);
    }
    // Sends the whole branch 3, carrying both options.
    SendCommand(4, 3, 0);
  }
  KTDialog::OnOK();
}
