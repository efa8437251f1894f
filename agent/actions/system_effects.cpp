/*
 * Carries out the agent's effects on the machine: it runs configured and console commands through
 * platform::StartProgram, plays sounds, rings the bell and writes broadcasts to users' terminals,
 * and sends mail either through MapiMail or through an external mail program fed by a message
 * file. Everything that detached threads touch lives in Shared, held by shared_ptr, so those
 * threads keep it alive after the KT_SystemEffects object is gone. Detach counts each thread and
 * lists the notice it carries; WaitIdle, WaitForNotices and NoticesUnderWay read that bookkeeping
 * at the agent's end. The mail-program path lets one sender at a time use the message file, and
 * later mails queue behind it.
 */
#include "agent/actions/system_effects.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/ktdiag.h"
#include "core/mail_paging/mapi_mail.h"
#include "platform/service_settings.h"
#include "platform/system_log.h"

struct KT_SystemEffects::Shared {
  std::mutex mutex;  // guards the fields below
  std::condition_variable cv;
  KT_EffectSettings settings;
  KT_LogonFn logon;
  std::string logSource = "VigilNT";
  // Threads started by Detach that have not yet finished. WaitIdle waits on cv for this to reach
  // 0.
  int running = 0;
  // Set only by the destructor. A queued mail that wakes and sees it gives up instead of starting
  // a sender.
  bool closing = false;
  // What each running thread carries that someone waits for (a mail, a broadcast), by thread;
  // threads that carry no notice of their own (a mail program's watcher) are not listed.
  std::map<uint64_t, KT_NoticeUnderWay> underWay;
  // Pre-incremented before use, so the first id is 1. Ids only grow, so underWay iterates in start
  // order.
  uint64_t nextId = 0;
  // The mail program path: one sender at a time may read "tremmail.txt".
  std::mutex mailMutex;
  std::condition_variable mailCv;
  // True from the moment MailProgramSteps commits to a sender until its watcher thread ends, or
  // until the watcher fails to start.
  bool mailBusy = false;
};

namespace {

using Shared = KT_SystemEffects::Shared;

// Only the five command fields are copied. The wait bounds, terminals and mail program keep
// KT_EffectSettings' defaults.
KT_EffectSettings SettingsFromService() {
  const platform::ServiceSettings& s = platform::GetServiceSettings();
  KT_EffectSettings e;
  e.shutdownCommand = s.shutdownCommand;
  e.rebootCommand = s.rebootCommand;
  e.soundPlayer = s.soundPlayer;
  e.saverCommand = s.saverCommand;
  e.commandUser = s.commandUser;
  return e;
}

// Returns a copy taken under the lock, so callers use a consistent snapshot without holding the
// mutex.
KT_EffectSettings SettingsOf(Shared& shared) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.settings;
}

// Runs `task` on a detached thread counted in shared.running, listed as `notice` (one with a
// text) while it runs; false when it cannot start.
bool Detach(const std::shared_ptr<Shared>& shared, std::function<void()> task, const KT_NoticeUnderWay& notice = {}) {
  // The count and the listing are made before the thread exists, so a waiter can never see zero
  // between the thread's start and its registration.
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    ++shared->running;
    id = ++shared->nextId;
    if (!notice.text.empty()) shared->underWay[id] = notice;
  }
  // done erases the id even when no notice was listed; erasing a missing key does nothing. It
  // wakes both WaitIdle and WaitForNotices.
  auto done = [shared, id] {
    std::lock_guard<std::mutex> lock(shared->mutex);
    --shared->running;
    shared->underWay.erase(id);
    shared->cv.notify_all();
  };
  try {
    // The lambda holds done, and done holds a shared_ptr to Shared, which keeps Shared alive until
    // the task returns.
    std::thread([done, task = std::move(task)] {
      task();
      done();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    done();
    return false;
  }
}

std::optional<KT_LogonUser> DefaultLogon(const std::string& user, const std::string&, const std::string&) {
  // The agent starts the mail sender as itself: an account of another user cannot log on
  // (changing users is not done here), and the password is not checked against anything.
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A lookup error, an unknown user or an entry too large for the 16 KiB buffer all give nullopt.
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  // Only the agent's own effective user passes. Any other uid is refused, whatever the password.
  if (pw.pw_uid != ::geteuid()) return std::nullopt;
  return KT_LogonUser{pw.pw_uid, pw.pw_gid};
}

std::string MailProgramPath(const KT_EffectSettings& settings) {
  // The order is the configured mailProgram, then an executable "Tremmail" in the program's
  // directory, and otherwise the bare name, passed to StartProgram as it is.
  if (!settings.mailProgram.empty()) return settings.mailProgram;
  const std::string beside = platform::ProgramDirectory() + "/Tremmail";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return "Tremmail";
}

// Account text "user,domain,password": the three fields (each cut to its limit), or false
// when a comma is missing or a field is empty.
bool SplitAccount(const std::string& account, std::string* user, std::string* domain, std::string* password) {
  // Example: "ann,corp,pw" gives a=3 and b=8, so user "ann", domain "corp", password "pw", and
  // true. "ann,corp" has no second comma, so the password is empty and the result is false. In
  // "a,b,c,d" the password is "c,d".
  const size_t a = account.find(',');
  const size_t b = a == std::string::npos ? std::string::npos : account.find(',', a + 1);
  *user = account.substr(0, std::min(a, account.size())).substr(0, kMaxAccountField);
  *domain = a == std::string::npos ? "" : account.substr(a + 1, (b == std::string::npos ? account.size() : b) - a - 1);
  *domain = domain->substr(0, kMaxAccountField);
  *password = b == std::string::npos ? "" : account.substr(b + 1).substr(0, kMaxAccountField);
  return b != std::string::npos && !user->empty() && !domain->empty() && !password->empty();
}

// The steps of the mail program path, with the mail lock held and no sender running.
int MailProgramSteps(const std::shared_ptr<Shared>& shared, const std::string& text, const std::string& recipient,
                     const std::string& account) {
  // 1. The message file.
  std::FILE* f = std::fopen(kMailProgramFile, "w");
  // "w" truncates any earlier message file; that is why no sender may still be reading it.
  if (f == nullptr) {
    Diag() << "Cannot write " << kMailProgramFile << "\n";
    return -1;
  }
  std::fprintf(f, "%s\n", text.c_str());
  std::fclose(f);
  // 2. The command line is the recipient alone. 3. The account.
  std::string user, domain, password;
  const bool complete = SplitAccount(account, &user, &domain, &password);
  Diag() << "User Name = " << user << "\n";
  Diag() << "Domain = " << domain << "\n";
  Diag() << "Before if - Create process like user\n";
  // An incomplete account returns 0 after the message file has already been written; the file
  // stays.
  if (!complete) return 0;
  Diag() << "in if - Create process like user\n";
  // 4. Log on. 5. The program.
  KT_LogonFn logon;
  KT_EffectSettings settings;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    logon = shared->logon;
    settings = shared->settings;
  }
  // A logon function set through SetLogon replaces DefaultLogon. Its result still passes the uid
  // check below.
  const std::optional<KT_LogonUser> who = logon ? logon(user, domain, password) : DefaultLogon(user, domain, password);
  Diag() << "bLogon state = " << (who ? 1 : 0) << "\n";
  const std::string program = MailProgramPath(settings);
  Diag() << "application_name = " << program << "\n";
  if (!who) return 0;
  Diag() << "in if - bLogon\n";
  // Even an accepted logon starts nothing when it names a user other than the agent's effective
  // one.
  if (who->uid != ::geteuid()) {
    Diag() << "The mail program would need another user; not started\n";
    return 0;
  }
  // 6. Start it; a watcher thread keeps the message file's lock until the sender has ended
  // (or its bound has passed).
  shared->mailBusy = true;
  const uint32_t waitMs = settings.mailProgramWaitMs;
  // The watcher passes no notice, so it counts in running and WaitIdle waits for it, but it never
  // appears in underWay.
  const bool started = Detach(shared, [shared, program, recipient, waitMs] {
    platform::ProcessOptions options;
    options.wait = true;
    options.waitMs = waitMs;
    // The argument vector is the program with the recipient as its only argument, so no shell
    // parses the recipient.
    const platform::ProcessResult r = platform::StartProgram(std::vector<std::string>{program, recipient}, options);
    Diag() << "csCommandLine = " << recipient << "\n";
    Diag() << "bCPAU state = " << (r.status == platform::ProcessStatus::kFailedToStart ? 0 : 1) << "\n";
    if (r.status == platform::ProcessStatus::kTimedOut) Diag() << "The mail program is still running\n";
    std::lock_guard<std::mutex> lock(shared->mailMutex);
    shared->mailBusy = false;
    shared->mailCv.notify_all();
  });
  // If the watcher could not start, no sender will clear the flag, so it is cleared here and 0 is
  // returned.
  if (!started) shared->mailBusy = false;
  return started ? 1 : 0;
}

}  // namespace

KT_SystemEffects::KT_SystemEffects() : shared_(std::make_shared<Shared>()) { shared_->settings = SettingsFromService(); }

// Setting closing and then notifying mailCv under mailMutex wakes any queued mail in its wait_for,
// so it rechecks its predicate and gives up at once instead of waiting out its bound.
KT_SystemEffects::~KT_SystemEffects() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  std::lock_guard<std::mutex> lock(shared_->mailMutex);
  shared_->mailCv.notify_all();
}

KT_EffectSettings KT_SystemEffects::Settings() const { return SettingsOf(*shared_); }

void KT_SystemEffects::SetSettings(const KT_EffectSettings& settings) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->settings = settings;
}

// Refreshes only the five command fields and keeps the wait bounds, terminals and mail program
// that SetSettings left. The service settings are read before the lock is taken.
void KT_SystemEffects::UseServiceSettings() {
  const KT_EffectSettings fromService = SettingsFromService();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->settings.shutdownCommand = fromService.shutdownCommand;
  shared_->settings.rebootCommand = fromService.rebootCommand;
  shared_->settings.soundPlayer = fromService.soundPlayer;
  shared_->settings.saverCommand = fromService.saverCommand;
  shared_->settings.commandUser = fromService.commandUser;
}

void KT_SystemEffects::SetLogon(KT_LogonFn logon) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->logon = std::move(logon);
}

platform::ProcessResult KT_SystemEffects::Start(const std::string& commandLine,
                                                platform::ProcessOptions options,
                                                KT_CommandSource source) const {
  // Only console-set commands started while the agent runs as root (effective uid 0) are moved to
  // command_user. kSettings commands such as the saver, shutdown and reboot always run as the
  // agent.
  if (source == KT_CommandSource::kConsole && ::geteuid() == 0) {
    const std::string user = Settings().commandUser;
    platform::ProcessAccount account;
    std::string why;
    if (!platform::LookUpAccount(user, account, why)) {
      Diag() << "The command is not run: " << why << " to run it as (command_user)\n";
      // A lookup failure starts nothing and reports kFailedToStart with ENOENT at step kUserId.
      return platform::ProcessResult{platform::ProcessStatus::kFailedToStart, -1, -1, ENOENT,
                                     platform::StartStep::kUserId};
    }
    // An account with root's id is the administrator's choice: the command runs as the agent.
    if (account.uid != 0) {
      Diag() << "The command runs as " << account.name << " (uid " << static_cast<unsigned>(account.uid)
             << ")\n";
      options.account = std::move(account);
    }
  }
  const platform::ProcessResult r = platform::StartProgram(commandLine, options);
  // This diagnostic is written only when an account switch was requested and the failure came
  // before the program itself, that is, while taking the account.
  if (r.status == platform::ProcessStatus::kFailedToStart && options.account &&
      r.failedStep != platform::StartStep::kProgram) {
    Diag() << "The command is not run: the account " << options.account->name << " (uid "
           << static_cast<unsigned>(options.account->uid) << ", gid "
           << static_cast<unsigned>(options.account->gid)
           << ") cannot be taken: " << platform::StartStepText(r.failedStep)
           << " failed: " << std::strerror(r.sysError) << "\n";
  }
  return r;
}

platform::ProcessResult KT_SystemEffects::Run(const std::string& commandLine, KT_CommandSource source) {
  // Passes default ProcessOptions: no bound and no account set here.
  return Start(commandLine, {}, source);
}

platform::ProcessResult KT_SystemEffects::RunBounded(const std::string& commandLine, uint32_t waitMs,
                                                     const char* what, KT_CommandSource source) {
  platform::ProcessOptions options;
  options.wait = true;
  options.waitMs = waitMs;
  const platform::ProcessResult r = Start(commandLine, options, source);
  if (r.status == platform::ProcessStatus::kTimedOut) {
    // Whole seconds by integer division: a bound of 180000 ms prints "180 s", and 1500 ms prints
    // "1 s". The result is returned unchanged in every case.
    Diag() << what << " still running after " << static_cast<unsigned>(waitMs / 1000) << " s; going on without it\n";
  } else if (r.status == platform::ProcessStatus::kExited && r.exitCode != 0) {
    Diag() << what << " ended with " << r.exitCode << "\n";
  }
  return r;
}

platform::ProcessResult KT_SystemEffects::RunSaver() {
  const KT_EffectSettings s = Settings();
  return RunBounded(s.saverCommand, s.saverWaitMs, "The file saver", KT_CommandSource::kSettings);
}

std::optional<std::vector<std::string>> KT_SystemEffects::SoundCommand(const std::string& file) const {
  // The player setting is split into an argument vector. nullopt when it cannot be split or gives
  // no words, and so also when soundPlayer is empty.
  auto argv = platform::SplitCommandLine(Settings().soundPlayer);
  if (!argv || argv->empty()) return std::nullopt;
  // A file name that looks like an option is given as a path, so no player takes it for one.
  argv->push_back(!file.empty() && file[0] == '-' ? "./" + file : file);
  return argv;
}

bool KT_SystemEffects::PlaySound(const std::string& file, int* error, bool wait) {
  *error = 0;
  const KT_EffectSettings s = Settings();
  if (s.soundPlayer.empty()) {
    // With no player set, the bell thread is tried instead. RingBell also returns true when
    // terminal writes are switched off, so nothing sounds and no error is reported.
    if (RingBell()) return true;
    *error = EAGAIN;  // its thread cannot start
    return false;
  }
  const auto argv = SoundCommand(file);
  if (!argv) {
    *error = EINVAL;
    return false;
  }
  platform::ProcessOptions options;
  options.wait = wait;
  options.waitMs = s.soundWaitMs;
  const platform::ProcessResult r = platform::StartProgram(*argv, options);
  // A timeout is only traced and still returns true. With wait false this branch depends on what
  // StartProgram reports.
  if (r.status == platform::ProcessStatus::kTimedOut) {
    Diag() << "The sound player still running after " << static_cast<unsigned>(s.soundWaitMs / 1000)
           << " s; going on without it\n";
  }
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    *error = r.sysError;
    return false;
  }
  if (r.status == platform::ProcessStatus::kExited && r.exitCode != 0) {
    *error = r.exitCode;
    return false;
  }
  return true;
}

bool KT_SystemEffects::StartSound(const std::string& file, int* error) {
  *error = 0;
  // There is no bell fallback here: an empty soundPlayer makes SoundCommand give nullopt, and so
  // EINVAL.
  const auto argv = SoundCommand(file);
  if (!argv) {
    *error = EINVAL;
    return false;
  }
  const platform::ProcessResult r = platform::StartProgram(*argv);
  if (r.status == platform::ProcessStatus::kFailedToStart) {
    *error = r.sysError;
    return false;
  }
  return true;
}

platform::ProcessResult KT_SystemEffects::Shutdown() {
  const KT_EffectSettings s = Settings();
  return RunBounded(s.shutdownCommand, s.shutdownWaitMs, "The shutdown command", KT_CommandSource::kSettings);
}

platform::ProcessResult KT_SystemEffects::Reboot() {
  const KT_EffectSettings s = Settings();
  // The reboot command uses the same shutdownWaitMs bound as the shutdown.
  return RunBounded(s.rebootCommand, s.shutdownWaitMs, "The reboot command", KT_CommandSource::kSettings);
}

bool KT_SystemEffects::ToUserTerminals(const char* what, const KT_NoticeUnderWay& notice, bool skipOwnHost,
                                       std::function<int(const platform::TerminalOptions&)> write) {
  // With terminal writes disabled, the result is true and no thread starts, so callers see
  // success.
  if (!platform::GetServiceSettings().userTerminals) {
    // The settings say the agent writes to no user's terminal.
    Diag() << what << " not written: the terminals of logged-in users are not to be written to\n";
    return true;
  }
  platform::TerminalOptions options = Settings().terminals;
  // The local host is skipped only when no skipHost is configured; a configured one takes
  // precedence.
  if (skipOwnHost && options.skipHost.empty()) options.skipHost = platform::LocalHostName();
  const std::string name = what;
  // The thread is listed under the notice, so if it is still writing at the end,
  // ReportNoticesUnderWay names it.
  return Detach(shared_, [name, options, write = std::move(write)] {
    const int n = write(options);
    Diag() << name << " reached " << n << " terminal(s)\n";
  }, notice);
}

bool KT_SystemEffects::RingBell() {
  return ToUserTerminals("The bell", {kNoticeBell, "the bell on the logged-in users' terminals"}, false,
                         [](const platform::TerminalOptions& options) { return platform::RingUserTerminals(options); });
}

bool KT_SystemEffects::Broadcast(const std::string& text) {
  const KT_NoticeUnderWay notice{kNoticeBroadcast, "the broadcast " + NoticeQuote(text) + " to the logged-in users"};
  return ToUserTerminals("Broadcast", notice, true,
                         [text](const platform::TerminalOptions& options) {
                           // The heading is built inside the thread when the write happens. If
                           // localtime_r fails, the time in the parentheses stays blank.
                           char when[64] = {};
                           const time_t now = ::time(nullptr);
                           tm local{};
                           if (::localtime_r(&now, &local)) {
                             std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
                           }
                           const std::string heading = "Broadcast message from Tremona Agent on " +
                                                       platform::LocalHostName() + " (" + when + "):";
                           return platform::BroadcastToUsers(heading, text, options);
                         });
}

bool KT_SystemEffects::SendMail(const std::string& text, const std::string& subject, const std::string& recipient,
                                const std::string& address) {
  // to is used only in texts: the address, or the recipient when no address is given.
  const std::string to = address.empty() ? recipient : address;
  // The log source is copied at call time, so a later SetLogSource does not change where this
  // mail's failure is written.
  const std::string source = LogSource();
  // Returns only whether the thread started. Whether the mail was sent shows in the trace and the
  // system log, and the notice stays listed until the thread ends.
  return Detach(shared_, [text, subject, recipient, address, to, source] {
    MapiMail mail;
    // Any AddRecipient result other than 1 is reported as the absence of a mail system; Send is
    // then not tried.
    if (mail.AddRecipient(recipient.c_str(), address.c_str(), 0) != 1) {
      const std::string why = "Mail to " + to + " not sent: no mail system on this computer";
      Diag() << why << "\n";
      platform::WriteSystemLog(source, platform::LogEntryType::kWarning, {why});
      return;
    }
    if (mail.Send(subject.c_str(), text.c_str()) == 1) {
      Diag() << "Mail to " << to << " sent\n";
      return;
    }
    // Someone was to learn of the event by this mail: the log the administrator reads says
    // that it did not go, and why.
    const std::string why = "Mail to " + to + " not sent: " + mail.FailureText();
    Diag() << why << "\n";
    platform::WriteSystemLog(source, platform::LogEntryType::kWarning, {why});
  }, {kNoticeMail, "the mail " + NoticeQuote(text) + " to " + to});
}

std::string KT_SystemEffects::LogSource() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->logSource;
}

void KT_SystemEffects::SetLogSource(const std::string& source) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->logSource = source;
}

int KT_SystemEffects::StartMailProgram(const std::string& text, const std::string& recipient,
                                       const std::string& account) {
  std::unique_lock<std::mutex> lock(shared_->mailMutex);
  // When no sender is busy, the steps run on the caller's thread with mailMutex held, and their
  // -1, 0 or 1 is returned directly.
  if (!shared_->mailBusy) return MailProgramSteps(shared_, text, recipient, account);
  lock.unlock();
  // An earlier sender may still read the file: this mail waits for it on a thread of its own.
  const uint32_t waitMs = Settings().mailProgramWaitMs;
  auto shared = shared_;
  // Otherwise 1 means only that the waiting thread started. What happens to the mail later appears
  // in the trace.
  const bool queued = Detach(shared_, [shared, text, recipient, account, waitMs] {
    std::unique_lock<std::mutex> l(shared->mailMutex);
    // The predicate runs with mailMutex held. A waiter that gets through runs MailProgramSteps
    // before releasing it, and that sets mailBusy, so the other waiters keep waiting; one sender
    // starts for each release.
    const bool free = shared->mailCv.wait_for(l, std::chrono::milliseconds(waitMs), [&] {
      std::lock_guard<std::mutex> g(shared->mutex);
      return !shared->mailBusy || shared->closing;
    });
    bool closing;
    {
      std::lock_guard<std::mutex> g(shared->mutex);
      closing = shared->closing;
    }
    // The mail is given up when the bound passed, the object is closing, or a sender is busy
    // again.
    if (!free || closing || shared->mailBusy) {
      Diag() << "Mail to " << recipient << " not sent: the earlier mail program is still running\n";
      return;
    }
    MailProgramSteps(shared, text, recipient, account);
  }, {kNoticeMail, "the mail " + NoticeQuote(text) + " to " + recipient + " (waiting for the earlier mail program)"});
  return queued ? 1 : 0;
}

bool KT_SystemEffects::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // True when running reached 0 within timeoutMs. This includes the mail program's watcher, which
  // WaitForNotices ignores. A timeout of 0 only checks once.
  return shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared_->running == 0; });
}

bool KT_SystemEffects::WaitForNotices(int timeoutMs) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared_->underWay.empty(); });
}

std::vector<KT_NoticeUnderWay> KT_SystemEffects::NoticesUnderWay() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<KT_NoticeUnderWay> out;
  // A copy taken under the lock, in start order because the map is keyed by increasing ids.
  for (const auto& [id, notice] : shared_->underWay) out.push_back(notice);
  return out;
}
