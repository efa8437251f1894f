#include "platform/instance_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/named_object.h"
#include "platform/named_object_internal.h"

namespace platform {

namespace {

// The layout the guard's file says it has: a mapping's block has been the same since layout 2,
// and a program of that release, which looks for its mapping at the guard's name, finds it
// there, already made and held, as it would find one of its own release.
constexpr uint32_t kGuardLayout = 2;

// `what`, and who else holds the file when anyone does.
std::string WithHolders(const std::string& what, const ObjectAtName& at) {
  const std::string holders = detail::HoldersInWords(at);
  return holders.empty() ? what : what + ", " + holders;
}

std::string UserName(uid_t uid) {
  struct passwd entry{};
  struct passwd* found = nullptr;
  char text[1024];
  if (::getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found != nullptr) return found->pw_name;
  return "with uid " + std::to_string(uid);
}

// Whether the process is an agent, of either release: told by the file its program runs from
// (/proc/PID/exe, which the process cannot change, unlike the name the kernel keeps for it),
// named "VigilNT" or "Vigil95" (" (deleted)" once a package upgrade has replaced it). A process
// whose program cannot be read (another user's, seen by one that is not root) may be an agent,
// and so may this very process (it may hold the name through another guard).
bool MayBeAnAgent(long pid) {
  if (pid == ::getpid()) return true;
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, PATH_MAX);
  if (length <= 0) return true;
  std::string_view program(target, static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (program.ends_with(kDeleted)) program.remove_suffix(kDeleted.size());
  if (const size_t slash = program.rfind('/'); slash != std::string_view::npos)
    program.remove_prefix(slash + 1);
  return program == "VigilNT" || program == "Vigil95";
}

// Whether an agent may hold what stands at the name: a holder that the kernel's list of locks
// names is one, or the list cannot be read. A lock whose taker the list does not name (an open
// file description lock, or one whose taker has ended) is none by itself: an agent of either
// release always also keeps a shared flock on the guard's file, which the list names.
bool HeldByAnAgent(const ObjectAtName& at) {
  return at.holdersUnknown || std::any_of(at.holders.begin(), at.holders.end(),
                                          [](const auto& h) { return MayBeAnAgent(h.first); });
}

// Removes what stands at the shared-memory name when no agent holds it (HeldByAnAgent): that
// one name and nothing else, never what a symbolic link points to, a directory only when it is
// empty, and only where this process may (in the sticky /dev/shm root may remove any file,
// another user only its own). What other processes hold there goes too: their locks stay on
// the file they hold, and the name is free. True when the name is free now, with what was
// removed in `removed`; false when an agent may hold it or it stays, with why it stays in `why`
// ("; it cannot be removed: ...").
bool RemoveUnheld(const std::string& shm, std::string& removed, std::string& why) {
  const ObjectAtName at = detail::LookAtShared(shm);
  if (at.absent) return true;
  if (HeldByAnAgent(at)) return false;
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
            (at.MayBeHeld() ? " that no agent held (" + detail::HoldersInWords(at) + ")" : " that no process held");
  return true;
}

}  // namespace

InstanceGuard::~InstanceGuard() {
  Release();
}

InstanceGuard::Result InstanceGuard::Take(std::string_view name, size_t dataSize) {
  Release();
  problem_.clear();
  removed_.clear();
  shm_ = SharedObjectName(name);
  std::vector<uint8_t> block = detail::FreshMappingBlock(dataSize);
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
      if (fd >= 0) ::fchmod(fd, 0666);  // as every named object: the other release's opens it read-write
    }
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    }
    if (fd < 0) {
      // No file a guard can be: a FIFO, a socket, a symbolic link, a directory, or a file this
      // process may not open. Held by nobody, it is no agent, and goes where this process may.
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
    // it. The lock on its first byte (open file description locks, as the mutexes') is this
    // release's guard: one holder, and it never changes hands while it is held. The flock is
    // taken first, so that a holder of this release is always named in the kernel's list.
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool firstByte = detail::TryFirstByteLock(fd) == 1;
    if (!alone || !firstByte) {
      ::close(fd);  // looked at without this process's locks
      ObjectAtName at = detail::LookAtShared(shm_);
      // What only other programs hold (another user's lock on the file) is no agent: it goes
      // where this process may, as what nobody holds, and the guard is made afresh.
      std::string why;
      if (!HeldByAnAgent(at) && !removalTried) {
        removalTried = true;
        if (RemoveUnheld(shm_, removed_, why)) continue;
        at = detail::LookAtShared(shm_);
      }
      const bool agent = HeldByAnAgent(at);
      std::string what = detail::ContentInWords(at, 3);
      if (agent && !firstByte) {
        what = path + " is the guard of another agent of this release";
      } else if (!agent && at.layout == kGuardLayout && at.kind == 3) {
        what = path + " is an agents' guard that no agent holds";  // the header is the guard's own
      } else if (what.empty()) {
        what = path + " is a mapping of this release";
      }
      problem_ = WithHolders(what, at) + why;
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
    std::memcpy(block.data() + sizeof(uint32_t), &kGuardLayout, sizeof kGuardLayout);  // after the magic
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) ||
        detail::FlockRetrying(fd, LOCK_SH) != 0) {
      const int e = errno;
      if (made) ::shm_unlink(shm_.c_str());
      ::close(fd);
      problem_ = path + " cannot be written: " + std::strerror(e);
      return Result::kFailed;
    }
    fd_ = fd;
    return Result::kTaken;
  }
  problem_ = path + " keeps being replaced";
  return Result::kFailed;
}

void InstanceGuard::Release() {
  if (fd_ < 0) return;
  {
    detail::ObjectsLock lock;
    struct stat held{};
    struct stat named{};
    const std::string path = detail::SharedObjectPath(shm_);
    // The last holder removes the file, as for an object (unless its name went to another file).
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::shm_unlink(shm_.c_str());
    }
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace platform
