/*
 * Runs the second process that holds the display for the agent, and checks first whether the
 * display can be reached at all. RunDesktopSide readies the process and either reports nodisplay
 * and exits, or starts Qt with a DesktopSide on the socket. DesktopSide decodes the agent's lines
 * into tray, menu, About, box and bell actions. It answers with the tray's state, clicks, commands
 * and closed boxes. The process quits when the socket closes, the agent says end, or a write to
 * the agent fails.
 */
#include "trayagent/desktop_side.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "trayagent/agent_about_dlg.h"
#include "trayagent/agent_frame.h"
#include "trayagent/agent_strings.h"
#include "trayagent/desktop_protocol.h"
#include "trayagent/qt_message_boxes.h"
#include "trayagent/tray_icon.h"

// X is probed only when Qt would use it: another platform named in QT_QPA_PLATFORM, or no platform
// named with WAYLAND_DISPLAY set, returns true untested.
bool DesktopDisplayReachable(std::string& why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool named = platform != nullptr && *platform != '\0';
  // Another platform named, or a Wayland session Qt may choose: Qt's own start decides.
  if (named && std::strncmp(platform, "xcb", 3) != 0) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // With QT_QPA_PLATFORM set to xcb, a Wayland session is still probed over X.
  if (!named && wayland != nullptr && *wayland != '\0') return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    why = "DISPLAY is not set";
    return false;
  }
  // A test connection, dropped at once; only its error code is kept, as the reason.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error == 0) return true;
  why = "no X server answers on it (error " + std::to_string(error) + ")";
  return false;
}

namespace {

class DesktopSide : public QObject {
 public:
  // The tray is checked once a second, so a tray that appears or goes away later is reported to
  // the agent.
  explicit DesktopSide(int fd) : fd_(fd), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &DesktopSide::OnReadable);
    watch_.setInterval(1000);
    connect(&watch_, &QTimer::timeout, this, &DesktopSide::WatchTray);
    watch_.start();
  }
  // Menu, About box and open boxes have no parent to delete them. A QPointer to a box already
  // deleted on close is null, and deleting null does nothing.
  ~DesktopSide() override {
    delete menu_;
    delete gAgentAboutDlg.data();
    for (auto& [id, box] : boxes_) delete box.data();
    for (auto& [id, box] : shells_) delete box.data();
  }

  void Send(const std::string& verb, std::vector<std::string> fields = {}) {
    // An agent that does not read is gone as far as this side is concerned.
    if (!desktop::WriteMessage(fd_, {verb, std::move(fields)}, 2000)) QApplication::quit();
  }

 private:
  void OnReadable() {
    // A bounded piece at a time: the rest comes on the next turn of the event loop.
    const desktop::LineReader::ReadEnd end =
        reader_.ReadFrom(fd_, desktop::LineReader::kReadBudget, [this](const std::string& line) {
          if (const std::optional<desktop::Message> message = desktop::Decode(line)) Handle(*message);
          return true;
        });
    // After kBudget or kDrained the notifier stays on, and the rest is read on a later activation.
    if (end == desktop::LineReader::ReadEnd::kClosed) {
      notifier_.setEnabled(false);
      QApplication::quit();
    }
  }

  void Shown(bool shown) {
    // Only a change is sent, so the watch timer's repeated calls do not fill the link.
    if (shown == shown_) return;
    shown_ = shown;
    Send("tray", {shown ? "1" : "0"});
  }

  void WatchTray() {
    switch (tray_.Watch()) {
      case TrayChange::kCame:
        Shown(true);
        break;
      case TrayChange::kWent:
        Shown(false);
        break;
      case TrayChange::kNone:
        break;
    }
  }

  static std::string Field(const desktop::Message& m, size_t i) { return i < m.fields.size() ? m.fields[i] : std::string(); }

  void Handle(const desktop::Message& m) {
    if (m.verb == "tray") {
      const auto operation = desktop::NumberField(m, 0, kTrayAdd, kTrayDelete);
      const auto running = desktop::NumberField(m, 1, 0, 1);
      // A message with an operation outside kTrayAdd to kTrayDelete, or a running flag other than
      // 0 or 1, is ignored.
      if (!operation || !running) return;
      const bool shown = tray_.Apply(static_cast<int>(*operation), *running == 1,
                                     QString::fromStdString(Field(m, 2)).left(kMaxTrayTip));
      // After a delete the icon counts as not shown, whatever Apply returned.
      Shown(*operation != kTrayDelete && shown);
    } else if (m.verb == "menu") {
      // The menu is built on the first request and reused after that.
      if (!menu_) {
        menu_ = BuildTrayMenu(
            nullptr, [this] { Send("command", {std::to_string(kCommandAbout)}); },
            [this] { Send("command", {std::to_string(kCommandMonitor)}); });
      }
      menu_->popup(tray_.MenuPosition());
    } else if (m.verb == "about") {
      OpenAboutBox({QString::fromStdString(Field(m, 0)), QString::fromStdString(Field(m, 1)),
                    QString::fromStdString(Field(m, 2))});
    } else if (m.verb == "box" || m.verb == "shell") {
      const bool shell = m.verb == "shell";
      // Ids must lie in [1, 2^62]; zero, negatives and text are ignored.
      const auto id = desktop::NumberField(m, 0, 1, 1L << 62);
      if (!id) return;
      // A shell box has no flags field (shell ID CAPTION TEXT, box ID FLAGS CAPTION TEXT), so its
      // caption and text sit one place earlier.
      const std::string text = Field(m, shell ? 2 : 3);
      const std::string caption = Field(m, shell ? 1 : 2);
      QMessageBox* box;
      if (shell) {
        box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
      } else {
        const auto flags = desktop::NumberField(m, 1, 0, 0xFFFFFFFFL);
        // Missing or invalid flags become 0: no icon, and not kept on top.
        box = MakeAgentBox(text, caption, flags ? static_cast<uint32_t>(*flags) : 0);
      }
      auto& open = shell ? shells_ : boxes_;
      open[*id] = box;
      // Every way a box finishes (the user, or close from the agent) erases it and tells the agent
      // which box it was.
      connect(box, &QMessageBox::finished, this, [this, shell, id = *id] {
        (shell ? shells_ : boxes_).erase(id);
        Send(shell ? "answered" : "closed", {std::to_string(id)});
      });
      box->show();
      box->raise();
      box->activateWindow();
    } else if (m.verb == "close" || m.verb == "dismiss") {
      auto& open = m.verb == "dismiss" ? shells_ : boxes_;
      const auto id = desktop::NumberField(m, 0, 1, 1L << 62);
      if (!id) return;
      const auto it = open.find(*id);
      // The pointer is null once the box has deleted itself. Closing it goes through the finished
      // handler, so the agent still hears closed or answered.
      if (it != open.end() && it->second) it->second->close();
    } else if (m.verb == "bell") {
      QApplication::beep();
    } else if (m.verb == "end") {
      QApplication::quit();
    }
  }

  int fd_;
  QSocketNotifier notifier_;
  desktop::LineReader reader_;
  SystemTrayIcon tray_{[this](int mouse) { Send("click", {std::to_string(mouse)}); }};
  QTimer watch_;
  bool shown_ = false;
  QMenu* menu_ = nullptr;
  std::map<long, QPointer<QMessageBox>> boxes_;
  std::map<long, QPointer<QMessageBox>> shells_;
};

}  // namespace

// The order matters: signals are ignored and the parent-death signal is armed before the check for
// an agent that has already gone. Only then is the display checked and Qt started.
int RunDesktopSide(int fd, int argc, char** argv) {
  // The agent decides what a stop from the terminal means; this side ends with it.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::prctl(PR_SET_NAME, "Vigil95");  // started as /proc/self/exe: named as the program it is
  // This side ends with the agent, whatever it does then: a display that never answers holds it
  // in its start, where it reads nothing from the link. An agent that ended before this was set
  // has closed its end of the link.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A zero-timeout poll catches an agent that ended before PR_SET_PDEATHSIG took hold; its closed
  // end shows as a hang-up.
  pollfd agent{fd, POLLRDHUP, 0};
  if (::poll(&agent, 1, 0) > 0 && (agent.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return 0;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string why;
  if (!DesktopDisplayReachable(why)) {
    // The reason reaches the agent before any QApplication is made, and the side exits with 0.
    desktop::WriteMessage(fd, {"nodisplay", {why}}, 2000);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vigil95");
  // Closing the last box must not end the side; it quits only through the quit calls.
  QApplication::setQuitOnLastWindowClosed(false);
  int status;
  {
    // The scope destroys DesktopSide and its widgets while the QApplication still exists.
    DesktopSide side(fd);
    side.Send("ready");
    status = QApplication::exec();
  }
  ::close(fd);
  return status;
}
