// The guard of a program that runs once per machine (the agents): held for the guard's life,
// by one holder at a time, through locks the kernel keeps on files and drops when the holder
// ends at whatever point.
//
// Taken by root: an exclusive flock on a file in a folder where only root can make names, the
// guard folder (kDefaultGuardFolder, or the folder that VIGIL_GUARD_DIR names, for tests side by
// side). No other user can put anything there, hold the file (it is root's, mode 0600) or keep
// the lock, and no process id has to be read to know that the lock is held: a root agent in a
// process name space of its own finds it held too. The folder is taken only where it is safe:
// an absolute path whose parts are directories, no symbolic link among them, each root's (or,
// inside a user name space, of an owner this name space does not map) and writable by no other
// user unless sticky; the folder itself root's and writable by root alone. Its last part is made
// when missing (0755). The file is named after the guard's name under the named objects' prefix
// (as a shared-memory name, without its slash) and goes with its holder.
//
// Taken by root, the shared-memory name of the guard is then taken as well, as below, so that an
// agent of an earlier release (which looks only there) sees this one, and an earlier release's
// agent running as root that holds it keeps this one from starting. Anything else that keeps it
// from being taken (what another user makes or holds there, a folder it cannot remove) never
// keeps a root agent from starting: the guard is taken without the name and Note() says so.
//
// Taken by another user: only the shared-memory name. The file there is the block of a mapping
// of dataSize zero bytes, in the layout of this release's named objects (kNamedObjectLayout),
// made and held as a mapping is: the agents of earlier releases look for their mapping of that
// name, find it made and held, and take another agent for running. It is open to every user
// (0666: those releases open it read-write), so any user may lock it, or write into it.
//
// Who keeps the shared-memory name from being taken. Whether it can be taken depends on no
// block's layout: every release's holder keeps a shared flock on the file, so a holder of any
// release is seen, and so is anything else at the name that a process holds. Only an agent
// counts, a holder that the kernel's list of locks names and whose program file (/proc/PID/exe,
// which the process cannot change) is named VigilNT or Vigil95, of any release. What that name
// is, any user chooses by copying a program, and any user may run an agent of their own; so who
// counts depends on the taker:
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
// that only such processes hold, is removed once where this process may (root in the sticky
// /dev/shm; another user only its own files), and the name is made afresh; Removed() says what
// went and who held it. Only that one name goes, never what a symbolic link points to. The
// processes that held the old file keep it, unnamed, and no longer share a name with this one.
// For another user's taker, what an agent that counts holds keeps the guard from being taken
// (kHeld), and what cannot be removed keeps it too (kFailed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The guard folder of root's agents, and the variable that names another (for tests).
inline constexpr const char* kDefaultGuardFolder = "/run/vigil";
inline constexpr const char* kGuardFolderVariable = "VIGIL_GUARD_DIR";

class InstanceGuard {
 public:
  enum class Result {
    kTaken,   // held now, until Release or the guard's end
    kHeld,    // another agent holds the guard, or may (Problem says who)
    kFailed,  // the guard cannot be taken: root's guard folder cannot be used, or (for another
              // user) something else is at the name that cannot be removed, or no file can be
              // made
  };
  InstanceGuard() = default;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Result Take(std::string_view name, size_t dataSize);
  bool Held() const { return fd_ >= 0 || lock_fd_ >= 0; }
  // After kHeld or kFailed: what stands at the name and who holds it, in words.
  const std::string& Problem() const { return problem_; }
  // After the last Take: what it removed from the shared-memory name, in words for the user
  // ("removed /dev/shm/..., a FIFO of user nobody that no process held", "..., a file of user
  // nobody that no agent running as root held (held by process 1234 (VigilNT) of user
  // nobody)"); empty when it removed nothing.
  const std::string& Removed() const { return removed_; }
  // After kTaken by root: why the shared-memory name could not be taken as well, so that an
  // agent of an earlier release started now would not see this one; empty when it was taken.
  const std::string& Note() const { return note_; }
  // The file of root's guard (in the guard folder) while it is held; empty otherwise.
  const std::string& LockPath() const { return lock_path_; }
  // Lets the guard go; the last holder removes the files.
  void Release();

 private:
  // The shared-memory name alone (see above).
  Result TakeShared(std::string_view name, size_t dataSize);
  // Root's lock in the guard folder.
  Result TakeFolderLock(std::string_view name);
  void ReleaseShared();

  int fd_ = -1;
  int dir_fd_ = -1;   // root's guard folder, while its lock is held
  int lock_fd_ = -1;  // root's lock file
  std::string shm_;
  std::string lock_name_;
  std::string lock_path_;
  std::string problem_;
  std::string removed_;
  std::string note_;
};

}  // namespace platform
