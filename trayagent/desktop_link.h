// The agent's end of the link to its desktop side (trayagent/desktop_protocol.h): the desktop
// side started and started again, and what the shell shows through it.
//
//   DesktopLink         the desktop side's process and socket; started at once, and again every
//                       kRetryMs after it ended (longer after one that ended without a word);
//                       says on standard error and in the trace when the display cannot be
//                       reached, went away or is back. A side that has not said it is up within
//                       kUpWaitMs (a display that accepts and never answers, or is stopped) is
//                       ended, as is one that floods the link (more than kFloodLines lines or
//                       kFloodBytes bytes within kFloodWindowMs, or a line over the limit); the
//                       next one follows as after any other end. The link reads at most
//                       LineReader::kReadBudget bytes at a time, so the user-interface thread
//                       (the monitor passes) never waits for what the side sends.
//   LinkedTrayIcon      the shell's tray icon, shown there; asked again of each new desktop
//                       side, so that the icon comes back with the display
//   LinkedMessageBoxes  the agent's boxes, shown there; a box counts as shown only on a side
//                       that said it is up: one given while a side starts waits for it, and a box
//                       that no display shows (no side, or the side did not come up) is said on
//                       standard error and taken as answered
//   LinkedShellMessages the shell's own boxes, the same way
//
// Everything runs on the user-interface thread, but Send and the box threads' waits (any thread).
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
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
  // A desktop side starts in well under a second to a few seconds on a loaded machine.
  static constexpr int kUpWaitMs = 15000;
  // What a side says in a second is a few short lines (clicks, menu commands, its tray).
  static constexpr int kFloodWindowMs = 1000;
  static constexpr size_t kFloodLines = 1000;
  static constexpr size_t kFloodBytes = 256 * 1024;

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
  // The process of the desktop side linked now, or -1.
  pid_t SidePid() const { return side_pid_; }
  // Shorter waits (tests): for a side to come up, and before the next side after one ended.
  void SetWaits(int upWaitMs, int retryMs);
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
  // One line of the desktop side; false when the link ended meanwhile.
  bool OnLine(const std::string& line);
  // The side did not come up within its wait.
  void OnUpTimeout();
  // Ends the side's process for certain (it may read nothing); `fd` is the link's socket.
  void EndSide(int fd);
  // Ends a side that floods the link, saying so, and plans the next one.
  void EndFlooding(const std::string& what);
  // The desktop side is gone (or was dropped): its socket closed, the next one planned; a
  // side that was up is said to have gone with its display unless `quiet`.
  void Lost(bool quiet = false);
  void Say(const std::string& line);

  std::string program_;
  std::string display_;
  mutable std::mutex write_mutex_;
  int fd_ = -1;
  pid_t side_pid_ = -1;
  int side_pidfd_ = -1;  // the side's process, as long as it is linked (-1: by pid)
  std::unique_ptr<QSocketNotifier> notifier_;
  desktop::LineReader reader_;
  QTimer retry_;
  QTimer up_wait_;
  std::atomic<bool> up_{false};
  bool ended_ = false;
  bool said_no_display_ = false;  // since it was last up
  bool was_up_ = false;           // some desktop side was up before
  bool said_something_ = false;   // this desktop side said ready or nodisplay
  int up_wait_ms_ = kUpWaitMs;
  int retry_base_ms_ = kRetryMs;
  int retry_ms_ = kRetryMs;
  // What the side sent in the current flood window.
  std::chrono::steady_clock::time_point window_start_{};
  size_t window_lines_ = 0;
  size_t window_bytes_ = 0;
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
  // The desktop side closed this box; a side came up (the boxes that waited for it are shown
  // there); the link went (every box it showed is gone, and those that waited were not shown).
  void OnClosed(uint64_t id);
  void LinkUp();
  void LinkDown();

 protected:
  void Present(const std::shared_ptr<Box>& box) override;
  void Withdraw(const std::shared_ptr<Box>& box) override;

 private:
  // Shows the box on the side that is up; false when it cannot be sent.
  bool ShowOnSide(const std::shared_ptr<Box>& box);
  // The box reached no display: said on standard error, and taken as answered.
  void NotShown(const std::shared_ptr<Box>& box);

  DesktopLink& link_;
  std::map<uint64_t, std::shared_ptr<Box>> shown_;    // user-interface thread
  std::map<uint64_t, std::shared_ptr<Box>> waiting_;  // for the side that starts
};

class LinkedShellMessages : public ShellMessagePresenter {
 public:
  explicit LinkedShellMessages(DesktopLink& link) : link_(link) {}
  void Show(const std::string& caption, const std::string& text) override;
  void End() override;
  void OnClosed(uint64_t id);
  void LinkUp();
  void LinkDown();

 private:
  // Runs the events until wake_ is called.
  void Wait();

  DesktopLink& link_;
  uint64_t last_id_ = 0;
  uint64_t waiting_ = 0;     // the box Show waits for, 0 none
  bool waiting_up_ = false;  // Show waits for the side that starts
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
