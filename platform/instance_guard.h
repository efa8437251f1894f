// The guard of a program that runs once per machine (the agents): held for the guard's life,
// by one holder at a time, through locks the kernel keeps on the file at the name (under the
// named objects' prefix, like an object's, see platform/named_object.h) and drops when the
// holder ends at whatever point.
//
// The file. It is the block of a mapping of dataSize zero bytes, in the layout of this release's
// named objects (kNamedObjectLayout), made and held as a mapping is: the agents of earlier
// releases look for their mapping of that name, find it made and held, and take another agent
// for running. It is open to every user (0666: those releases open it read-write), so any user
// may lock it, or write into it.
//
// Who keeps the guard from being taken. Whether it can be taken depends on no block's layout:
// every release's holder keeps a shared flock on the file, so a holder of any release is seen,
// and so is anything else at the name that a process holds. Only an agent counts, a holder that
// the kernel's list of locks names and whose program file (/proc/PID/exe, which the process
// cannot change) is named VigilNT or Vigil95, of any release. What that name is, any user
// chooses by copying a program, and any user may run an agent of their own; so who counts
// depends on the taker:
//   - taken by root, only a holder that runs as root counts: its real, effective, saved and
//     file-system user ids all 0 (/proc/PID/status, which the process cannot change either; not
//     the owner of /proc/PID, which a process that makes itself undumpable hands to root). No
//     other user's process, whatever its program is called, keeps a root agent out;
//   - taken by another user, any agent counts, and so does a process whose program that user
//     may not look at (another user's, maybe root's agent).
// A holder that has ended counts for nothing (a lock it took lives on with a child that
// inherited its file), and this process counts only while it holds the very file through
// another guard of its own (a dead holder's process id may have come back as this one's). A
// lock whose taker the list does not name counts for nothing by itself either, as an agent
// always also keeps a named flock there.
//
// What stands at the name and no agent that counts holds (what no process holds, or only
// other programs or other users' agents do) is no holder: something that is no file a guard can
// be (a FIFO, a socket, a symbolic link, an empty directory), a file of another user, or a file
// that only such processes hold, is removed where this process may (root in the sticky
// /dev/shm; another user only its own files), and the guard is made afresh; Removed() says what
// went and who held it. Only that one name goes, never what a symbolic link points to. The
// processes that held the old file keep it, unnamed, and no longer share a name with this one.
// What an agent that counts holds keeps the guard from being taken (kHeld); what cannot be
// removed keeps it too (kFailed).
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
  // no agent running as root held (held by process 1234 (VigilNT) of user nobody)"); empty
  // when it removed nothing.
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
