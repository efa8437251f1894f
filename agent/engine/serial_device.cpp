#include "agent/engine/serial_device.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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

}  // namespace

bool IsAllowedSerialDevice(const std::string& name) {
  if (name.empty() || name.size() >= PATH_MAX || name.find('\0') != std::string::npos) return false;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return false;
  if (std::strncmp(resolved, "/dev/", 5) != 0) return false;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  if (m >= kFirstPtyMajor && m <= kLastPtyMajor) return true;
  // Terminals that are no serial line: the virtual consoles (major 4, minors below 64) and
  // /dev/tty, /dev/console, /dev/ptmx (major 5).
  if ((m == kVirtualConsoleMajor && minor(st.st_rdev) < kFirstSerialMinor) || m == kTtyAliasMajor) return false;
  return InTtySubsystem(st.st_rdev);
}

namespace {

bool OwnedByAgentOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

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

// Follows the name one component at a time as the kernel would, and says which step another
// user could change: a link or a folder of another user, or a folder others may write in
// without the sticky bit. Empty when there is none; `device` is then the device's status.
std::string UnsafeStep(const std::string& name, struct stat& device) {
  std::string start = name;
  if (name[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) return "cannot be followed from the agent's folder";
    start = std::string(cwd) + "/" + name;
  }
  std::vector<std::string> rest = Components(start);
  std::vector<std::string> at;  // the folders reached, from the root
  auto here = [&] {
    std::string path;
    for (const std::string& p : at) path += "/" + p;
    return path.empty() ? std::string("/") : path;
  };
  auto folderSafe = [](const struct stat& st) {
    return OwnedByAgentOrRoot(st) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
  };
  struct stat st {};
  if (::lstat("/", &st) != 0 || !folderSafe(st)) return "is reached through the folder /, which another user may change";
  int links = 0;
  std::reverse(rest.begin(), rest.end());  // taken from the back
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part == "..") {
      if (!at.empty()) at.pop_back();
      continue;
    }
    const std::string path = (at.empty() ? "" : here()) + "/" + part;
    if (::lstat(path.c_str(), &st) != 0) return "does not exist";
    if (S_ISLNK(st.st_mode)) {
      if (!OwnedByAgentOrRoot(st)) return "is reached through the link " + path + " of another user";
      if (++links > kMaxLinks) return "is a loop of links";
      char target[PATH_MAX];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return "does not exist";
      const std::string to(target, static_cast<size_t>(n));
      if (to[0] == '/') at.clear();
      std::vector<std::string> parts = Components(to);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
      continue;
    }
    if (rest.empty()) {
      device = st;
      return std::string();
    }
    if (!S_ISDIR(st.st_mode)) return "does not exist";
    if (!folderSafe(st)) return "is reached through the folder " + path + ", which another user may change";
    at.push_back(part);
  }
  return "is not a serial device";  // the name ends in a folder
}

}  // namespace

std::string SerialDeviceRefusal(const std::string& name) {
  if (!IsAllowedSerialDevice(name)) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) != 0 ? "does not exist" : "is not a serial device";
  }
  struct stat device {};
  const std::string step = UnsafeStep(name, device);
  if (!step.empty()) return step;
  if (!OwnedByAgentOrRoot(device)) return "is a terminal of another user";
  if (::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    return "cannot be opened by the agent's user";
  }
  return std::string();
}
