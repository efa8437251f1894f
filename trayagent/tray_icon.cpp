/*
 * Wraps one QSystemTrayIcon behind TrayIcon, tracking two flags: wanted_ (added and not deleted)
 * and present_ (a tray was available at the last check). Apply creates the icon on its first
 * non-delete call, sets its picture and tip, and reports whether a tray shows it. Watch, called
 * repeatedly, shows a waiting icon once a tray appears and reports each change in tray presence.
 * Activations are forwarded to the mouse callback as the frame's mouse message codes.
 */
#include "trayagent/tray_icon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "trayagent/agent_pictures.h"

namespace {

// On X11 Qt docks a shown icon as soon as a tray comes, and takes it away when the tray goes.
// Elsewhere the icon is shown once a look finds a tray.
bool DocksWhenATrayComes() {
  // Qt names its X11 platform xcb; on any other platform a wanted icon stays hidden until
  // isSystemTrayAvailable reports a tray.
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

QPoint TrayIcon::MenuPosition() const { return QCursor::pos(); }

SystemTrayIcon::SystemTrayIcon(std::function<void(int)> mouse) : mouse_(std::move(mouse)) {}

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::Apply(int operation, bool running, const QString& tip) {
  if (operation == kTrayDelete) {
    // Checked before the reset: an icon never added, or added while no tray was present, reports
    // false.
    const bool shown = icon_ != nullptr && wanted_ && present_;
    icon_.reset();
    wanted_ = false;
    return shown;
  }
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    // With this object as context, the connection ends when either the icon or this wrapper is
    // destroyed.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::DoubleClick) mouse_(kMouseLeftDoubleClick);
      if (why == QSystemTrayIcon::Context) mouse_(kMouseRightDown);
    });
  }
  icon_->setIcon(AgentIcon(running ? kIconRunning : kIconStartup));
  icon_->setToolTip(tip);
  if (operation == kTrayAdd) wanted_ = true;
  present_ = QSystemTrayIcon::isSystemTrayAvailable();
  // A modify before any add creates and updates the icon but never shows it.
  if (wanted_ && !icon_->isVisible() && (present_ || DocksWhenATrayComes())) icon_->show();
  return wanted_ && present_;
}

TrayChange SystemTrayIcon::Watch() {
  if (!icon_ || !wanted_) return TrayChange::kNone;
  const bool present = QSystemTrayIcon::isSystemTrayAvailable();
  if (present && !icon_->isVisible()) icon_->show();
  // Only a flip is reported: present_ false and a tray now available gives kCame once, then kNone.
  if (present == present_) return TrayChange::kNone;
  present_ = present;
  return present ? TrayChange::kCame : TrayChange::kWent;
}

QPoint SystemTrayIcon::MenuPosition() const {
  if (icon_) {
    const QRect r = icon_->geometry();
    // An invalid rectangle falls back to the cursor position.
    if (r.isValid()) return r.topLeft();
  }
  return TrayIcon::MenuPosition();
}
