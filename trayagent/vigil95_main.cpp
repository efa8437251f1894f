// Vigil95: the desktop agent. See trayagent/agent_app.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/engine/agent.h"
#include "agent/service/stop_signals.h"
#include "core/base/ktdiag.h"
#include "core/scp/scp.h"
#include "trayagent/agent_app.h"
#include "trayagent/desktop_link.h"
#include "trayagent/desktop_side.h"
#include "trayagent/vigil95_engine.h"
#include "trayagent/win95_services.h"

namespace {

const char kUsage[] =
    "Usage: Vigil95 [-a:DIR] [-b] [-c:ADAPTER] [-d:DEVICE] [-g:COMMUNITY] [-s:COMMUNITY] [-x:MODE]\n"
    "The Vigil UPS agent on a user's desktop, shown as an icon in the notification area. Options\n"
    "are flags written -L:VALUE or /L:VALUE; the working directory holds the agent's record files.\n"
    "  -a:DIR, -dir:DIR   work in DIR\n"
    "  -b, -con           trace on standard error\n"
    "  -c:ADAPTER         watch the UPS through this network adapter (a host, or host:port)\n"
    "  -d:DEVICE          the serial port of the UPS\n"
    "  -g:, -s:           the adapter's read and write communities\n"
    "  -x:MODE            forced communication mode (5 idle, 8 SNMP adapter, 9 network BCM adapter)\n"
    "  --help             print this and end\n"
    "A DIR that cannot be entered is said on standard error (in the trace with -b), and the agent\n"
    "works in the directory it was started in.\n"
    "Settings: /etc/vigil/VigilNT.conf, or the file VIGIL_AGENT_CONF names.\n"
    "Environment: VIGIL_MESSAGE_LOG=FILE logs message boxes instead of showing them.\n"
    "SIGTERM, SIGINT and SIGHUP stop the agent (an open box is answered OK): the record files are\n"
    "written and the program ends. One agent runs on a machine: a second one ends with status 1.\n"
    "The agent does not depend on its display: without one, or when it goes, it watches the UPS\n"
    "on without its icon (said on standard error) and shows the icon again once it can.\n";

// The desktop side's socket when this process was started as one (else -1). The variable is
// the agent's own: one set by hand that names no socket is said and left out.
int DesktopSideDescriptor() {
  const char* value = std::getenv(desktop::kLinkVariable);
  if (value == nullptr) return -1;
  const bool ours = std::strcmp(value, std::to_string(desktop::kLinkDescriptor).c_str()) == 0;
  ::unsetenv(desktop::kLinkVariable);  // not handed on to what the desktop side starts
  struct stat st {};
  if (ours && ::fstat(desktop::kLinkDescriptor, &st) == 0 && S_ISSOCK(st.st_mode)) return desktop::kLinkDescriptor;
  std::fprintf(stderr, "Vigil95: %s is set but names no link of the agent; it is left out\n", desktop::kLinkVariable);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-?") == 0 ||
        std::strcmp(argv[i], "/?") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (const int link = DesktopSideDescriptor(); link >= 0) return RunDesktopSide(link, 1, argv);
  KT_SCP& scp = GetProcessScp();
  // The stop signals reach the user-interface thread through this pipe, in whichever event loop
  // turns (an open box's too): the shell decides what a stop means at that moment.
  int stopPipe[2];
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("Vigil95: pipe");
    return 1;
  }
  // Before any thread starts, so that every thread leaves the stop signals to the watcher.
  StopSignalWatcher watcher;
  // The user-interface thread runs the start's UPS detection: a stop is also noted where the
  // detection looks between its probes, so that it ends at once rather than after it.
  std::atomic<KT_Win95Services*> signalled{nullptr};
  watcher.SetStopHook([fd = stopPipe[1], &signalled](int sig) {
    if (KT_Win95Services* s = signalled.load()) s->NoteStopSignal();
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  });
  watcher.Start(scp, {SIGTERM, SIGINT, SIGHUP}, {SIGTERM, SIGINT, SIGHUP});
  // This process holds no connection to the display, whose end would end it (Qt's X11 plugin
  // ends a program whose connection breaks): its windows are off screen, and the desktop side,
  // a process of its own, shows what the user sees.
  std::vector<char*> qtArgs(argv, argv + argc);
  char platformOption[] = "-platform";
  char offscreen[] = "offscreen";
  qtArgs.push_back(platformOption);
  qtArgs.push_back(offscreen);
  qtArgs.push_back(nullptr);
  int qtArgc = argc + 2;
  QApplication application(qtArgc, qtArgs.data());
  QApplication::setQuitOnLastWindowClosed(false);

  CAgentApp* app = nullptr;
  LinkedDesktop desktopSide("/proc/self/exe", [&app] { return app ? app->Frame() : nullptr; });
  desktopSide.Link().Start();
  KT_Win95Services services(scp);
  signalled.store(&services);
  KtDiag::EnableOutput(false);
  KT_Agent agent(scp, services);
  Vigil95Engine engine(scp, services, agent, &watcher, desktopSide.Boxes());
  services.SetBell([&desktopSide] { desktopSide.Bell(); });
  CAgentApp theApp(engine, agent);
  app = &theApp;
  theApp.SetTrayIcon(desktopSide.TakeTray());
  QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&theApp, fd = stopPipe[0]] {
    unsigned char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    theApp.OnStopSignal();
  });
  if (!theApp.InitInstance(QApplication::arguments())) {
    app = nullptr;
    desktopSide.Link().End();
    watcher.Stop();
    return 1;
  }
  theApp.StartTicks();
  QApplication::exec();
  int code = theApp.ExitInstance(0);
  app = nullptr;
  desktopSide.Link().End();
  // The notices still on their way get a short while; any still not through is said.
  services.ReportNoticesUnderWay(kNoticeEndWaitMs);
  // A stop that could not write every record file is not a clean one.
  if (code == 0 && services.RecordFilesUnwrittenAtStop()) code = kRecordFilesUnwrittenExitStatus;
  const bool ended = engine.Finish();
  watcher.Stop();
  if (!ended) {
    // A thread that did not stop still uses the agent's objects: end the process without
    // running their destructors.
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
