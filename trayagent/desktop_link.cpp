#include "trayagent/desktop_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/ktdiag.h"
#include "platform/process.h"
#include "trayagent/agent_about_dlg.h"
#include "trayagent/agent_frame.h"
#include "trayagent/agent_strings.h"

namespace {

constexpr long kMaxId = 1L << 62;

std::string DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0' ? display : "(none named)";
}

}  // namespace

DesktopLink::DesktopLink(std::string program) : program_(std::move(program)), display_(DisplayName()) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &DesktopLink::Spawn);
  up_wait_.setSingleShot(true);
  connect(&up_wait_, &QTimer::timeout, this, &DesktopLink::OnUpTimeout);
}

DesktopLink::~DesktopLink() { End(); }

void DesktopLink::SetWaits(int upWaitMs, int retryMs) {
  up_wait_ms_ = upWaitMs;
  retry_base_ms_ = retryMs;
  retry_ms_ = retryMs;
}

void DesktopLink::Say(const std::string& line) {
  // The trace goes to standard error too: said once, there.
  if (KtDiag::IsOutputEnabled()) {
    Diag() << "Vigil95: " << line << "\n";
  } else {
    std::fprintf(stderr, "Vigil95: %s\n", line.c_str());
  }
}

void DesktopLink::Start() {
  ended_ = false;
  if (!Linked()) Spawn();
}

bool DesktopLink::Linked() const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  return fd_ >= 0;
}

void DesktopLink::Spawn() {
  if (ended_ || Linked()) return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Say(std::string("the desktop side cannot be started: ") + std::strerror(errno));
    retry_.start(retry_ms_);
    return;
  }
  platform::ProcessOptions options;
  options.passDescriptor = pair[1];
  options.environment = {std::string(desktop::kLinkVariable) + "=" + std::to_string(desktop::kLinkDescriptor)};
  const platform::ProcessResult r = platform::StartProgram(std::vector<std::string>{program_}, options);
  ::close(pair[1]);
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    ::close(pair[0]);
    Say("the desktop side cannot be started: " + std::string(std::strerror(r.sysError)));
    retry_.start(retry_ms_);
    return;
  }
  // The process is held by a descriptor of its own while it is linked, so that ending it never
  // reaches another process that got its number: it is reaped in the background once it ends.
  // While the side's end of the link is open the process has not ended.
  side_pid_ = r.pid;
  side_pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0));
  pollfd side{pair[0], POLLRDHUP, 0};
  if (side_pidfd_ >= 0 && ::poll(&side, 1, 0) > 0 && (side.revents & (POLLRDHUP | POLLHUP)) != 0) {
    ::close(side_pidfd_);
    side_pidfd_ = -1;
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd_ = pair[0];
  }
  reader_ = desktop::LineReader();
  said_something_ = false;
  window_start_ = std::chrono::steady_clock::now();
  window_lines_ = 0;
  window_bytes_ = 0;
  notifier_ = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &DesktopLink::OnReadable);
  up_wait_.start(up_wait_ms_);
}

bool DesktopLink::Send(const desktop::Message& message) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (fd_ < 0) return false;
  if (desktop::WriteMessage(fd_, message, kWriteWaitMs)) return true;
  // A desktop side that does not read (or left half a line behind): dropped, a new one follows.
  ::shutdown(fd_, SHUT_RDWR);
  return false;
}

void DesktopLink::OnReadable() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd = fd_;
  }
  if (fd < 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - window_start_ >= std::chrono::milliseconds(kFloodWindowMs)) {
    window_start_ = now;
    window_lines_ = 0;
    window_bytes_ = 0;
  }
  // A bounded piece at a time, each line handled as it comes; what is left is read on the next
  // turn of the event loop, after the monitor pass that is due.
  bool flood = false;
  size_t taken = 0;
  const desktop::LineReader::ReadEnd end =
      reader_.ReadFrom(fd, desktop::LineReader::kReadBudget, [&](const std::string& line) {
        if (++window_lines_ > kFloodLines) {
          flood = true;
          return false;
        }
        return OnLine(line);
      }, &taken);
  window_bytes_ += taken;
  if (!Linked()) return;  // a handler ended the link
  if (flood || window_bytes_ > kFloodBytes) {
    EndFlooding("more than " + std::to_string(flood ? kFloodLines : kFloodBytes) +
                (flood ? " lines" : " bytes") + " within a second");
    return;
  }
  if (reader_.Overlong()) {
    EndFlooding("a line longer than " + std::to_string(desktop::LineReader::kMaxLine) + " bytes");
    return;
  }
  if (end == desktop::LineReader::ReadEnd::kClosed) Lost();
}

bool DesktopLink::OnLine(const std::string& line) {
  const std::optional<desktop::Message> message = desktop::Decode(line);
  if (!message) return true;  // nothing the desktop side means
  if (message->verb == "ready") {
    up_wait_.stop();
    said_something_ = true;
    retry_ms_ = retry_base_ms_;
    up_ = true;
    if (was_up_ || said_no_display_) Say("the display " + display_ + " is back: the agent shows its icon again");
    was_up_ = true;
    said_no_display_ = false;
    if (onUp) onUp();
  } else if (message->verb == "nodisplay") {
    said_something_ = true;
    retry_ms_ = retry_base_ms_;
    if (!said_no_display_ && !was_up_) {
      const std::string why = message->fields.empty() ? std::string() : " (" + message->fields[0] + ")";
      Say("the display " + display_ + " cannot be reached" + why +
          ": the agent watches the UPS without its icon, and shows it once the display can be reached");
    }
    said_no_display_ = true;
  } else if (onMessage) {
    onMessage(*message);
  }
  return Linked();
}

void DesktopLink::OnUpTimeout() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd = fd_;
  }
  if (fd < 0 || up_) return;
  Diag() << "Vigil95: the desktop side (process " << static_cast<long>(side_pid_) << ") did not come up within "
         << up_wait_ms_ / 1000 << " s; it is ended\n";
  if (!said_no_display_ && !was_up_) {
    Say("the display " + display_ + " cannot be reached (it does not answer within " +
        std::to_string(up_wait_ms_ / 1000) +
        " s): the agent watches the UPS without its icon, and shows it once the display can be reached");
  }
  said_no_display_ = true;
  said_something_ = false;  // tried again less often, as a side that ended without a word
  EndSide(fd);
  Lost();
}

void DesktopLink::EndSide(int fd) {
  if (side_pidfd_ >= 0) {
    ::syscall(SYS_pidfd_send_signal, side_pidfd_, SIGKILL, nullptr, 0);
  } else if (side_pid_ > 0) {
    // No descriptor for the process: its number is still its own while its end of the link is
    // open.
    pollfd side{fd, POLLRDHUP, 0};
    if (::poll(&side, 1, 0) >= 0 && (side.revents & (POLLRDHUP | POLLHUP)) == 0) ::kill(side_pid_, SIGKILL);
  }
}

void DesktopLink::EndFlooding(const std::string& what) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd = fd_;
  }
  Say("the desktop side sent " + what + ": it is ended, and another started");
  said_something_ = false;  // a side that floods again is tried less often
  EndSide(fd);
  Lost(true);
}

void DesktopLink::Lost(bool quiet) {
  up_wait_.stop();
  // Perhaps inside the notifier's own signal: it goes once that has returned.
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  if (side_pidfd_ >= 0) ::close(side_pidfd_);
  side_pidfd_ = -1;
  side_pid_ = -1;
  const bool wasUp = up_.exchange(false);
  if (wasUp && !quiet) {
    Say("the display " + display_ +
        " went away: the agent goes on watching the UPS without its icon, and shows it again when the display "
        "returns");
  }
  if (wasUp) said_no_display_ = true;
  // One that ended without a word (it could not even start its display): tried again less often.
  if (!said_something_) retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
  if (onDown) onDown();
  if (!ended_) retry_.start(retry_ms_);
}

void DesktopLink::End() {
  ended_ = true;
  retry_.stop();
  up_wait_.stop();
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (fd_ >= 0) {
      if (up_) {
        // The desktop side ends at the end of its socket too; "end" is the polite form.
        desktop::WriteMessage(fd_, {"end", {}}, 200);
      } else {
        // One that is not up may never read its socket (its display does not answer).
        EndSide(fd_);
      }
      ::close(fd_);
      fd_ = -1;
    }
    up_ = false;
  }
  if (side_pidfd_ >= 0) ::close(side_pidfd_);
  side_pidfd_ = -1;
  side_pid_ = -1;
}

bool LinkedTrayIcon::Apply(int operation, bool running, const QString& tip) {
  const bool shownBefore = shown_;
  wanted_ = operation != kTrayDelete;
  running_ = running;
  tip_ = tip;
  if (link_.Up()) SendState(operation);
  if (!wanted_) {
    shown_ = false;
    seen_ = false;
    return shownBefore;
  }
  seen_ = shown_;
  return shown_;
}

void LinkedTrayIcon::SendState(int operation) {
  link_.Send({"tray", {std::to_string(operation), running_ ? "1" : "0", tip_.toStdString()}});
}

void LinkedTrayIcon::LinkUp() {
  if (wanted_) SendState(kTrayAdd);
}

TrayChange LinkedTrayIcon::Watch() {
  if (!wanted_ || shown_ == seen_) return TrayChange::kNone;
  seen_ = shown_;
  return shown_ ? TrayChange::kCame : TrayChange::kWent;
}

bool LinkedTrayIcon::ShowAbout(const AboutTexts& texts) {
  link_.Send({"about", {texts.name.toStdString(), texts.version.toStdString(), texts.state.toStdString()}});
  return true;  // never shown here: this process has no display
}

bool LinkedTrayIcon::PopupMenu() {
  link_.Send({"menu", {}});
  return true;
}

LinkedMessageBoxes::LinkedMessageBoxes(DesktopLink& link) : link_(link) {}

LinkedMessageBoxes::~LinkedMessageBoxes() { CloseAll(); }

void LinkedMessageBoxes::Present(const std::shared_ptr<Box>& box) {
  if (link_.Up()) {
    if (!ShowOnSide(box)) NotShown(box);
  } else if (link_.Linked()) {
    waiting_[box->id] = box;  // a side starts: shown once it is up, said if it never comes up
  } else {
    NotShown(box);
  }
}

bool LinkedMessageBoxes::ShowOnSide(const std::shared_ptr<Box>& box) {
  if (!link_.Send({"box", {std::to_string(box->id), std::to_string(box->flags), box->caption, box->text}})) {
    return false;
  }
  shown_[box->id] = box;
  return true;
}

void LinkedMessageBoxes::NotShown(const std::shared_ptr<Box>& box) {
  // No display to show it on: the user learns of it where the agent's output goes.
  std::string text = box->text;
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " / ");
  std::fprintf(stderr, "Vigil95: not shown (no display): %s: %s\n", box->caption.c_str(), text.c_str());
  Closed(box);
}

void LinkedMessageBoxes::Withdraw(const std::shared_ptr<Box>& box) {
  if (shown_.erase(box->id) > 0) {
    link_.Send({"close", {std::to_string(box->id)}});
  } else if (const auto it = waiting_.find(box->id); it != waiting_.end()) {
    // Replaced or ended before any display showed it.
    waiting_.erase(it);
    NotShown(box);
  }
}

void LinkedMessageBoxes::OnClosed(uint64_t id) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  const std::shared_ptr<Box> box = it->second;
  shown_.erase(it);
  Closed(box);
}

void LinkedMessageBoxes::LinkUp() {
  std::map<uint64_t, std::shared_ptr<Box>> waited;
  waited.swap(waiting_);
  for (auto& [id, box] : waited) {
    if (!link_.Up() || !ShowOnSide(box)) NotShown(box);
  }
}

void LinkedMessageBoxes::LinkDown() {
  std::map<uint64_t, std::shared_ptr<Box>> gone;
  gone.swap(shown_);
  for (auto& [id, box] : gone) Closed(box);
  std::map<uint64_t, std::shared_ptr<Box>> waited;
  waited.swap(waiting_);
  for (auto& [id, box] : waited) NotShown(box);
}

void LinkedShellMessages::Wait() {
  // As a modal box does, the events going on.
  QEventLoop loop;
  wake_ = [&loop] { loop.quit(); };
  loop.exec();
  wake_ = nullptr;
}

void LinkedShellMessages::Show(const std::string& caption, const std::string& text) {
  if (ended_ || waiting_ != 0 || waiting_up_) return;  // one at a time, as a modal box is
  if (link_.Linked() && !link_.Up()) {
    // A side starts: the box waits for it to come up, or not.
    waiting_up_ = true;
    Wait();
    waiting_up_ = false;
  }
  const uint64_t id = ++last_id_;
  if (ended_ || !link_.Up() || !link_.Send({"shell", {std::to_string(id), caption, text}})) {
    std::fprintf(stderr, "Vigil95: not shown (no display): %s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  waiting_ = id;
  Wait();
  if (waiting_ != 0) link_.Send({"dismiss", {std::to_string(id)}});  // ended by End
  waiting_ = 0;
}

void LinkedShellMessages::End() {
  ended_ = true;
  if (wake_) wake_();
}

void LinkedShellMessages::OnClosed(uint64_t id) {
  if (waiting_ == 0 || id != waiting_) return;
  waiting_ = 0;
  if (wake_) wake_();
}

void LinkedShellMessages::LinkUp() {
  if (waiting_up_ && wake_) wake_();
}

void LinkedShellMessages::LinkDown() {
  waiting_ = 0;
  if (wake_) wake_();
}

LinkedDesktop::LinkedDesktop(std::string program, std::function<CAgentFrame*()> frame)
    : link_(std::move(program)),
      frame_(std::move(frame)),
      owned_tray_(std::make_unique<LinkedTrayIcon>(link_)),
      tray_(owned_tray_.get()),
      boxes_(std::make_shared<LinkedMessageBoxes>(link_)),
      shell_(link_) {
  link_.onMessage = [this](const desktop::Message& m) { Dispatch(m); };
  link_.onUp = [this] {
    if (tray_) tray_->LinkUp();
    boxes_->LinkUp();
    shell_.LinkUp();
  };
  link_.onDown = [this] {
    if (tray_) tray_->LinkDown();
    boxes_->LinkDown();
    shell_.LinkDown();
  };
  SetShellMessagePresenter(&shell_);
}

LinkedDesktop::~LinkedDesktop() {
  SetShellMessagePresenter(nullptr);
  link_.onMessage = nullptr;
  link_.onUp = nullptr;
  link_.onDown = nullptr;
  link_.End();
}

std::unique_ptr<TrayIcon> LinkedDesktop::TakeTray() { return std::move(owned_tray_); }

void LinkedDesktop::Bell() { link_.Send({"bell", {}}); }

void LinkedDesktop::Dispatch(const desktop::Message& m) {
  if (m.verb == "tray") {
    if (const auto shown = desktop::NumberField(m, 0, 0, 1); shown && tray_) tray_->SetShown(*shown == 1);
  } else if (m.verb == "closed") {
    if (const auto id = desktop::NumberField(m, 0, 1, kMaxId)) boxes_->OnClosed(static_cast<uint64_t>(*id));
  } else if (m.verb == "answered") {
    if (const auto id = desktop::NumberField(m, 0, 1, kMaxId)) shell_.OnClosed(static_cast<uint64_t>(*id));
  } else if (m.verb == "click" || m.verb == "command") {
    const auto number = desktop::NumberField(m, 0, 0, 0xFFFF);
    if (!number) return;
    // After the read: what the frame does may wait for a box of its own.
    QTimer::singleShot(0, &link_, [this, click = m.verb == "click", n = static_cast<int>(*number)] {
      CAgentFrame* frame = frame_();
      if (!frame) return;
      if (click) {
        frame->OnTrayNotify(1, n);
      } else if (n == kCommandAbout) {
        frame->OnAbout();
      } else if (n == kCommandMonitor) {
        frame->OnMonitor();
      }
    });
  }
}
