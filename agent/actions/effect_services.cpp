/*
 * Maps the agent's operating-system service calls onto KT_SystemEffects and turns each process
 * result into the 1, 0 or -1 that KT_OSServices callers expect. Each failure is recorded through
 * LogError under the function number named above. SetOsInfo reads the kernel release through uname
 * and stores the type and a clamped three-part version in the UPS information block.
 * ReportNoticesUnderWay waits within one deadline for the effects' threads and the pager, then
 * reports every notice either still carries.
 */
#include "agent/actions/effect_services.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/base/ktdiag.h"
#include "core/scp/scp.h"
#include "platform/system_log.h"

namespace {

constexpr int32_t kFnSetOsInfo = 1;
constexpr int32_t kFnRunProgram = 7;
constexpr int32_t kFnRunSaver = 9;
constexpr int32_t kFnRunAndWait = 11;
// Code of a notice still on its way when the agent ended.
constexpr int32_t kCodeNoticeUnderWayAtEnd = 3;

// Leading decimal number of `s` from `pos`, moving pos past it; 0 when there is none.
int TakeNumber(const char* s, size_t& pos) {
  int v = 0;
  bool any = false;
  while (s[pos] >= '0' && s[pos] <= '9') {
    // Digits after v reaches 100000 are still consumed but no longer added, so v stays below one
    // million; SetOsInfo's clamp later brings any such value down to 254.
    if (v < 100000) v = v * 10 + (s[pos] - '0');
    ++pos;
    any = true;
  }
  // Only a dot right after digits is skipped. For release "6.8.0-45", three calls give 6, 8 and 0
  // and stop at '-'. A release that starts with a letter gives 0 for all three.
  if (any && s[pos] == '.') ++pos;
  return any ? v : 0;
}

}  // namespace

int KT_EffectServices::SendMail(const char* text, const char* subject, const char* recipient, const char* address) {
  const std::string name = recipient ? recipient : "";
  const std::string to = address ? address : "";
  // A mail with neither a name nor an address is refused here, before any thread is started. A
  // null text or subject becomes an empty string.
  if (name.empty() && to.empty()) return 0;
  return effects_.SendMail(text ? text : "", subject ? subject : "", name, to) ? 1 : 0;
}

int KT_EffectServices::RunProgram(const char* commandLine) {
  if (commandLine == nullptr) {
    LogError(ERR_AGENT_SERVICES, kFnRunProgram, 1, 0);
    return -1;
  }
  const platform::ProcessResult r = effects_.Run(commandLine, KT_CommandSource::kConsole);
  // Only kFailedToStart counts as a failure here, so any other status returns 1, a non-zero exit
  // included.
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    LogError(ERR_AGENT_SERVICES, kFnRunProgram, 2, r.sysError);
    return -1;
  }
  return 1;
}

int KT_EffectServices::RunAndWait(const char* commandLine) {
  if (commandLine == nullptr) {
    LogError(ERR_AGENT_SERVICES, kFnRunAndWait, 1, 0);
    return -1;
  }
  // The bound is the current settings' runWaitMs. Only kExited gives 1, whatever the exit code; a
  // timeout or any other started status gives 0.
  const platform::ProcessResult r = effects_.RunBounded(commandLine, effects_.Settings().runWaitMs,
                                                        "The command", KT_CommandSource::kConsole);
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    LogError(ERR_AGENT_SERVICES, kFnRunAndWait, 2, r.sysError);
    return -1;
  }
  return r.status == platform::ProcessStatus::kExited ? 1 : 0;
}

int KT_EffectServices::RunSaver() {
  const platform::ProcessResult r = effects_.RunSaver();
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    LogError(ERR_AGENT_SERVICES, kFnRunSaver, 2, r.sysError);
    return -1;
  }
  // Unlike RunAndWait, a timeout is a failure here, logged with ETIMEDOUT. A non-zero exit still
  // returns 1; RunBounded has already traced it.
  if (r.status == platform::ProcessStatus::kTimedOut) {
    LogError(ERR_AGENT_SERVICES, kFnRunSaver, 1, ETIMEDOUT);
    return -1;
  }
  return 1;
}

int KT_EffectServices::SetOsInfo() {
  utsname u{};
  if (::uname(&u) != 0) {
    LogError(ERR_AGENT_SERVICES, kFnSetOsInfo, 1, errno);
    return -1;
  }
  size_t pos = 0;
  const int major = TakeNumber(u.release, pos);
  const int minor = TakeNumber(u.release, pos);
  const int patch = TakeNumber(u.release, pos);
  // Each part is capped at 254, so a kernel "5.300.2" is stored as 5, 254, 2.
  auto clamp = [](int v) { return v > 254 ? 254 : v; };
  KT_SCP& scp = Scp();
  // The type and the version are written while the value returned by scp.Lock() is alive.
  auto lock = scp.Lock();
  scp.upsInfo.SetOsType(kOsTypeLinux);
  scp.upsInfo.SetOsVersion(clamp(major), clamp(minor), clamp(patch));
  return 1;
}

int KT_EffectServices::ReportNoticesUnderWay(int waitMs) {
  // One deadline for both: the mails and broadcasts, and the pages, go on meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  // left() is measured again before each wait. With waitMs 2000 and mails settling after 1500 ms,
  // the pager gets about 500 ms. Once the deadline has passed, both waits get 0.
  auto left = [&] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<int64_t>(ms, 0));
  };
  effects_.WaitForNotices(left());
  Pager().WaitIdle(left());
  // Notices are gathered only after both waits: the effects' mails, broadcasts and bell come
  // first, then the pager's.
  std::vector<KT_NoticeUnderWay> notices = effects_.NoticesUnderWay();
  for (KT_NoticeUnderWay& n : Pager().NoticesUnderWay()) notices.push_back(std::move(n));
  for (const KT_NoticeUnderWay& n : notices) {
    const std::string text = "Not known to be sent: " + platform::PrintableText(n.text, false) +
                             " was still on its way when the agent ended";
    Diag() << text << kendl;
    platform::WriteSystemLog(effects_.LogSource(), platform::LogEntryType::kWarning, {text});
    // The notice's kind is passed as the function number, with code 3 and no system error.
    LogError(ERR_AGENT_SERVICES, n.kind, kCodeNoticeUnderWayAtEnd, 0);
  }
  // The count of notices reported; 0 when everything finished within the deadline.
  return static_cast<int>(notices.size());
}
