/*
 * Builds the agent's modeless About box. AboutTextsFor reads two application-type names and the
 * agent version from a fresh SetupData, and picks the active or idle wording from the interface
 * type. The dialog constructor lays these texts out beside a 48-pixel running icon. The
 * interface-type constructor delegates to the texts constructor, so both paths end in the same
 * layout. The box shows, raises and activates itself before its constructor returns, and deletes
 * itself when closed.
 */
#include "trayagent/agent_about_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/setup_data.h"
#include "trayagent/agent_pictures.h"
#include "trayagent/agent_strings.h"

// Only types 1 to 3 count as active; zero, negative values and anything from 4 up read as idle, so
// 3 gives "Agent is active" and 4 gives "Agent is idle".
bool AgentIsActive(int interfaceType) { return interfaceType >= 1 && interfaceType <= 3; }

AboutTexts AboutTextsFor(int interfaceType) {
  AboutTexts texts;
  const SetupData setup;
  texts.name = QString::fromStdString(setup.GetApplicationTypeName(6) + " " + setup.GetApplicationTypeName(8));
  const std::string version = setup.GetAgentVersionText();
  // An unknown version leaves texts.version empty, so the version label is still built but shows
  // nothing.
  if (!version.empty()) texts.version = QString::fromStdString("Version: " + version);
  texts.state = AgentIsActive(interfaceType) ? "Agent is active" : "Agent is idle";
  return texts;
}

CAgentAboutDlg::CAgentAboutDlg(int interfaceType, QWidget* parent) : CAgentAboutDlg(AboutTextsFor(interfaceType), parent) {}

CAgentAboutDlg::CAgentAboutDlg(const AboutTexts& texts, QWidget* parent) : QDialog(parent) {
  // The object frees itself once closed, so any raw pointer kept to it dangles afterwards; holders
  // need a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  name_text_ = texts.name;
  version_text_ = texts.version;
  state_text_ = texts.state;
  setWindowTitle("About " + name_text_);

  auto* icon = new QLabel(this);
  icon->setPixmap(AgentPixmap(kIconRunning, 48));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto label = [this](int id, const QString& text) {
    auto* l = new QLabel(text, this);
    // The ctlN object names carry the control ids so each label can be looked up by name; the OK
    // button takes ctl1 below.
    l->setObjectName(QString("ctl%1").arg(id));
    return l;
  };
  auto* name = label(kAboutNameControl, name_text_);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* fixed = new QLabel(kAboutFixedLine, this);
  auto* versionLabel = label(kAboutVersionControl, version_text_);
  auto* state = label(kAboutStateControl, state_text_);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  for (QLabel* l : {name, fixed, versionLabel, state}) column->addWidget(l);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(icon);
  top->addLayout(column, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("ctl1");
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  // SetFixedSize sizes the dialog to its contents and stops the user from resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  show();
  raise();
  activateWindow();
}
