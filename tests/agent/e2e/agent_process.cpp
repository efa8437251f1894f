#include "tests/agent/e2e/agent_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/network/ipc.h"
#include "core/scp/battery_info_block.h"
#include "core/scp/config_block.h"
#include "core/scp/event_log_block.h"
#include "core/scp/pager_config.h"
#include "core/scp/record_reader.h"
#include "core/scp/record_writer.h"
#include "core/scp/scp.h"
#include "core/scp/scp_frame.h"
#include "platform/named_object.h"
#include "tests/support/private_network.h"
#include "tests/support/snmp_peer.h"

AgentProcess::AgentProcess(const std::vector<std::string>& settingsLines) {
  // Unique per object, so agents in one test do not share named objects unless SharePrefixWith or
  // SetPrefix says so; the destructor removes leftovers by this prefix.
  prefix_ = testing_support::UniqueName("agent");
  // Harmless stand-ins for every effect on the machine.
  std::string text =
      "snmp_service =\nuser_terminals = no\nshutdown_command = /bin/true\nreboot_command = /bin/true\n"
      "saver_command = /bin/true\n";
  for (const auto& line : settingsLines) text += line + "\n";
  testing_support::WriteFileText(File("VigilNT.conf"), text);
}

AgentProcess::~AgentProcess() {
  // Killed and then reaped, so no zombie remains and libfaketime's files for this pid can be
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    Reaped();
  }
  // A killed agent leaves the files of its named objects behind.
  testing_support::RemoveUnheldSharedObjects(prefix_);
}

bool AgentProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The agent's network server binds UDP port 7010: outside a network of the test's own, the
  // test holds the machine's port-7010 lock for the rest of its run.
  if (!testing_support::InPrivateNetwork()) {
    // A function-local static is built only on the first Start that runs outside a private network
    // and lives until the test process exits; later Starts do not build it again.
    static testing_support::MachineResourceLock portLock("udp_port_7010");
  }
  std::string program = program_;
  if (ordinary_user_) {
    std::string why;
    // An empty result means failure, with the reason written into why.
    program = testing_support::ProgramForOrdinaryUser(program, &why);
    if (program.empty()) {
      std::fprintf(stderr, "AgentProcess: %s\n", why.c_str());
      return false;
    }
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = File("stdout.txt");
  const std::string err = File("stderr.txt");
  const std::string conf = File("VigilNT.conf");
  const testing_support::OrdinaryUser user = testing_support::OrdinaryUserIds();
  // Done in the parent before fork, so the directory already belongs to the ordinary user when the
  // child switches to that user.
  if (ordinary_user_) testing_support::GiveToOrdinaryUser(dir_.path());
  const std::string runtime = ordinary_user_ ? testing_support::OrdinaryUserRuntimeFolder() : std::string();
  pid_ = ::fork();
  // pid_ stays negative, so Signal, Running and Wait treat the object as having no program.
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // O_APPEND: a second Start on the same object adds to the same stdout.txt and stderr.txt
    // instead of truncating them.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Exit codes 126 (setup failed) and 127 (execv failed) are what Wait reports when the program
    // never ran.
    if (ordinary_user_ && !testing_support::BecomeOrdinaryUser(user)) ::_exit(126);
    if (::chdir(Dir().c_str()) != 0) ::_exit(126);
    ::unsetenv("INVOCATION_ID");
    ::unsetenv("NOTIFY_SOCKET");
    ::setenv("VIGIL_AGENT_CONF", conf.c_str(), 1);
    ::setenv("VIGIL_DATA_DIR", Dir().c_str(), 1);
    ::setenv("VIGIL_NAME_PREFIX", prefix_.c_str(), 1);
    // The test's runtime folder is not the ordinary user's: Qt would make /tmp/runtime-USER
    // in its place.
    if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A cache duration of 1 makes libfaketime reread faketime.rc about once a second, which is how
    // SetFakeClock reaches a running program.
    if (!faketime_.empty()) {
      ::setenv("LD_PRELOAD", faketime_.c_str(), 1);
      ::setenv("FAKETIME_TIMESTAMP_FILE", File("faketime.rc").c_str(), 1);
      ::setenv("FAKETIME_CACHE_DURATION", "1", 1);
      ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    }
    // Applied last, so entries such as the PATH from UseStandIns override anything set above.
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> cargv;
    // argv[0] is the program path itself; execv does not search PATH.
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  // True only means fork succeeded; a failed exec shows up later as exit status 127 from Wait.
  return true;
}

bool AgentProcess::UseFakeClock(int64_t at) {
  // The multi-threaded build of the library, wherever the system keeps it.
  std::error_code ec;
  // Each subdirectory of /usr/lib is tried; if more than one holds the library, the last one found
  // is used. A missing /usr/lib only sets ec and yields no entries.
  for (const auto& dir : std::filesystem::directory_iterator("/usr/lib", ec)) {
    const std::filesystem::path candidate = dir.path() / "faketime" / "libfaketimeMT.so.1";
    if (std::filesystem::exists(candidate, ec)) faketime_ = candidate.string();
  }
  if (faketime_.empty()) return false;
  // Written before Start, so the program's first clock read already sees the offset.
  SetFakeClock(at);
  return true;
}

void AgentProcess::SetFakeClock(int64_t at) {
  // An offset from the real time: the clock runs on from `at`. Replaced whole, so that the
  // library never reads half a line.
  const std::string path = File("faketime.rc");
  // Example: at = 1000 while the real time is 1600 gives an offset of -600, written as "-600"; an
  // offset of 300 is written "+300", and 0 as "+0". std::to_string already supplies the minus
  // sign.
  fake_offset_ = at - static_cast<int64_t>(::time(nullptr));
  testing_support::WriteFileText(path + ".new",
                                 (fake_offset_ < 0 ? "" : "+") + std::to_string(fake_offset_) + "\n");
  std::filesystem::rename(path + ".new", path);
}

int64_t AgentProcess::FakeNow() const {
  // Correct only to the second, and only while the offset from the last SetFakeClock still holds.
  return static_cast<int64_t>(::time(nullptr)) + fake_offset_;
}

bool AgentProcess::InstallShippedMib() {
  const std::string text = testing_support::ReadFileText(testing_support::ShippedMibPath());
  // An empty shipped file is treated like an unreadable one.
  if (text.empty()) return false;
  testing_support::WriteFileText(File("mib.txt"), text);
  return true;
}

int AgentProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Polled every 20 ms by WaitFor; status is filled only on the call that reaps the child.
  const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    Reaped();
    return -1;
  }
  Reaped();
  if (WIFSIGNALED(status)) {
    // The kernel can let go of a killed program's last mapping a moment after the parent has
    // reaped it (a reader of its /proc files may hold its memory briefly): a start at once would
    // still find the single-instance object held.
    WaitFor([&] { return !testing_support::NamedMappingHeld(prefix_, "Tremona Agent Is Running"); }, 10000);
  }
  // Example: exit(3) gives 3, SIGTERM (15) gives 143, and SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AgentProcess::EndWithLocalCommand(uint8_t command, int timeoutMs) {
  // The console's end of the channel is opened under the program's prefix.
  testing_support::ScopedNamePrefix scoped(prefix_);
  // Stays -2 when any step of the send fails; the program is then left running.
  int result = -2;
  {
    KT_IPC console;
    std::vector<uint8_t> frame;
    // The steps are short-circuited in order: Initialize must return 1, OpenChannel a non-negative
    // value, BuildScpFrame 1 and SendData 0. The command goes as the key byte after BLOCK_COMMAND,
    // with the single data byte 1.
    if (console.Initialize() == 1 && console.OpenChannel(kIpcConsoleRole) >= 0 &&
        BuildScpFrame(KT_ScpMessage(SCP_SET, {BLOCK_COMMAND, command}, {1}), frame) == 1 &&
        console.SendData(nullptr, frame.data(), frame.size()) == 0) {
      result = Wait(timeoutMs);  // the channel stays open until the program has taken it
    }
  }
  return result;
}

void AgentProcess::Reaped() {
  // libfaketime keeps its state in shared memory named after the process, which only a
  // normal exit removes.
  if (!faketime_.empty()) {
    std::error_code ec;
    // Named after pid_, so this must run before pid_ is reset below. ec absorbs files that are
    // already gone.
    std::filesystem::remove("/dev/shm/faketime_shm_" + std::to_string(pid_), ec);
    std::filesystem::remove("/dev/shm/sem.faketime_sem_" + std::to_string(pid_), ec);
  }
  pid_ = -1;
}

void AgentProcess::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

bool AgentProcess::Running() {
  // waitpid with WNOHANG returns 0 only while the child has not yet ended.
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string AgentProcess::Stdout() const {
  return testing_support::ReadFileText(File("stdout.txt"));
}
std::string AgentProcess::Stderr() const {
  return testing_support::ReadFileText(File("stderr.txt"));
}

std::string AgentProcess::TraceDump(size_t headLines, size_t tailChars) const {
  const std::string trace = Stderr();
  size_t headEnd = 0;
  // headEnd advances past one newline per line; a last line without a newline ends at the trace's
  // end.
  for (size_t n = 0; n < headLines && headEnd < trace.size(); ++n) {
    const size_t eol = trace.find('\n', headEnd);
    headEnd = eol == std::string::npos ? trace.size() : eol + 1;
  }
  const size_t tailStart = trace.size() > tailChars ? trace.size() - tailChars : 0;
  // Example: with a 10000-character trace, 60 lines ending at 3000 and tailChars 4000, tailStart
  // is 6000 and 3000 characters are left out. When the head and tail would overlap, the whole
  // trace is returned.
  if (tailStart <= headEnd) return trace;
  return "--- agent trace: first " + std::to_string(headLines) + " lines ---\n" + trace.substr(0, headEnd) +
         "--- " + std::to_string(tailStart - headEnd) + " characters left out; the last " +
         std::to_string(tailChars) + " ---\n" + trace.substr(tailStart);
}

bool AgentProcess::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    // The condition is tested before the deadline, so a timeout of 0 still checks it once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool AgentProcess::WaitForTrace(const std::vector<std::string>& texts, int timeoutMs) const {
  return WaitFor(
      [&] {
        // The whole stderr file is reread on each 20 ms poll.
        const std::string trace = Stderr();
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return Contains(trace, t); });
      },
      timeoutMs);
}

bool Contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Each search resumes one past the last match, so "aa" occurs twice in "aaa". An empty needle
  // counts size+1 positions.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string AgentProcess::UseStandIns(const std::vector<std::string>& settingsLines) {
  const std::string effects = File("effects.log");
  auto standIn = [&](const std::string& path, const std::string& name) {
    // Each call appends one line, the name followed by the arguments, to effects.log.
    testing_support::WriteFileText(path, "#!/bin/sh\necho \"" + name + " $*\" >>\"" + effects + "\"\n");
    ::chmod(path.c_str(), 0755);
  };
  standIn(File("shutdown.sh"), "shutdown");
  standIn(File("note.sh"), "note");
  std::filesystem::create_directory(File("guard"));
  for (const char* name : {"shutdown", "poweroff", "reboot", "halt"}) {
    standIn(File(std::string("guard/") + name), "SYSTEM SHUTDOWN PROGRAM");
  }
  // Same defaults as the constructor, except that shutdown and reboot run shutdown.sh, which logs
  // lines such as "shutdown -h now".
  std::string text = "snmp_service =\nuser_terminals = no\nsaver_command = /bin/true\nshutdown_command = " +
                     File("shutdown.sh") + " -h now\nreboot_command = " + File("shutdown.sh") + " -r now\n";
  for (const auto& line : settingsLines) text += line + "\n";
  testing_support::WriteFileText(File("VigilNT.conf"), text);
  return "PATH=" + File("guard") + ":/usr/local/bin:/usr/bin:/bin";
}

std::string AgentProcess::Effects() const { return testing_support::ReadFileText(File("effects.log")); }

bool ReadBlockFile(const std::string& path, KT_Block& block) {
  std::vector<uint8_t> bytes = testing_support::ReadFileBytes(path);
  // An empty file counts as unreadable.
  if (bytes.empty()) return false;
  KT_RecordReader reader(bytes.data(), bytes.size());
  return block.ConvertBlock(CONVERT_DECODE, nullptr, &reader) >= 0;
}

bool WriteBlockFile(const std::string& path, KT_Block& block) {
  KT_RecordWriter writer;
  if (block.ConvertBlock(CONVERT_ENCODE, &writer, nullptr) < 0) return false;
  testing_support::WriteFileBytes(path, writer.Data());
  return true;
}

bool ReadConfigFile(const std::string& path, ConfigBlock& block) {
  constexpr uint8_t kFormatBase = 200;
  std::vector<uint8_t> bytes = testing_support::ReadFileBytes(path);
  // Example: a first byte of 202 selects format 2. The first byte must be above 200, and at least
  // one byte must follow it.
  if (bytes.size() < 2 || bytes[0] <= kFormatBase) return false;
  block.SetFileConversion(true);
  block.SetFormatSelector(bytes[0] - kFormatBase);
  KT_RecordReader reader(bytes.data() + 1, bytes.size() - 1);
  const bool ok = block.ConvertFile(CONVERT_DECODE, nullptr, &reader) >= 0;
  // Restored whatever the file held, so the block afterwards converts in non-file form with format
  // 2.
  block.SetFileConversion(false);
  block.SetFormatSelector(2);
  return ok;
}

bool ReadBatteryInfo(const std::string& path, BatteryInfoBlock& block) {
  return ReadBlockFile(path, block);
}

size_t EventsInLog(const std::string& path, int event) {
  EventLogBlock log;
  if (!ReadBlockFile(path, log)) return 0;
  return static_cast<size_t>(std::count_if(log.Records().begin(), log.Records().end(), [&](const LogRecord& r) {
    // The event number is a record's first data byte; records with no data are skipped.
    return !r.data.empty() && r.data[0] == event;
  }));
}

NotifySocket::NotifySocket(const std::string& path) : path_(path) {
  // SOCK_CLOEXEC keeps the descriptor out of programs that later fork and exec.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed first, so a path truncated to fit sun_path still ends with a null.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::string NotifySocket::Received() {
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT)) > 0) text_ += std::string(buf, static_cast<size_t>(n)) + "\n";
  return text_;
}

int64_t OutagesInFile(const std::string& path) {
  BatteryInfoBlock block;
  if (!ReadBatteryInfo(path, block)) return -1;
  // -1 means unreadable, which is distinct from a recorded count of 0.
  return block.GetOutageCount();
}

KT_PagerConfig TestPagerRecipient(const char* name, const std::string& port) {
  KT_PagerConfig r;
  r.SetName(name);
  r.SetAccessNumber("555-0100");
  r.SetPin("123456");
  r.SetMaxCharacters("80");
  r.SetDelaySeconds("0");
  r.SetTap(1);
  r.SetPortName(port.c_str());
  return r;
}
