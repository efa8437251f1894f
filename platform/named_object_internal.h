// What the agents' guard (instance_guard.cpp) shares with the named objects (named_object.cpp):
// the lock of the named objects, the look at what stands at a name and its words, the kernel's
// lock on a file's first byte and the block of a mapping. For these two files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_object.h"

namespace platform::detail {

// The lock of the named objects (named_object.h: waited for a bounded time, then gone on
// without, said once), held while this lives.
class ObjectsLock {
 public:
  ObjectsLock();
  ~ObjectsLock();
  ObjectsLock(const ObjectsLock&) = delete;
  ObjectsLock& operator=(const ObjectsLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// The file of a shared-memory name ("/dev/shm" + shm).
std::string SharedObjectPath(const std::string& shm);
// The shared-memory name of the lock file under the current prefix (no object may have it).
std::string ObjectLockShmName();
// What stands at the file of the shared-memory name (as InspectObjectAt).
ObjectAtName LookAtShared(const std::string& shm);
// What stands at a path anywhere (a file of the guard's own folder): its kind, identity, owner
// and holders as LookAtShared gives them, without the header of an object.
ObjectAtName LookAtFile(const std::string& path);
// What the regular file looked at holds, in words, when it is no whole object of the kind (1
// mutex, 2 event, 3 mapping) of this release's layout; empty when it is one.
std::string ContentInWords(const ObjectAtName& at, uint32_t kind);
// What stands at the name where an object of the kind could not be made (create) or opened,
// with err the attempt's error, and who holds it, in words.
std::string FailureInWords(const std::string& shm, uint32_t kind, bool create, int err);
// The write lock of the open file on the file's first byte, as a mutex's: 1 taken, 0 held by
// another, -1 failed.
int TryFirstByteLock(int fd);
// flock, tried again after a signal: 0 or -1 (errno).
int FlockRetrying(int fd, int op);
// The block of a fresh mapping of dataSize zero bytes, as this release lays it out (header
// and data); empty when no mapping of that size can be made.
std::vector<uint8_t> FreshMappingBlock(size_t dataSize);

}  // namespace platform::detail
