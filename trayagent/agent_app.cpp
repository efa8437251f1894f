/*
 * Runs the tray agent's application object. InitInstance refuses a second copy, parses the command
 * line into the agent settings, prepares the engine, and builds the hidden frame and a tray icon.
 * StartTicks then arms a timer whose OnIdle adds the icon and initializes the engine on the first
 * tick, and afterwards runs one engine pass per pass interval. A stop signal, or an engine that
 * stops running, closes the frame through a queued call; ExitInstance stops the engine and deletes
 * the frame. The started_, stop_signalled_ and closing_ flags keep a close requested before the
 * ticks began from being lost or repeated.
 */
#include "trayagent/agent_app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "agent/engine/agent.h"
#include "agent/service/service_shell.h"
#include "core/base/ktdiag.h"
#include "core/base/setup_data.h"
#include "platform/clock.h"
#include "trayagent/agent_about_dlg.h"
#include "trayagent/agent_frame.h"
#include "trayagent/agent_pictures.h"
#include "trayagent/tray_icon.h"

// Only flagged words act. Because "con" and "dir" are tested before the letter switch, "-dir:/x"
// changes directory to "/x" rather than setting deviceName. Otherwise the first letter picks a
// setting whose value starts at the third character, so "-d:ttyS0" arrives as "d:ttyS0" and sets
// deviceName to "ttyS0".
void AgentCommandLineInfo::ParseParam(const std::string& param, bool flag, bool) {
  if (!flag || param.empty()) return;
  if (param.rfind("con", 0) == 0) {
    trace_ = true;
    return;
  }
  if (param.rfind("dir", 0) == 0) {
    ChangeDirectory(param.size() > 4 ? param.substr(4) : std::string());
    return;
  }
  const char letter = param[0];
  // Letters outside a to x are ignored, and so are letters inside that range that have no case
  // below.
  if (letter < 'a' || letter > 'x') return;
  const std::string value = param.size() > 2 ? param.substr(2) : std::string();
  switch (letter) {
    case 'a':
      ChangeDirectory(value);
      break;
    case 'b':
      trace_ = true;
      agent_.foreground = 1;
      break;
    case 'c':
      agent_.adapterName = value;
      break;
    case 'd':
      agent_.deviceName = value;
      break;
    case 'g':
      agent_.readCommunity = value;
      break;
    case 's':
      agent_.writeCommunity = value;
      break;
    case 'x':
      // strtol yields 0 for a non-number, and the cast keeps only the low 8 bits, so "x:300" gives
      // mode 44.
      agent_.mode = static_cast<uint8_t>(std::strtol(value.c_str(), nullptr, 10));
      break;
    default:
      break;
  }
}

void AgentCommandLineInfo::ChangeDirectory(const std::string& dir) {
  // An empty directory is no request. A failed chdir is recorded in problems_ instead of stopping
  // the start, and errno is saved first because current_path may overwrite it.
  if (dir.empty() || ::chdir(dir.c_str()) == 0) return;
  // The agent stays in the directory it is in; the user learns why.
  const int error = errno;
  std::error_code ec;
  const std::string current = std::filesystem::current_path(ec).string();
  problems_.push_back("Vigil95: cannot work in " + dir + ": " + std::strerror(error) +
                      "; the working directory stays " + (ec ? std::string("where it was") : current));
}

void AgentCommandLineInfo::ParseCommandLine(const QStringList& arguments) {
  // Index 0 is the program name and is skipped; a leading - or / marks a flag and is stripped
  // before ParseParam sees it.
  for (int i = 1; i < arguments.size(); ++i) {
    const std::string arg = arguments[i].toStdString();
    const bool flag = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
    ParseParam(flag ? arg.substr(1) : arg, flag, i == arguments.size() - 1);
  }
}

QString TrayTip(int interfaceType) {
  const SetupData setup;
  const QString tip = QString::fromStdString(setup.GetApplicationTypeName(6) + " " + setup.GetApplicationTypeName(8)) +
                      (AgentIsActive(interfaceType) ? " is active" : " is idle");
  // The tip is cut to kMaxTrayTip characters, so a long pair of names never exceeds that length.
  return tip.left(kMaxTrayTip);
}

CAgentApp::CAgentApp(TrayAgentEngine& engine, KT_Agent& agent) : engine_(engine), agent_(agent) {
  ticks_.setInterval(kTickMs);
  connect(&ticks_, &QTimer::timeout, this, &CAgentApp::OnIdle);
}

CAgentApp::~CAgentApp() { delete frame_; }

void CAgentApp::SetTrayIcon(std::unique_ptr<TrayIcon> icon) { tray_ = std::move(icon); }

bool CAgentApp::InitInstance(const QStringList& arguments) {
  std::string found;
  // AlreadyRunning returns a positive value for another copy and a negative one when the guard
  // cannot be checked. Either case refuses to start, and any detail in found is echoed to standard
  // error.
  if (const int running = engine_.AlreadyRunning(found); running != 0) {
    const char* text = running > 0 ? kAgentAlreadyRunningText : kAgentGuardUnavailableText;
    std::fprintf(stderr, "Vigil95: %s\n", text);
    if (!found.empty()) std::fprintf(stderr, "Vigil95: %s\n", found.c_str());
    engine_.Message(text);
    return false;
  }
  AgentCommandLineInfo commandLine(agent_, trace_);
  commandLine.ParseCommandLine(arguments);
  // A directory that could not be taken: on standard error, or in the trace when it is on
  // (which goes there too; the frame switches it on).
  const auto sayProblems = [&commandLine] {
    for (const std::string& problem : commandLine.Problems()) std::fprintf(stderr, "%s\n", problem.c_str());
  };
  // Without the trace, problems go to standard error at once. With the trace, they wait for the
  // frame's trace, unless Prepare fails first and no frame is ever built.
  if (!trace_) sayProblems();
  std::string reason;
  if (!engine_.Prepare(reason)) {
    if (trace_) sayProblems();
    engine_.Message(reason);
    return false;
  }
  frame_ = new CAgentFrame(*this, trace_);
  for (const std::string& problem : commandLine.Problems()) Diag() << problem << "\n";
  // A tray icon given earlier through SetTrayIcon is kept; otherwise a system tray icon forwards
  // each mouse event to the frame's OnTrayNotify.
  if (!tray_) tray_ = std::make_unique<SystemTrayIcon>([frame = frame_](int mouse) { frame->OnTrayNotify(1, mouse); });
  frame_->setWindowIcon(AgentIcon(kIconRunning));
  frame_->hide();
  return true;
}

void CAgentApp::StartTicks() {
  started_ = true;
  // A stop that arrived during start-up only set the flag, so it is honoured here and the timer is
  // never started.
  if (stop_signalled_) {
    CloseFrame();
    return;
  }
  ticks_.start();
}

void CAgentApp::CloseFrame() {
  // closing_ makes this run only once. The close is queued, so the frame's closeEvent, which quits
  // the application, runs from the event loop after the current call returns.
  if (!frame_ || closing_) return;
  closing_ = true;
  ticks_.stop();
  QMetaObject::invokeMethod(frame_, "close", Qt::QueuedConnection);
}

void CAgentApp::OnStopSignal() {
  if (stop_signalled_) return;
  stop_signalled_ = true;
  engine_.EndMessages();
  // During the start the box is all there is to answer; StartTicks closes a frame made after.
  if (started_) CloseFrame();
}

void CAgentApp::TraceNoTray() {
  if (!no_tray_traced_) Diag() << "No system tray on this display: the agent runs without its icon\n";
  no_tray_traced_ = true;
}

void CAgentApp::WatchTray() {
  // Only once the icon was added does a tray coming or going get traced. A tray that returns
  // resets no_tray_traced_, so a later loss is traced again.
  if (!frame_ || !tray_ || !icon_added_) return;
  switch (tray_->Watch()) {
    case TrayChange::kCame:
      no_tray_traced_ = false;
      Diag() << "Tray icon added (icon " << (icon_running_ ? kIconRunning : kIconStartup)
             << "): " << icon_tip_.toStdString() << "\n";
      break;
    case TrayChange::kWent:
      TraceNoTray();
      break;
    case TrayChange::kNone:
      break;
  }
}

void CAgentApp::OnIdle() {
  if (!agentEnabled || closing_) return;
  // The first tick adds the icon with the startup picture, initializes the engine, then asks for
  // the running picture. That modify goes through only if Initialize changed the interface type
  // from the one the add recorded.
  if (firstIdlePending) {
    UpdateTrayIcon(kTrayAdd, 0);
    firstIdlePending = 0;
    engine_.Initialize();
    UpdateTrayIcon(kTrayModify, 1);
    return;
  }
  const uint64_t now = platform::TickMs();
  // Ticks arrive every kTickMs, but a pass runs only once the tick clock is past nextPassTick, so
  // passes run at most once per kPassIntervalMs.
  if (now <= nextPassTick) return;
  nextPassTick = now + kPassIntervalMs;
  WatchTray();
  UpdateTrayIcon(kTrayModify, 1);
  engine_.Pass();
  if (!engine_.Running()) CloseFrame();
}

void CAgentApp::UpdateTrayIcon(int operation, int running) {
  if (!frame_ || !tray_) return;
  const int type = engine_.InterfaceType();
  // A modify is skipped while the interface type is unchanged, so the tray is touched only when
  // the tip would change; add and delete always go on.
  if (operation == kTrayModify && type == lastShownInterfaceType) return;
  lastShownInterfaceType = type;
  const QString tip = TrayTip(type);
  if (operation < kTrayAdd || operation > kTrayDelete) return;
  const bool shown = tray_->Apply(operation, running != 0, tip);
  icon_added_ = operation != kTrayDelete;
  icon_running_ = running;
  icon_tip_ = tip;
  static const char* const kDone[] = {"added", "modified", "deleted"};
  // A failed add or modify traces the missing tray once. A failed delete traces nothing, since the
  // icon is no longer wanted.
  if (shown) {
    no_tray_traced_ = false;
    Diag() << "Tray icon " << kDone[operation] << " (icon " << (running ? kIconRunning : kIconStartup)
           << "): " << tip.toStdString() << "\n";
  } else if (icon_added_) {
    TraceNoTray();
  }
}

int CAgentApp::ExitInstance(int exitCode) {
  // The timer stops before the engine so no pass runs against a stopped engine. agentEnabled is
  // cleared so any tick already queued returns at once.
  ticks_.stop();
  engine_.Stop();
  agentEnabled = 0;
  delete frame_;
  frame_ = nullptr;
  return exitCode;
}
