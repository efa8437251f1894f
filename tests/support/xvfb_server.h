// A virtual X server for the tests of the File Saver and its dialog: Xvfb on a display number
// of its own (chosen by the server itself, -displayfd), reachable only through its local
// socket (-nolisten tcp), with the RECORD and XTEST extensions the recorder and replayer need.
// Tests skip when Xvfb is not installed or does not start.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class XvfbServer {
 public:
  // Starts Xvfb with one 1280x1024 screen of 24 bits and the extra arguments (such as
  // {"-extension", "RECORD"} for a display without recording), waiting at most 30 s for it.
  explicit XvfbServer(const std::vector<std::string>& extra_args = {});
  // A server on a display of the test's choosing (":N"), as a display that returns at the name
  // its programs were started with.
  XvfbServer(const std::string& display, const std::vector<std::string>& extra_args);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }      // why it is not running

  // Whether the program Xvfb is on the search path.
  static bool Installed();

 private:
  void Start(const std::string& display, const std::vector<std::string>& extra_args);

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// An X display that takes connections and never answers them, as an X server that hangs or
// was stopped does: a socket listening on 127.0.0.1, port 6000 + N, that accepts nothing (the
// kernel completes the connections). The display is "127.0.0.1:N"; not running when no port
// of the range is free.
class SilentXServer {
 public:
  SilentXServer();
  ~SilentXServer();
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  bool running() const { return fd_ >= 0; }
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

// One server for the whole test program, started on the first call and stopped at exit; sets
// DISPLAY to it (and QT_QPA_PLATFORM to xcb) for the process and its children. A test main
// that creates a QApplication on the X display calls this before. Null, with the reason in
// `error`, when the server cannot run.
const XvfbServer* ProcessXvfb(std::string* error = nullptr);

}  // namespace testing_support

// Skips the current test when the server does not run.
#define VIGIL_SKIP_WITHOUT_XVFB(server)                                                   \
  do {                                                                                    \
    if (!(server).running()) GTEST_SKIP() << "no virtual X server: " << (server).error(); \
  } while (0)
