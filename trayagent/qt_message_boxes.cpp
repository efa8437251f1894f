/*
 * Carries an agent box from the thread that asks for it to the user-interface thread, then waits
 * until it is closed. Show either logs the box and returns, or takes the box Starting announced
 * (or makes one), queues Open, and waits on cv_ until closed. Starting, Close and CloseAll end
 * boxes through Finish, which marks them closed under mutex_, wakes waiters, and takes the window
 * away on the object's thread. current_ is the one box these calls act on.
 */
#include "trayagent/qt_message_boxes.h"

#include <QMessageBox>
#include <QThread>

#include "platform/message_log.h"

namespace {

// Message box style bits the agent uses.
constexpr uint32_t kIconMask = 0xF0;
constexpr uint32_t kIconError = 0x10;
constexpr uint32_t kIconQuestion = 0x20;
constexpr uint32_t kIconWarning = 0x30;
constexpr uint32_t kIconInformation = 0x40;
constexpr uint32_t kTopmost = 0x40000;

// Only the masked icon bits choose the icon; any other value gives none.
QMessageBox::Icon IconOf(uint32_t flags) {
  switch (flags & kIconMask) {
    case kIconError:
      return QMessageBox::Critical;
    case kIconQuestion:
      return QMessageBox::Question;
    case kIconWarning:
      return QMessageBox::Warning;
    case kIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

KT_QtMessageBoxes::KT_QtMessageBoxes(QObject* parent) : QObject(parent), log_path_(platform::MessageLogPath()) {}

KT_QtMessageBoxes::~KT_QtMessageBoxes() { CloseAll(); }

void KT_QtMessageBoxes::Show(const std::string& text, const std::string& caption, uint32_t flags) {
  if (!log_path_.empty()) {
    platform::AppendMessageLog(log_path_, caption, text, "OK");
    return;
  }
  std::shared_ptr<Box> box;
  std::shared_ptr<Box> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an unclaimed current box with the same caption is taken. Otherwise a new box replaces
    // it, and the old one is finished below.
    if (current_ && !current_->claimed && current_->caption == caption) {
      // The box announced for this thread; closed already when a newer box came first.
      box = current_;
      box->claimed = true;
      // A Close that came between Starting and this Show ends the box here, unseen.
      if (box->closed) return;
    } else {
      previous = current_;
      box = NewBox(caption);
      box->claimed = true;
      current_ = box;
    }
    box->text = text;
    box->flags = flags;
  }
  // A box still open under an unannounced Show (WarnAdmin closes it first; a safety net).
  if (previous && !previous->closed) Finish(previous);
  // Queued, so that Show works from any thread while the widget is made on the object's thread.
  QMetaObject::invokeMethod(this, [this, box] { Open(box); }, Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under mutex_, the same lock Closed sets the flag under, so a close
  // before the wait is not missed.
  cv_.wait(lock, [&] { return box->closed; });
}

std::shared_ptr<KT_QtMessageBoxes::Box> KT_QtMessageBoxes::NewBox(const std::string& caption) {
  auto box = std::make_shared<Box>();
  // Pre-increment, so the first id is 1.
  box->id = ++last_id_;
  box->caption = caption;
  return box;
}

void KT_QtMessageBoxes::Starting(const std::string& caption) {
  std::shared_ptr<Box> box;
  std::shared_ptr<Box> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    box = NewBox(caption);
    previous = current_;
    current_ = box;
  }
  if (previous && !previous->closed) Finish(previous);
}

QMessageBox* MakeAgentBox(const std::string& text, const std::string& caption, uint32_t flags) {
  auto* w = new QMessageBox(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text),
                            QMessageBox::Ok);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  if (flags & kTopmost) w->setWindowFlag(Qt::WindowStaysOnTopHint);
  return w;
}

void KT_QtMessageBoxes::Open(const std::shared_ptr<Box>& box) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Close may have run between the queuing in Show and this call.
    if (box->closed) return;  // closed before it could be shown
  }
  Present(box);
}

void KT_QtMessageBoxes::Present(const std::shared_ptr<Box>& box) {
  QMessageBox* w = MakeAgentBox(box->text, box->caption, box->flags);
  // Closing by the user ends Show's wait through this connection.
  connect(w, &QMessageBox::finished, this, [this, box] { Closed(box); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    box->widget = w;
  }
  w->show();
  w->raise();
  w->activateWindow();
}

void KT_QtMessageBoxes::Withdraw(const std::shared_ptr<Box>& box) {
  // The widget is null when the box was never presented or has already deleted itself on close.
  if (box->widget) box->widget->close();
}

void KT_QtMessageBoxes::Closed(const std::shared_ptr<Box>& box) {
  std::lock_guard<std::mutex> lock(mutex_);
  box->closed = true;
  cv_.notify_all();
}

void KT_QtMessageBoxes::Finish(const std::shared_ptr<Box>& box) {
  Closed(box);
  // Widgets are touched only on the object's thread; another thread queues the withdrawal.
  if (QThread::currentThread() == thread()) {
    Withdraw(box);
  } else {
    QMetaObject::invokeMethod(this, [this, box] { Withdraw(box); }, Qt::QueuedConnection);
  }
}

bool KT_QtMessageBoxes::Close(const std::string& caption) {
  std::shared_ptr<Box> box;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the current box is reached, and only when its caption matches.
    if (!current_ || current_->closed || current_->caption != caption) return false;
    box = current_;
  }
  Finish(box);
  return true;
}

void KT_QtMessageBoxes::CloseAll() {
  std::shared_ptr<Box> box;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    box = current_;
  }
  if (box) Finish(box);
}

QMessageBox* KT_QtMessageBoxes::OpenBox() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_ || current_->closed) return nullptr;
  return current_->widget.data();
}
