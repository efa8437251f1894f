// Which devices a program takes as a serial line, and the one way it opens them.
//
// The agent runs as root and believes what comes in on its UPS's port (a "battery low" shuts
// the computer down), so the port must be a device that the agent's own user could have been
// given by the administrator, whoever named it (a console, the command line, the name stored in
// the configuration) and at every opening, not only when it was named: a pseudo-terminal number
// freed by its owner is handed to whichever user asks next, and a link in a folder that others
// may write in can be made again to point elsewhere. Such a device:
//  - is a character device under /dev that belongs to the kernel's terminal subsystem (serial
//    ports, USB serial adapters, pseudo-terminals), and nothing else: a device such as a
//    watchdog acts on the mere opening, so that is checked before the opening;
//  - belongs to root or to the program's own user (effective user id; in a user namespace that
//    does not map root, root's files show as the overflow user, which then counts as root);
//  - is reached through no link that another user owns and no folder that another user owns or
//    may write in (a folder with the sticky bit, such as /tmp, keeps others' hands off the
//    names of root and of the program's user in it).
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

enum class TerminalFitness {
  kFit,
  kMissing,        // the name, or a link or folder on the way, does not exist (yet)
  kNotATerminal,   // something else: a plain file, a folder, a device of another kind
  kUntrusted,      // a terminal another user owns, or reached through what another user may change
};

struct TerminalCheck {
  TerminalFitness fitness = TerminalFitness::kFit;
  // What is wrong, to follow the device's name: "does not exist", "is a terminal of another
  // user", "is reached through the link /tmp/ttyUPS of another user", ...; empty when fit.
  std::string why;
  bool fit() const { return fitness == TerminalFitness::kFit; }
};

// Whether files of `owner` count as root's or the program's user's, as the check below counts
// them (also for what else comes with a port, such as a pseudo-terminal's modem lines).
bool IsOwnOrRootsOwner(uid_t owner);

// The check above for `name`, without opening anything.
TerminalCheck CheckSerialTerminal(const std::string& name);

// Opens `name` for reading and writing, as no controlling terminal, without blocking and closed
// on exec, after the check above, and checks again what was really opened: a character device
// of the same number, owned by root or the program's user. Returns the descriptor, or -1 with
// errno set and, when `check` is given, the reason there (a device that is not fit gives ENOENT,
// ENOTTY or EPERM; a fit device that the system would not open, kFit and the system's error).
int OpenSerialTerminal(const std::string& name, TerminalCheck* check);

}  // namespace platform
