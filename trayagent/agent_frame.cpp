/*
 * Implements the hidden main window that handles tray mouse events and the tray menu's About and
 * Monitor commands. Double-clicks and the menu lead to OnAbout, which builds the texts from the
 * engine's interface type and hands them to the tray icon, or else to the single shared box in
 * gAgentAboutDlg. A right press shows the tray's own menu or the lazily built QMenu. Closing the
 * window removes the tray icon and quits the application.
 */
#include "trayagent/agent_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>

#include "core/base/ktdiag.h"
#include "platform/process.h"
#include "platform/service_settings.h"
#include "trayagent/agent_about_dlg.h"
#include "trayagent/agent_app.h"
#include "trayagent/agent_strings.h"
#include "trayagent/tray_icon.h"

// QPointer turns null by itself when the self-deleting dialog closes, so OpenAboutBox can tell
// whether one is open.
QPointer<CAgentAboutDlg> gAgentAboutDlg;

CAgentFrame::CAgentFrame(CAgentApp& app, bool trace) : QWidget(nullptr), app_(app) {
  setWindowTitle(QString::fromUtf8(kStringAppTitle));
  setWindowFlags(Qt::Window);
  gAgentAboutDlg = nullptr;
  KtDiag::EnableOutput(trace);
  monitor_folder_ = platform::ProgramDirectory();
}

// When the box is already gone, data() is null and the delete does nothing.
CAgentFrame::~CAgentFrame() { delete gAgentAboutDlg.data(); }

void CAgentFrame::closeEvent(QCloseEvent* event) {
  // The icon is removed first, while the frame and the tray still exist.
  app_.UpdateTrayIcon(kTrayDelete, 1);
  event->accept();
  QCoreApplication::quit();
}

void OpenAboutBox(const AboutTexts& texts) {
  if (!gAgentAboutDlg) {
    gAgentAboutDlg = new CAgentAboutDlg(texts);
  } else {
    gAgentAboutDlg->show();
    gAgentAboutDlg->raise();
    gAgentAboutDlg->activateWindow();
  }
}

QMenu* BuildTrayMenu(QWidget* parent, std::function<void()> about, std::function<void()> monitor) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("menu133");
  // The menu is the context object, so the actions stop calling about and monitor once the menu is
  // destroyed.
  QAction* aboutAction = menu->addAction(kMenuAboutText, menu, std::move(about));
  aboutAction->setObjectName(QString("cmd%1").arg(kCommandAbout));
  QAction* monitorAction = menu->addAction(kMenuMonitorText, menu, std::move(monitor));
  monitorAction->setObjectName(QString("cmd%1").arg(kCommandMonitor));
  return menu;
}

void CAgentFrame::OnAbout() {
  const AboutTexts texts = AboutTextsFor(app_.Engine().InterfaceType());
  // Where the desktop is another process's, the box is shown there.
  if (app_.Tray() && app_.Tray()->ShowAbout(texts)) return;
  OpenAboutBox(texts);
}

QMenu* CAgentFrame::TrayMenu() {
  if (!menu_) menu_ = BuildTrayMenu(this, [this] { OnAbout(); }, [this] { OnMonitor(); });
  return menu_;
}

int CAgentFrame::OnTrayNotify(int, int lParam) {
  switch (lParam) {
    case kMouseLeftDoubleClick:
    case kMouseRightDoubleClick:
      OnAbout();
      break;
    case kMouseRightDown:
      raise();
      // A tray that shows its own menu returns true. Otherwise the QMenu pops up at the tray's
      // menu position, or at the origin when there is no tray.
      if (app_.Tray() && app_.Tray()->PopupMenu()) break;
      TrayMenu()->popup(app_.Tray() ? app_.Tray()->MenuPosition() : QPoint());
      break;
    default:
      break;
  }
  return 0;
}

bool CAgentFrame::StartMonitor() {
  // First the console installed beside the agent, then whatever the search path finds.
  if (!monitor_folder_.empty()) {
    const platform::ProcessResult r = platform::StartProgram(std::vector<std::string>{monitor_folder_ + "/" + kMonitorProgram});
    // Any status other than a failure to start counts as success, whatever the program does
    // afterwards.
    if (r.status != platform::ProcessStatus::kFailedToStart) return true;
  }
  const platform::ProcessResult r = platform::StartProgram(std::vector<std::string>{kMonitorProgram});
  return r.status != platform::ProcessStatus::kFailedToStart;
}

void CAgentFrame::OnMonitor() {
  if (!StartMonitor()) app_.Engine().Message(kMonitorFailedText);
}
