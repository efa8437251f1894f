// The desktop side of Vigil95 (trayagent/desktop_protocol.h): the process that holds the
// display for the agent. It shows what the agent asks for (tray icon, its menu, the About box,
// the agent's and the shell's boxes, the bell) and tells the agent what the user did; it ends
// with the agent's socket or the agent itself, or with its display, which then ends nothing
// else.
#pragma once

#include <string>

// Whether a program started now could open its display: true unless Qt would use X11 and no X
// server answers on DISPLAY (the reason in `why`).
bool DesktopDisplayReachable(std::string& why);

// Runs the desktop side on the agent's socket `fd`; the exit status.
int RunDesktopSide(int fd, int argc, char** argv);
