// The guard of a program that runs once per machine (the agents): held for the guard's life,
// by one holder at a time, through locks the kernel keeps on the file at the name (under the
// prefix, like an object's) and drops when the holder ends at whatever point. Whether it can
// be taken depends on no block's layout: every release's holder of an object keeps a shared
// flock on its file, so a holder of any release is seen, and so is anything else at the name
// that a process holds. A guard that cannot be taken is not taken. The file is the block of a
// mapping of dataSize bytes (the name's designed kind), in the layout that the previous release
// reads, so that its programs find their mapping there, made and held, and take another
// program for running.
//
// Only an agent keeps the guard from being taken: a holder that the kernel's list of locks
// names and whose program file (/proc/PID/exe, which no process can change) is named VigilNT
// or Vigil95, of either release, or whose program file cannot be read. The file is open to
// every user (the previous release's programs open it read-write), so any user may lock it; a
// lock whose taker the list does not name counts for nothing by itself, as an agent always
// also keeps a named flock there. What stands at the name and no agent holds (what no process
// holds, or only other programs do) is no holder: something that is no file a guard can be (a
// FIFO, a socket, a symbolic link, an empty directory), a file of another user, or a file that
// other programs hold, is removed where this process may (root in the sticky /dev/shm; another
// user only its own files), and the guard is made afresh; Removed() says what went and who
// held it. Only that one name goes, never what a symbolic link points to. What an agent holds
// keeps the guard from being taken (kHeld); what cannot be removed keeps it too (kFailed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class InstanceGuard {
 public:
  enum class Result {
    kTaken,   // held now, until Release or the guard's end
    kHeld,    // another agent holds the name, or may (Problem says who)
    kFailed,  // the guard cannot be taken: something else is at the name that cannot be removed,
              // or no file can be made
  };
  InstanceGuard() = default;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Result Take(std::string_view name, size_t dataSize);
  bool Held() const { return fd_ >= 0; }
  // After kHeld or kFailed: what stands at the name and who holds it, in words.
  const std::string& Problem() const { return problem_; }
  // After the last Take: what it removed from the name, in words for the user ("removed
  // /dev/shm/..., a FIFO of user nobody that no process held", "..., a file of user nobody that
  // no agent held (held by process 1234 (flock))"); empty when it removed nothing.
  const std::string& Removed() const { return removed_; }
  // Lets the guard go; the last holder removes the file.
  void Release();

 private:
  int fd_ = -1;
  std::string shm_;
  std::string problem_;
  std::string removed_;
};

}  // namespace platform
