/*
 * Supplies the desktop agent's operating-system actions on top of KT_EffectServices: stopping the
 * agent's threads, running the configured shutdown and reboot commands, playing a sound and
 * starting a message box. Commands and the sound player come from the effect settings. Failures
 * are logged under ERR_AGENT_SERVICES with one of the function codes below and a step number. The
 * shutdown, reboot and sound actions return 1 on success and -1 on failure.
 */
#include "trayagent/win95_services.h"

#include <cerrno>

#include "core/base/ktdiag.h"
#include "platform/process.h"

namespace {

// Function codes passed to LogError to tell which action failed.
constexpr int32_t kFnRunProgram = 7;
constexpr int32_t kFnPlaySound = 10;

}  // namespace

KT_Win95Services::KT_Win95Services(KT_SCP& scp) : KT_EffectServices(scp) {
  // What the system log says of this agent's mails and notices is said under its own name.
  effects_.SetLogSource("Vigil95");
}

KT_Win95Services::~KT_Win95Services() = default;

int KT_Win95Services::WaitForAgentThreads(int quick) {
  // SNMP is asked to stop before ExitDaemon and the other transports after it; all are then joined
  // with stop_wait_ms_, the run flag is cleared, and ExitDaemon's result is returned.
  RequestStopSNMP();
  const int result = ExitDaemon(quick);
  RequestStopNetwork();
  RequestStopLocal();
  RequestStopSerial();
  RequestStopNetBCM();
  JoinThreads(stop_wait_ms_);
  ClearRunFlag();
  return result;
}

int KT_Win95Services::ShutdownSystem() {
  Diag() << "Shutting the computer down\n";
  return StartSystemCommand(effects_.Settings().shutdownCommand);
}

int KT_Win95Services::RebootSystem() {
  Diag() << "Restarting the computer\n";
  return StartSystemCommand(effects_.Settings().rebootCommand);
}

int KT_Win95Services::StartSystemCommand(const std::string& command) {
  // Only a failure to start counts: a command that starts and later fails still returns 1.
  const platform::ProcessResult r = effects_.Run(command, KT_CommandSource::kSettings);
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    LogError(ERR_AGENT_SERVICES, kFnRunProgram, 2, r.sysError);
    return -1;
  }
  return 1;
}

int KT_Win95Services::PlaySound(const char* soundFile) {
  if (soundFile == nullptr) {
    LogError(ERR_AGENT_SERVICES, kFnPlaySound, 1, 0);
    return -1;
  }
  const std::string player = effects_.Settings().soundPlayer;
  // With no player configured, the bell rings instead, and the call returns 1 even when no bell is
  // set.
  if (player.empty()) {
    if (bell_) bell_();
    return 1;
  }
  int error = 0;
  if (!effects_.StartSound(soundFile, &error)) {
    LogError(ERR_AGENT_SERVICES, kFnPlaySound, 2, error);
    return -1;
  }
  return 1;
}

int KT_Win95Services::ShowMessageBox(const char* text, const char* caption, uint32_t flags) {
  return StartMessageBoxThread(text, caption, flags);
}
