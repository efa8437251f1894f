#include "platform/serial_terminal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Majors of the pseudo-terminal slaves (/dev/pts/N), which sysfs does not list.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kFirstSerialMinor = 64;
constexpr unsigned kTtyAliasMajor = 5;
// Links followed on the way to a device, as the kernel allows.
constexpr int kMaxLinks = 40;

bool InTtySubsystem(dev_t device) {
  char path[64];
  std::snprintf(path, sizeof(path), "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path, target, sizeof(target) - 1);
  if (n <= 0) return false;
  const std::string_view link(target, static_cast<size_t>(n));
  return link.size() >= 4 && link.substr(link.size() - 4) == "/tty";
}

// Whether a device at `path` (no link in it) with status `st` is a terminal that may serve as
// a serial line.
bool IsSerialLine(const std::string& path, const struct stat& st) {
  if (path.compare(0, 5, "/dev/") != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  if (m >= kFirstPtyMajor && m <= kLastPtyMajor) return true;
  // Terminals that are no serial line: the virtual consoles (major 4, minors below 64) and
  // /dev/tty, /dev/console, /dev/ptmx (major 5).
  if ((m == kVirtualConsoleMajor && minor(st.st_rdev) < kFirstSerialMinor) || m == kTtyAliasMajor) return false;
  return InTtySubsystem(st.st_rdev);
}

// The first line of a small file under /proc, or an empty text.
std::string ProcLine(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "re")) {
    char line[256];
    if (std::fgets(line, sizeof line, f) != nullptr) text = line;
    std::fclose(f);
  }
  return text;
}

// Whether `uid` is the id under which this process sees the files of users its user namespace
// does not map. In a user namespace of its own (an unprivileged program's sandbox, a container)
// root's files show under that id, and no other user's can be told from them there; in the
// machine's own namespace, which maps every id, that id is an ordinary user ("nobody").
bool IsUnmappedOwner(uid_t uid) {
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  const std::string map = ProcLine("/proc/self/uid_map");
  const bool everyId = std::sscanf(map.c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 &&
                       outside == 0 && count == 4294967295UL;
  if (map.empty() || everyId) return false;
  const std::string overflow = ProcLine("/proc/sys/kernel/overflowuid");
  return !overflow.empty() && std::strtoul(overflow.c_str(), nullptr, 10) == uid;
}

bool OwnedByUserOrRoot(const struct stat& st) { return IsOwnOrRootsOwner(st.st_uid); }

// Splits a path into its components (empty ones and "." dropped).
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

TerminalCheck Verdict(TerminalFitness fitness, std::string why) { return TerminalCheck{fitness, std::move(why)}; }

// Follows the name one component at a time as the kernel would, and says which step another
// user could change: a link or a folder of another user, or a folder others may write in
// without the sticky bit. When there is none, `path` is where the name leads (no link in it)
// and `device` what is there.
TerminalCheck Walk(const std::string& name, std::string& path, struct stat& device) {
  if (name.empty() || name.size() >= PATH_MAX || name.find('\0') != std::string::npos) {
    return Verdict(TerminalFitness::kMissing, "does not exist");
  }
  std::string start = name;
  if (name[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
      return Verdict(TerminalFitness::kMissing, "cannot be followed from the program's folder");
    }
    start = std::string(cwd) + "/" + name;
  }
  std::vector<std::string> rest = Components(start);
  std::vector<std::string> at;  // the folders reached, from the root
  auto here = [&] {
    std::string folder;
    for (const std::string& p : at) folder += "/" + p;
    return folder;
  };
  auto folderSafe = [](const struct stat& st) {
    return OwnedByUserOrRoot(st) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
  };
  struct stat st {};
  if (::lstat("/", &st) != 0 || !folderSafe(st)) {
    return Verdict(TerminalFitness::kUntrusted, "is reached through the folder /, which another user may change");
  }
  int links = 0;
  std::reverse(rest.begin(), rest.end());  // taken from the back
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part == "..") {
      if (!at.empty()) at.pop_back();
      continue;
    }
    const std::string step = here() + "/" + part;
    if (::lstat(step.c_str(), &st) != 0) return Verdict(TerminalFitness::kMissing, "does not exist");
    if (S_ISLNK(st.st_mode)) {
      if (!OwnedByUserOrRoot(st)) {
        return Verdict(TerminalFitness::kUntrusted, "is reached through the link " + step + " of another user");
      }
      if (++links > kMaxLinks) return Verdict(TerminalFitness::kMissing, "is a loop of links");
      char target[PATH_MAX];
      const ssize_t n = ::readlink(step.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return Verdict(TerminalFitness::kMissing, "does not exist");
      const std::string to(target, static_cast<size_t>(n));
      if (to[0] == '/') at.clear();
      std::vector<std::string> parts = Components(to);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
      continue;
    }
    if (rest.empty()) {
      path = step;
      device = st;
      return TerminalCheck{};
    }
    if (!S_ISDIR(st.st_mode)) return Verdict(TerminalFitness::kMissing, "does not exist");
    if (!folderSafe(st)) {
      return Verdict(TerminalFitness::kUntrusted,
                     "is reached through the folder " + step + ", which another user may change");
    }
    at.push_back(part);
  }
  return Verdict(TerminalFitness::kNotATerminal, "is not a serial device");  // the name ends in a folder
}

// The check of a device reached safely: its kind, then its owner.
TerminalCheck CheckDevice(const std::string& path, const struct stat& device) {
  if (!IsSerialLine(path, device)) return Verdict(TerminalFitness::kNotATerminal, "is not a serial device");
  if (!OwnedByUserOrRoot(device)) return Verdict(TerminalFitness::kUntrusted, "is a terminal of another user");
  return TerminalCheck{};
}

int ErrorOf(TerminalFitness fitness) {
  switch (fitness) {
    case TerminalFitness::kMissing: return ENOENT;
    case TerminalFitness::kNotATerminal: return ENOTTY;
    default: return EPERM;
  }
}

}  // namespace

bool IsOwnOrRootsOwner(uid_t owner) { return owner == 0 || owner == ::geteuid() || IsUnmappedOwner(owner); }

TerminalCheck CheckSerialTerminal(const std::string& name) {
  std::string path;
  struct stat device {};
  TerminalCheck check = Walk(name, path, device);
  return check.fit() ? CheckDevice(path, device) : check;
}

int OpenSerialTerminal(const std::string& name, TerminalCheck* check) {
  TerminalCheck local;
  TerminalCheck& verdict = check ? *check : local;
  std::string path;
  struct stat device {};
  verdict = Walk(name, path, device);
  if (verdict.fit()) verdict = CheckDevice(path, device);
  if (!verdict.fit()) {
    errno = ErrorOf(verdict.fitness);
    return -1;
  }
  // Every step to `path` is root's or the user's now, so it leads where it led; the device
  // itself may have changed hands in between (a pseudo-terminal freed and taken again), which
  // only the opened descriptor tells.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != device.st_rdev) {
    verdict = Verdict(TerminalFitness::kUntrusted, "was replaced by another device while it was opened");
  } else if (!OwnedByUserOrRoot(opened)) {
    verdict = Verdict(TerminalFitness::kUntrusted, "is a terminal of another user");
  }
  if (!verdict.fit()) {
    ::close(fd);
    errno = ErrorOf(verdict.fitness);
    return -1;
  }
  return fd;
}

}  // namespace platform
