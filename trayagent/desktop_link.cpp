#include "trayagent/desktop_link.h"

#include <fcntl.h>
#include <sys/socket.h>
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
}

DesktopLink::~DesktopLink() { End(); }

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
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    fd_ = pair[0];
  }
  reader_ = desktop::LineReader();
  said_something_ = false;
  notifier_ = std::make_unique<QSocketNotifier>(pair[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &DesktopLink::OnReadable);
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
  const bool open = reader_.ReadFrom(fd);
  while (std::optional<std::string> line = reader_.NextLine()) {
    const std::optional<desktop::Message> message = desktop::Decode(*line);
    if (!message) continue;  // nothing the desktop side means
    if (message->verb == "ready") {
      said_something_ = true;
      retry_ms_ = kRetryMs;
      up_ = true;
      if (was_up_ || said_no_display_) Say("the display " + display_ + " is back: the agent shows its icon again");
      was_up_ = true;
      said_no_display_ = false;
      if (onUp) onUp();
    } else if (message->verb == "nodisplay") {
      said_something_ = true;
      retry_ms_ = kRetryMs;
      if (!said_no_display_ && !was_up_) {
        const std::string why = message->fields.empty() ? std::string() : " (" + message->fields[0] + ")";
        Say("the display " + display_ + " cannot be reached" + why +
            ": the agent watches the UPS without its icon, and shows it once the display can be reached");
      }
      said_no_display_ = true;
    } else if (onMessage) {
      onMessage(*message);
    }
    if (!Linked()) return;  // a handler ended the link
  }
  if (!open) Lost();
}

void DesktopLink::Lost() {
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
  const bool wasUp = up_.exchange(false);
  if (wasUp) {
    Say("the display " + display_ +
        " went away: the agent goes on watching the UPS without its icon, and shows it again when the display "
        "returns");
    said_no_display_ = true;
  }
  // One that ended without a word (it could not even start its display): tried again less often.
  if (!said_something_) retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
  if (onDown) onDown();
  if (!ended_) retry_.start(retry_ms_);
}

void DesktopLink::End() {
  ended_ = true;
  retry_.stop();
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (fd_ < 0) return;
  // The desktop side ends at the end of its socket too; "end" is the polite form.
  desktop::WriteMessage(fd_, {"end", {}}, 200);
  ::close(fd_);
  fd_ = -1;
  up_ = false;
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
  if (link_.Send({"box", {std::to_string(box->id), std::to_string(box->flags), box->caption, box->text}})) {
    shown_[box->id] = box;
    return;
  }
  // No display to show it on: the user learns of it where the agent's output goes.
  std::string text = box->text;
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " / ");
  std::fprintf(stderr, "Vigil95: not shown (no display): %s: %s\n", box->caption.c_str(), text.c_str());
  Closed(box);
}

void LinkedMessageBoxes::Withdraw(const std::shared_ptr<Box>& box) {
  if (shown_.erase(box->id) > 0) link_.Send({"close", {std::to_string(box->id)}});
}

void LinkedMessageBoxes::OnClosed(uint64_t id) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  const std::shared_ptr<Box> box = it->second;
  shown_.erase(it);
  Closed(box);
}

void LinkedMessageBoxes::LinkDown() {
  std::map<uint64_t, std::shared_ptr<Box>> gone;
  gone.swap(shown_);
  for (auto& [id, box] : gone) Closed(box);
}

void LinkedShellMessages::Show(const std::string& caption, const std::string& text) {
  if (ended_ || waiting_ != 0) return;  // one at a time, as a modal box is
  const uint64_t id = ++last_id_;
  if (!link_.Send({"shell", {std::to_string(id), caption, text}})) {
    std::fprintf(stderr, "Vigil95: not shown (no display): %s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  // Waits as a modal box does, the events going on.
  QEventLoop loop;
  waiting_ = id;
  wake_ = [&loop] { loop.quit(); };
  loop.exec();
  wake_ = nullptr;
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
