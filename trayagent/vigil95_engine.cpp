/*
 * Adapts the desktop agent to the shell's engine interface. The constructor routes the services'
 * message boxes and bell. Prepare loads settings, checks the working directory and builds the
 * assembly; Initialize and Pass drive the agent; Stop and Finish take it down. The free functions
 * send the shell's own messages to a log file, to a presenter set by SetShellMessagePresenter, or
 * to a modal box in this process. EndShellMessages answers the open one and suppresses later ones.
 */
#include "trayagent/vigil95_engine.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>

#include "agent/engine/agent.h"
#include "agent/service/agent_assembly.h"
#include "agent/service/stop_signals.h"
#include "core/scp/scp.h"
#include "platform/message_log.h"
#include "platform/service_settings.h"
#include "trayagent/agent_strings.h"
#include "trayagent/qt_message_boxes.h"
#include "trayagent/win95_services.h"

namespace {

// The shell's box on the screen, and whether the program is stopping (user-interface thread).
QPointer<QMessageBox> g_shell_box;
// Set once by EndShellMessages and never cleared; logging is checked before it and still happens
// afterwards.
bool g_shell_messages_ended = false;
ShellMessagePresenter* g_shell_presenter = nullptr;

}  // namespace

void ShowShellMessage(const std::string& text) {
  const std::string caption = kStringAppTitle;
  const std::string log = platform::MessageLogPath();
  if (!log.empty()) {
    // With a log path set, the message is recorded as answered OK and nothing is shown.
    platform::AppendMessageLog(log, caption, text, "OK");
    return;
  }
  if (g_shell_messages_ended) return;
  if (g_shell_presenter) {
    g_shell_presenter->Show(caption, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  // The QPointer clears itself when box is destroyed on return, so EndShellMessages finds no stale
  // box.
  g_shell_box = &box;
  // exec runs a nested event loop, so other queued work, such as the stop pipe, is handled while
  // the box is open.
  box.exec();
}

void EndShellMessages() {
  g_shell_messages_ended = true;
  // Only a box shown by this process is answered here; a presenter's box is answered through its
  // End.
  if (g_shell_box) g_shell_box->done(QMessageBox::Ok);
  if (g_shell_presenter) g_shell_presenter->End();
}

void SetShellMessagePresenter(ShellMessagePresenter* presenter) { g_shell_presenter = presenter; }

Vigil95Engine::Vigil95Engine(KT_SCP& scp, KT_Win95Services& services, KT_Agent& agent, StopSignalWatcher* stopSignals,
                             std::shared_ptr<KT_QtMessageBoxes> boxes)
    : scp_(scp),
      services_(services),
      agent_(agent),
      signals_(stopSignals),
      boxes_(boxes ? std::move(boxes) : std::make_shared<KT_QtMessageBoxes>()) {
  services_.UseMessageBoxes(boxes_);
  // The beep is queued to the application object, so it sounds on that object's thread whichever
  // thread rings the bell.
  services_.SetBell([] { QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection); });
}

Vigil95Engine::~Vigil95Engine() {
  // Detaches the boxes and the global services pointer so neither still refers to this engine's
  // objects once it is gone.
  services_.UseMessageBoxes(nullptr);
  SetAgentServices(nullptr);
}

int Vigil95Engine::AlreadyRunning(std::string& found) {
  const int running = services_.IsAlreadyRunning();
  // found is filled whatever IsAlreadyRunning returned.
  found = services_.SingleInstanceProblem();
  return running;
}

bool Vigil95Engine::Prepare(std::string& reason) {
  platform::ServiceSettings settings;
  std::string error;
  if (!platform::LoadServiceSettings(settings, error)) {
    reason = "Vigil95: settings: " + error;
    return false;
  }
  platform::SetServiceSettings(settings);
  std::error_code ec;
  const std::string dataDirectory = std::filesystem::current_path(ec).string();
  if (ec) {
    reason = "Vigil95: the working directory cannot be used: " + ec.message();
    return false;
  }
  if (const std::string problem = DirectoryProblem(dataDirectory); !problem.empty()) {
    reason = "Vigil95: the data directory " + dataDirectory + " cannot be used: " + problem;
    return false;
  }
  // Services are published only after every check passes; on an earlier failure assembly_ stays
  // null, so Stop does nothing.
  SetAgentServices(&services_);
  assembly_ = std::make_unique<AgentAssembly>(scp_, services_, services_.Effects(), agent_, settings, dataDirectory);
  return true;
}

void Vigil95Engine::Initialize() {
  // Set before the call, so Stop takes effect from this point on, even while InitializeAgent is
  // still running.
  initialized_ = true;
  agent_.InitializeAgent();
}

void Vigil95Engine::Pass() {
  if (signals_) signals_->RetryPending();
  agent_.MonitorLoop();
}

bool Vigil95Engine::Running() { return services_.IsRunning(); }

int Vigil95Engine::InterfaceType() {
  // The lock object holds the SCP lock until it goes out of scope after the read.
  auto lock = scp_.Lock();
  return scp_.upsInfo.GetInterfaceType();
}

void Vigil95Engine::Stop() {
  // An agent that never initialised has read none of its record files: writing them now would
  // put its defaults over them.
  if (!assembly_ || !initialized_) return;
  services_.StopAgent(1);
}

void Vigil95Engine::Message(const std::string& text) { ShowShellMessage(text); }

void Vigil95Engine::EndMessages() {
  EndShellMessages();
}

bool Vigil95Engine::Finish() {
  boxes_->CloseAll();
  // The join uses a wait of 0, and because of &&, the message-box wait of 2000 is skipped when the
  // join fails.
  const bool ended = services_.JoinThreads(0) && services_.WaitMessageBox(2000);
  // Taken down even when a thread did not end, before the global services pointer is cleared.
  if (assembly_) assembly_->StopTrapHandoff();
  SetAgentServices(nullptr);
  return ended;
}
