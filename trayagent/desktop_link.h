// The agent's end of the link to its desktop side (trayagent/desktop_protocol.h): the desktop
// side started and started again, and what the shell shows through it.
//
//   DesktopLink         the desktop side's process and socket; started at once, and again every
//                       kRetryMs after it ended (longer after one that ended without a word);
//                       says on standard error and in the trace when the display cannot be
//                       reached, went away or is back
//   LinkedTrayIcon      the shell's tray icon, shown there; asked again of each new desktop
//                       side, so that the icon comes back with the display
//   LinkedMessageBoxes  the agent's boxes, shown there; a box that no display can show is said
//                       on standard error and taken as answered
//   LinkedShellMessages the shell's own boxes, shown there; without a display, standard error
//
// Everything runs on the user-interface thread, but Send and the box threads' waits (any thread).
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "trayagent/desktop_protocol.h"
#include "trayagent/qt_message_boxes.h"
#include "trayagent/tray_icon.h"
#include "trayagent/vigil95_engine.h"

class CAgentFrame;
class QSocketNotifier;

class DesktopLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetryMs = 5000;
  static constexpr int kLongestRetryMs = 300000;
  static constexpr int kWriteWaitMs = 2000;

  // `program` is started as the desktop side (the running program itself: /proc/self/exe).
  explicit DesktopLink(std::string program);
  ~DesktopLink() override;

  // Starts the desktop side (and keeps one going until End).
  void Start();
  // Ends the desktop side and starts no other.
  void End();
  // A desktop side runs (perhaps not yet up): what is sent now reaches it.
  bool Linked() const;
  // The desktop side said it shows on its display.
  bool Up() const { return up_; }
  // Sends to the desktop side (any thread); false when none is linked or it does not read.
  bool Send(const desktop::Message& message);

  // What the desktop side says (after the link has taken what is its own), and the moments it
  // came up and went (user-interface thread).
  std::function<void(const desktop::Message&)> onMessage;
  std::function<void()> onUp;
  std::function<void()> onDown;

 private:
  void Spawn();
  void OnReadable();
  // The desktop side is gone (or was dropped): its socket closed, the next one planned.
  void Lost();
  void Say(const std::string& line);

  std::string program_;
  std::string display_;
  mutable std::mutex write_mutex_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  desktop::LineReader reader_;
  QTimer retry_;
  std::atomic<bool> up_{false};
  bool ended_ = false;
  bool said_no_display_ = false;  // since it was last up
  bool was_up_ = false;           // some desktop side was up before
  bool said_something_ = false;   // this desktop side said ready or nodisplay
  int retry_ms_ = kRetryMs;
};

class LinkedTrayIcon : public TrayIcon {
 public:
  explicit LinkedTrayIcon(DesktopLink& link) : link_(link) {}
  bool Apply(int operation, bool running, const QString& tip) override;
  TrayChange Watch() override;
  bool ShowAbout(const AboutTexts& texts) override;
  bool PopupMenu() override;

  // What the desktop side says of its tray, and its coming and going.
  void SetShown(bool shown) { shown_ = shown; }
  void LinkUp();
  void LinkDown() { shown_ = false; }

 private:
  void SendState(int operation);

  DesktopLink& link_;
  bool wanted_ = false;
  bool running_ = false;
  QString tip_;
  bool shown_ = false;  // the desktop side's tray shows the icon
  bool seen_ = false;   // shown_ at the last Apply or Watch
};

class LinkedMessageBoxes : public KT_QtMessageBoxes {
  Q_OBJECT

 public:
  explicit LinkedMessageBoxes(DesktopLink& link);
  ~LinkedMessageBoxes() override;
  // The desktop side closed this box; the link went (every box it showed is gone).
  void OnClosed(uint64_t id);
  void LinkDown();

 protected:
  void Present(const std::shared_ptr<Box>& box) override;
  void Withdraw(const std::shared_ptr<Box>& box) override;

 private:
  DesktopLink& link_;
  std::map<uint64_t, std::shared_ptr<Box>> shown_;  // user-interface thread
};

class LinkedShellMessages : public ShellMessagePresenter {
 public:
  explicit LinkedShellMessages(DesktopLink& link) : link_(link) {}
  void Show(const std::string& caption, const std::string& text) override;
  void End() override;
  void OnClosed(uint64_t id);
  void LinkDown();

 private:
  DesktopLink& link_;
  uint64_t last_id_ = 0;
  uint64_t waiting_ = 0;  // the box Show waits for, 0 none
  bool ended_ = false;
  std::function<void()> wake_;
};

// The three together, with what the desktop side says dispatched: mouse messages and menu
// commands to the frame the function gives (null: none yet).
class LinkedDesktop {
 public:
  LinkedDesktop(std::string program, std::function<CAgentFrame*()> frame);
  ~LinkedDesktop();
  DesktopLink& Link() { return link_; }
  // The tray icon for the application (once).
  std::unique_ptr<TrayIcon> TakeTray();
  std::shared_ptr<LinkedMessageBoxes> Boxes() { return boxes_; }
  // Rings the desktop's bell (any thread).
  void Bell();

 private:
  void Dispatch(const desktop::Message& message);

  DesktopLink link_;
  std::function<CAgentFrame*()> frame_;
  std::unique_ptr<LinkedTrayIcon> owned_tray_;
  LinkedTrayIcon* tray_;
  std::shared_ptr<LinkedMessageBoxes> boxes_;
  LinkedShellMessages shell_;
};
