// Which serial device names the agent opens. The name arrives in the configuration, which
// consoles change over the network, so it must name a terminal device and nothing else: a
// device such as a watchdog acts on the mere opening, so the check never opens the file.
#pragma once

#include <string>

// True when the name, with every symbolic link followed, is a character device under /dev
// that belongs to the kernel's terminal subsystem (serial ports, USB serial adapters, and
// pseudo-terminals).
bool IsAllowedSerialDevice(const std::string& name);

// Why the agent does not take a serial device that a console names, or an empty text when it
// does. Beyond IsAllowedSerialDevice, such a name must be one the agent's own user could have
// been given by the administrator: the terminal belongs to root or to that user, the agent's
// user may read and write it, and every folder and link on the way to it is root's or that
// user's (no other user can point the name elsewhere between this check and the opening).
// A name from the command line or the settings file is the administrator's own and is not
// asked this.
std::string SerialDeviceRefusal(const std::string& name);
