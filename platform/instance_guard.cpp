#include "platform/instance_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/named_object.h"
#include "platform/named_object_internal.h"

namespace platform {

namespace {

using FileId = std::pair<uint64_t, uint64_t>;  // device, inode

// The files that this process holds through guards of its own. The kernel's list of locks
// names a holder by the process id it had when it took the lock: this process's id there is
// one of these files, or a process that ended and whose id came back as this one's.
std::mutex& HeldFilesMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::set<FileId>& HeldFiles() {
  static auto* files = new std::set<FileId>;
  return *files;
}

bool HeldHere(const FileId& file) {
  std::lock_guard<std::mutex> lock(HeldFilesMutex());
  return HeldFiles().contains(file);
}

std::string UserName(uid_t uid) {
  struct passwd entry{};
  struct passwd* found = nullptr;
  char text[1024];
  if (::getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found != nullptr) return found->pw_name;
  return "with uid " + std::to_string(uid);
}

// The real, effective, saved and file-system user ids of the process, as /proc/PID/status
// lists them ("Uid:" line); false when they cannot be read (the process has ended).
bool ProcessUsers(long pid, uid_t (&ids)[4]) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    for (uid_t& id : ids) {
      unsigned long value = 0;
      if (!(fields >> value)) return false;
      id = static_cast<uid_t>(value);
    }
    return true;
  }
  return false;
}

// What the file a process runs from (/proc/PID/exe, which the process cannot change, unlike
// the name the kernel keeps for it) says of it: an agent's program, named "VigilNT" or
// "Vigil95" (" (deleted)" once a package upgrade has replaced it), another program, or none
// that this process may read.
enum class Program { kAgent, kOther, kUnreadable };

Program ProgramOf(long pid) {
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, PATH_MAX);
  if (length <= 0) return Program::kUnreadable;
  std::string_view program(target, static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (program.ends_with(kDeleted)) program.remove_suffix(kDeleted.size());
  if (const size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  return program == "VigilNT" || program == "Vigil95" ? Program::kAgent : Program::kOther;
}

// A process that the kernel's list of locks names as a holder of the guard's file, as the
// taker sees it.
struct Holder {
  int pid = 0;
  std::string program;   // the name the kernel keeps for it (for words only)
  bool ended = false;    // it has ended (its lock lives on with a process that inherited it)
  bool userKnown = false;
  uid_t user = 0;        // its real user id
  bool counts = false;   // an agent that keeps the guard from being taken
};

// The holders of what was looked at, and whether each counts (see instance_guard.h): for root,
// an agent that runs as root; for another user, an agent or a process it may not look at.
std::vector<Holder> HoldersOf(const ObjectAtName& at) {
  const bool root = ::geteuid() == 0;
  const FileId file{at.device, at.inode};
  std::vector<Holder> holders;
  for (const auto& [pid, program] : at.holders) {
    Holder h;
    h.pid = pid;
    h.program = program;
    uid_t ids[4] = {};
    if (pid == ::getpid()) {
      h.ended = !HeldHere(file);
      h.counts = !h.ended;
    } else if (::kill(pid, 0) != 0 && errno == ESRCH) {
      h.ended = true;
    } else {
      h.userKnown = ProcessUsers(pid, ids);
      h.user = ids[0];
      const Program kind = ProgramOf(pid);
      if (root) {
        const bool asRoot = h.userKnown && std::all_of(std::begin(ids), std::end(ids), [](uid_t id) { return id == 0; });
        h.counts = asRoot && kind == Program::kAgent;
      } else {
        h.counts = kind != Program::kOther;
      }
    }
    if (h.ended) h.program.clear();
    holders.push_back(std::move(h));
  }
  return holders;
}

// Whether an agent that counts may hold what was looked at: a holder that counts, or the list
// of locks cannot be read. A lock whose taker the list does not name (an open file description
// lock, or one whose taker is in another process name space) is none by itself: an agent of
// either release always also keeps a shared flock on the guard's file, which the list names.
bool AgentHolds(const ObjectAtName& at, const std::vector<Holder>& holders) {
  return at.holdersUnknown || std::any_of(holders.begin(), holders.end(), [](const Holder& h) { return h.counts; });
}

// The holders in words: "held by process 1234 (VigilNT) of user nobody", "held by processes
// ...", with "(ended)" for a holder that has ended; empty when none holds it.
std::string HoldersInWords(const ObjectAtName& at, const std::vector<Holder>& holders) {
  if (at.holdersUnknown) return "whoever holds it cannot be told (/proc/locks cannot be read)";
  std::string text;
  for (const Holder& h : holders) {
    text += (text.empty() ? "" : ", ") + std::to_string(h.pid);
    if (h.ended) {
      text += " (ended)";
      continue;
    }
    if (!h.program.empty()) text += " (" + h.program + ")";
    if (h.userKnown) text += " of user " + UserName(h.user);
  }
  if (text.empty()) return at.unnamedHolder ? "held by a process that cannot be told" : "";
  return (holders.size() == 1 ? "held by process " : "held by processes ") + text;
}

// Which agents count, in words: "no agent running as root" for root's guard, else "no agent".
const char* NoAgent() {
  return ::geteuid() == 0 ? "no agent running as root" : "no agent";
}

// Removes what stands at the shared-memory name when no agent that counts holds it: that one
// name and nothing else, never what a symbolic link points to, a directory only when it is
// empty, and only where this process may (in the sticky /dev/shm root may remove any file,
// another user only its own). What other processes hold there goes too: their locks stay on
// the file they hold, and the name is free. True when the name is free now, with what was
// removed in `removed`; false when an agent may hold it or it stays, with why it stays in `why`
// ("; it cannot be removed: ...").
bool RemoveUnheld(const std::string& shm, std::string& removed, std::string& why) {
  const ObjectAtName at = detail::LookAtShared(shm);
  if (at.absent) return true;
  const std::vector<Holder> holders = HoldersOf(at);
  if (AgentHolds(at, holders)) return false;
  const std::string folder = at.path.substr(0, at.path.rfind('/'));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* base = shm.c_str() + 1;
  struct stat st{};
  int result = -1;
  bool replaced = false;
  if (dir >= 0 && ::fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only the file that was looked at, not one put at the name since.
    replaced = st.st_dev != at.device || st.st_ino != at.inode;
    if (!replaced) result = ::unlinkat(dir, base, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
  const int e = errno;
  if (dir >= 0) ::close(dir);
  if (result != 0 && !replaced && e == ENOENT) return true;
  if (result != 0) {
    why = replaced ? std::string("; it was replaced while it was looked at")
                   : std::string("; it cannot be removed: ") + std::strerror(e);
    return false;
  }
  removed = "removed " + at.path + ", " + (at.otherKind != nullptr ? at.otherKind : "a file") + " of user " +
            UserName(at.owner) +
            (at.MayBeHeld() ? " that " + std::string(NoAgent()) + " held (" + HoldersInWords(at, holders) + ")"
                            : " that no process held");
  return true;
}

// Whether a file's owner is no user of this process's user name space: shown as the overflow
// user, which this name space does not map (the real root, seen from a name space that a test
// or a container made). Nobody in the name space can change such a folder.
bool OwnerOutsideNamespace(uid_t owner) {
  unsigned long overflow = 65534;
  std::ifstream("/proc/sys/kernel/overflowuid") >> overflow;
  if (owner != overflow) return false;
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  bool read = false;
  while (map >> inside >> outside >> count) {
    read = true;
    if (owner >= inside && owner - inside < count) return false;
  }
  return read;
}

// Opens the guard folder of root's agents, making its last part (0755) when missing, without
// following a symbolic link anywhere on the path. Refused unless only root can make or remove
// names in it: every part a directory, root's (or of an owner outside this user name space for
// the parts above the folder) and writable by no other user (a sticky folder above it may be:
// its other users cannot move root's folder away); the folder itself root's and writable by
// root alone. The open folder, or -1 with the reason in `why`.
int OpenGuardFolder(const std::string& folder, std::string& why) {
  if (folder.empty() || folder[0] != '/') {
    why = "it is no absolute path";
    return -1;
  }
  std::vector<std::string> parts;
  for (size_t at = 0; at < folder.size();) {
    const size_t end = std::min(folder.find('/', at), folder.size());
    if (end > at) parts.push_back(folder.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) {
    why = "it names no folder below the root by a plain path";
    return -1;
  }
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path;
  const auto refuse = [&](const std::string& text) {
    if (dir >= 0) ::close(dir);
    why = text;
    return -1;
  };
  if (dir < 0) return refuse(std::string("/ cannot be opened: ") + std::strerror(errno));
  for (size_t i = 0;; ++i) {
    const bool last = i == parts.size();
    struct stat st{};
    if (::fstat(dir, &st) != 0) return refuse((path.empty() ? "/" : path) + " cannot be looked at");
    const std::string shown = path.empty() ? "/" : path;
    if (last ? st.st_uid != 0 : (st.st_uid != 0 && !OwnerOutsideNamespace(st.st_uid))) {
      return refuse(shown + " belongs to user " + UserName(st.st_uid) + ", not to root");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
      return refuse(shown + " is writable by other users");
    }
    if (last) return dir;
    path += "/" + parts[i];
    bool made = false;
    if (i + 1 == parts.size()) {
      made = ::mkdirat(dir, parts[i].c_str(), 0755) == 0;
      if (!made && errno != EEXIST) return refuse(path + " cannot be made: " + std::strerror(errno));
    }
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      struct stat link{};
      const bool isLink = ::fstatat(dir, parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
      return refuse(path + (isLink ? " is a symbolic link" : e == ENOTDIR ? " is no directory"
                                                                         : " cannot be opened: " + std::string(std::strerror(e))));
    }
    if (made) ::fchmod(next, 0755);  // whatever the umask
    ::close(dir);
    dir = next;
  }
}

}  // namespace

InstanceGuard::~InstanceGuard() {
  Release();
}

InstanceGuard::Result InstanceGuard::Take(std::string_view name, size_t dataSize) {
  Release();
  problem_.clear();
  removed_.clear();
  note_.clear();
  if (::geteuid() != 0) return TakeShared(name, dataSize);
  if (const Result folder = TakeFolderLock(name); folder != Result::kTaken) return folder;
  // The name that agents of earlier releases look for: an agent of such a release running as
  // root that holds it keeps this one out; what else keeps it from being taken does not.
  const Result shared = TakeShared(name, dataSize);
  if (shared == Result::kHeld) {
    Release();
    return Result::kHeld;
  }
  if (shared == Result::kFailed) {
    note_ = problem_ + "; the agents' guard is taken without that name, so an agent of an earlier release "
                       "started now would not see this agent";
    problem_.clear();
  }
  return Result::kTaken;
}

InstanceGuard::Result InstanceGuard::TakeFolderLock(std::string_view name) {
  const std::string shm = SharedObjectName(name);
  const char* set = std::getenv(kGuardFolderVariable);
  const std::string folder = set != nullptr && *set != '\0' ? set : kDefaultGuardFolder;
  if (shm.empty() || shm == detail::ObjectLockShmName()) {
    problem_ = "the name \"" + std::string(name) + "\" cannot be used under this prefix";
    return Result::kFailed;
  }
  std::string why;
  const int dir = OpenGuardFolder(folder, why);
  if (dir < 0) {
    problem_ = "the guard folder " + folder + " cannot be used: " + why;
    return Result::kFailed;
  }
  const std::string file = shm.substr(1);
  const std::string path = (folder.ends_with('/') ? folder : folder + "/") + file;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Only root makes names here: what is at the name is root's.
    const int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int e = fd < 0 ? errno : EINVAL;
      if (fd >= 0) ::close(fd);
      problem_ = path + " cannot be opened as the agents' guard: " + std::strerror(e);
      ::close(dir);
      return Result::kFailed;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);  // nobody else opens it, so nobody else locks it
    if (detail::FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e != EWOULDBLOCK) {
        problem_ = path + " cannot be locked: " + std::strerror(e);
        ::close(dir);
        return Result::kFailed;
      }
      const ObjectAtName at = detail::LookAtFile(path);
      const std::string holders = HoldersInWords(at, HoldersOf(at));
      problem_ = path + " is the guard of another agent of this release" + (holders.empty() ? "" : ", " + holders);
      ::close(dir);
      return Result::kHeld;
    }
    // The file locked must still be the one at the name: a holder that let go removed it.
    struct stat named{};
    if (::fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino) {
      dir_fd_ = dir;
      lock_fd_ = fd;
      lock_name_ = file;
      lock_path_ = path;
      return Result::kTaken;
    }
    ::close(fd);
  }
  ::close(dir);
  problem_ = path + " keeps being replaced";
  return Result::kFailed;
}

InstanceGuard::Result InstanceGuard::TakeShared(std::string_view name, size_t dataSize) {
  shm_ = SharedObjectName(name);
  const std::vector<uint8_t> block = detail::FreshMappingBlock(dataSize);
  if (shm_.empty() || shm_ == detail::ObjectLockShmName() || block.empty()) {
    problem_ = "the name \"" + std::string(name) + "\" cannot be used under this prefix";
    return Result::kFailed;
  }
  const std::string path = detail::SharedObjectPath(shm_);
  detail::ObjectsLock lock;
  // What nobody holds at the name is removed once at most, and the guard taken afresh.
  bool removalTried = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // As for an object: without blocking, no symbolic link, and only a regular file.
    int fd = ::shm_open(shm_.c_str(), O_RDWR | O_NONBLOCK, 0);
    const bool made = fd < 0 && errno == ENOENT;
    if (made) {
      fd = ::shm_open(shm_.c_str(), O_RDWR | O_NONBLOCK | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0) ::fchmod(fd, 0666);  // as every named object: earlier releases open it read-write
    }
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    }
    if (fd < 0) {
      // No file a guard can be: a FIFO, a socket, a symbolic link, a directory, or a file this
      // process may not open. Held by no agent, it goes where this process may.
      const int e = errno;
      std::string why;
      if (!removalTried) {
        removalTried = true;
        if (RemoveUnheld(shm_, removed_, why)) continue;
      }
      problem_ = detail::FailureInWords(shm_, 3, true, e) + why;
      return Result::kFailed;
    }
    // Two locks the kernel keeps on the file. The shared flock is what a holder of any release
    // keeps on the file of an object it holds: no exclusive one can be had while another holds
    // it. The lock on its first byte (open file description locks, as the mutexes') is the
    // guard of this release and the one before: one holder, and it never changes hands while
    // it is held. The flock is taken first, so that a holder is always named in the kernel's
    // list.
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool firstByte = detail::TryFirstByteLock(fd) == 1;
    if (!alone || !firstByte) {
      ::close(fd);  // looked at without this process's locks
      ObjectAtName at = detail::LookAtShared(shm_);
      std::vector<Holder> holders = HoldersOf(at);
      // What no agent that counts holds (another user's lock on the file, another user's
      // agent) goes where this process may, as what nobody holds, and the guard is made afresh.
      std::string why;
      if (!AgentHolds(at, holders) && !removalTried) {
        removalTried = true;
        if (RemoveUnheld(shm_, removed_, why)) continue;
        at = detail::LookAtShared(shm_);
        holders = HoldersOf(at);
      }
      const bool agent = AgentHolds(at, holders);
      std::string what;
      if (at.kind == 3 && at.layout != 0) {
        // A mapping's block: the guard of an agent of some release. An agent of this release
        // holds the first byte of a block of this layout; the one before held the first byte of
        // a block that said layout 2, and earlier ones hold their mapping alone.
        const bool thisRelease = !firstByte && at.layout == kNamedObjectLayout;
        what = path + (!agent        ? " is an agents' guard that " + std::string(NoAgent()) + " holds"
                       : thisRelease ? " is the guard of another agent of this release"
                                     : " is the guard of an agent of an earlier release");
      } else {
        what = detail::ContentInWords(at, 3);
        if (what.empty()) what = path + " is a mapping of this release";
      }
      const std::string holdersText = HoldersInWords(at, holders);
      problem_ = (holdersText.empty() ? what : what + ", " + holdersText) + why;
      return agent ? Result::kHeld : Result::kFailed;
    }
    // Nobody else holds the file. One of another user's (what a holder that ended left, or
    // what the user put there) is made afresh where this process may remove it, so that the
    // guard's file is the process's own: the other user could remove it while it is held, and
    // the next agent would then find the name free. Where it may not, it is taken as it is.
    if (!made && !removalTried && st.st_uid != ::geteuid()) {
      ::close(fd);
      removalTried = true;
      std::string why;
      RemoveUnheld(shm_, removed_, why);
      continue;
    }
    // It becomes the block of a mapping of dataSize zero bytes. Grown, never shrunk.
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) ||
        detail::FlockRetrying(fd, LOCK_SH) != 0) {
      const int e = errno;
      if (made) ::shm_unlink(shm_.c_str());
      ::close(fd);
      problem_ = path + " cannot be written: " + std::strerror(e);
      return Result::kFailed;
    }
    {
      std::lock_guard<std::mutex> held(HeldFilesMutex());
      HeldFiles().insert({st.st_dev, st.st_ino});
    }
    fd_ = fd;
    return Result::kTaken;
  }
  problem_ = path + " keeps being replaced";
  return Result::kFailed;
}

void InstanceGuard::Release() {
  ReleaseShared();
  if (lock_fd_ >= 0) {
    // Removed while it is locked, so that the next taker locks a file that has its name.
    struct stat held{};
    struct stat named{};
    if (::fstat(lock_fd_, &held) == 0 && ::fstatat(dir_fd_, lock_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlinkat(dir_fd_, lock_name_.c_str(), 0);
    }
    ::close(lock_fd_);
    ::close(dir_fd_);
    lock_fd_ = -1;
    dir_fd_ = -1;
    lock_name_.clear();
    lock_path_.clear();
  }
}

void InstanceGuard::ReleaseShared() {
  if (fd_ < 0) return;
  {
    detail::ObjectsLock lock;
    struct stat held{};
    struct stat named{};
    const std::string path = detail::SharedObjectPath(shm_);
    const bool known = ::fstat(fd_, &held) == 0;
    // The last holder removes the file, as for an object (unless its name went to another file).
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && known && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::shm_unlink(shm_.c_str());
    }
    ::close(fd_);
    if (known) {
      std::lock_guard<std::mutex> files(HeldFilesMutex());
      HeldFiles().erase({held.st_dev, held.st_ino});
    }
  }
  fd_ = -1;
}

}  // namespace platform
