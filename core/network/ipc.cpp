/*
 * Runs a two-way message channel between processes over named shared objects, with one direction
 * per way and three objects in each: an event, a memory block and a lock. The event is signalled
 * while the block is free and reset while it holds a message, and the lock guards a writer and a
 * reader touching the same block. SendData waits for a free block, writes the payload and a 32-bit
 * little-endian length header, then resets the event; ReceiveData takes the lock, copies the
 * payload out, then sets the event again. Almost every call first runs Mend, which at most once a
 * second rebuilds objects found damaged, or retries making them after Open failed.
 */
#include "core/network/ipc.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "core/base/ktdiag.h"

namespace {

// Byte order is fixed regardless of the host, so both processes read the header the same way; for
// example, 300 is stored as 2C 01 00 00.
void PutLe32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// A header with its top bit set comes back negative, and ReceiveData rejects that as an invalid
// size.
int32_t GetLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The waits are kernel waits on shared objects, so they are measured on the real clock.
class Deadline {
 public:
  explicit Deadline(uint32_t ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  // Clamps at 0 once the end has passed; SendData treats 0 as its time-out.
  uint32_t Remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace

KT_IPC::~KT_IPC() {
  CloseChannel();
}

// On failure the channel stays closed but mending_ is set, so the next Ready, SendData or
// ReceiveData after one second makes every object again through Mend.
int KT_IPC::Open(int role) {
  socket_ = role;
  mending_ = false;
  problem_.clear();
  next_check_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const platform::NamedObject* failed = MakeObjects();
  if (failed == nullptr) {
    open_ = 1;
    return 1;
  }
  // The failing object is identified by comparing its address with the members that MakeObjects
  // returns.
  if (failed == &from_daemon_.block) {
    Diag() << "ERROR(KT_IPC::Open): Unable to create shared memory (send)\n";
  } else if (failed == &to_daemon_.block) {
    Diag() << "ERROR(KT_IPC::Open): Unable to create shared memory (recv)\n";
  } else if (failed == &from_daemon_.event || failed == &to_daemon_.event) {
    Diag() << "ERROR(KT_IPC::Open): Unable to create the events\n";
  } else {
    Diag() << "ERROR(KT_IPC::Open): Unable to create the block locks\n";
  }
  // Another program holds a name (an older release's console during an upgrade) or something
  // else stands there: the later calls try again, and the channel opens once they succeed.
  SayWhy(*failed);
  mending_ = true;
  return -1;
}

// Closes all six objects before creating any, so a retry always starts from nothing. It returns
// the first object that fails in creation order (events, then blocks, then locks), or null when
// all are made.
const platform::NamedObject* KT_IPC::MakeObjects() {
  for (Direction* d : {&from_daemon_, &to_daemon_}) {
    d->event.Close();
    d->block.Close();
    d->lock.Close();
    // Another lock, its own waits.
    d->budget.Reset();
  }
  // Free (signalled) unless another process already made them.
  if (!from_daemon_.event.Create(kIpcEventFromDaemon, true, true)) return &from_daemon_.event;
  if (!to_daemon_.event.Create(kIpcEventToDaemon, true, true)) return &to_daemon_.event;
  if (!from_daemon_.block.Create(kIpcMapFromDaemon, kIpcMappingSize)) return &from_daemon_.block;
  if (!to_daemon_.block.Create(kIpcMapToDaemon, kIpcMappingSize)) return &to_daemon_.block;
  if (!from_daemon_.lock.Create(kIpcMutexFromDaemon)) return &from_daemon_.lock;
  if (!to_daemon_.lock.Create(kIpcMutexToDaemon)) return &to_daemon_.lock;
  return nullptr;
}

// Logs only when the name-and-problem text differs from the last one, so retries every second do
// not repeat the same line.
void KT_IPC::SayWhy(const platform::NamedObject& failed) {
  const std::string why = failed.Name() + ": " + failed.Problem();
  if (why == problem_) return;  // said already
  problem_ = why;
  Diag() << "KT_IPC: the channel's shared objects cannot be made yet (" << why
         << "); they are tried again every second, and the channel opens as soon as they are made\n";
}

bool KT_IPC::Ready() {
  Mend();
  return open_ != 0;
}

// Does nothing before a successful or attempted Open, and at most once per second. Each open
// object that is no longer intact is discarded and named in the log.
void KT_IPC::Mend() {
  if (!open_ && !mending_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check_) return;
  next_check_ = now + std::chrono::seconds(1);
  std::string damaged;
  for (Direction* d : {&from_daemon_, &to_daemon_}) {
    for (platform::NamedObject* o : {static_cast<platform::NamedObject*>(&d->event),
                                     static_cast<platform::NamedObject*>(&d->block),
                                     static_cast<platform::NamedObject*>(&d->lock)}) {
      if (!o->IsOpen() || o->Intact()) continue;
      damaged += (damaged.empty() ? "" : ", ") + o->Name();
      // Its name goes (when it still names the damaged file and this process may remove it),
      // so that the objects below are new.
      o->Discard();
    }
  }
  // With nothing damaged and no pending failed Open, the working channel is left untouched.
  if (damaged.empty() && !mending_) return;
  if (!damaged.empty()) {
    Diag() << "KT_IPC: another process damaged the channel's shared objects (" << damaged
           << "); the channel is broken and made afresh\n";
  }
  // The channel is closed before the rebuild, so a failed rebuild leaves it closed, and mending_
  // keeps the retries going.
  open_ = 0;
  const platform::NamedObject* failed = MakeObjects();
  if (failed == nullptr) {
    // An empty problem_ means this is a repair after damage rather than the delayed first opening.
    Diag() << (problem_.empty() ? "KT_IPC: the channel's shared objects are made afresh\n"
                                : "KT_IPC: the channel's shared objects are made now; the channel is open\n");
    open_ = 1;
    problem_.clear();
  } else {
    SayWhy(*failed);
  }
  mending_ = failed != nullptr;
}

// kHeld, given for a normal or an abandoned lock, obliges the caller to Release. kWithout means
// the wait ran out and the caller proceeds unlocked and must not release. kNone is any other
// failure.
KT_IPC::Hold KT_IPC::Lock(Direction& d, uint32_t timeoutMs) {
  bool sayKept = false;
  switch (d.budget.Wait(d.lock, timeoutMs, sayKept)) {
    case platform::WaitResult::kSignaled:
      return Hold::kHeld;
    case platform::WaitResult::kAbandoned:
      // Its holder died between two whole states of the block: take over and carry on.
      Diag() << "KT_IPC: a process ended while holding a shared block; carrying on\n";
      return Hold::kHeld;
    case platform::WaitResult::kTimedOut:
      if (sayKept) SayKept(d);
      return Hold::kWithout;
    default:
      return Hold::kNone;
  }
}

// The note is also passed to kept_notice_ when a callback is set, besides the diagnostic log.
void KT_IPC::SayKept(const Direction& d) {
  const std::string keeper = d.lock.Keeper();
  const std::string note = "the local channel's lock \"" + d.lock.Name() + "\" is kept by another process (" +
                           (keeper.empty() ? "" : keeper + "; ") + "this program's time to wait for it, " +
                           std::to_string(platform::MutexWaitBudget::kBudgetMs / 1000) +
                           " s a minute, is spent); the channel goes on without it while it is not free";
  Diag() << "KT_IPC: " << note << kendl;
  if (kept_notice_) kept_notice_(note);
}

int KT_IPC::SendData(KT_Address* /*address*/, const uint8_t* data, size_t length) {
  Mend();
  if (!open_) {
    Diag() << "ERROR(KT_IPC::SendData): IPC not initialized\n";
    return -1;
  }
  // The length must be strictly less than kIpcBlockSize, so a payload exactly that size is
  // refused.
  if (!CheckData(data, length) || length >= kIpcBlockSize) {
    Diag() << "ERROR(KT_IPC::SendData): invalid data packet\n";
    return -1;
  }
  const bool agent = IsAgent();
  Direction& out = Outgoing();
  auto failure = [agent](const char* how) {
    Diag().Printf("ERROR(KT_IPC::SendData): Wait for %s event %s\n", agent ? "FromDaemon" : "ToDaemon", how);
    return -1;
  };

  // A single deadline covers both the lock waits and the waits for a free block, across every
  // retry of the loop.
  const Deadline deadline(kIpcSendWaitMs);
  for (;;) {
    const uint32_t left = deadline.Remaining();
    if (left == 0) return failure("timed-out");
    const Hold hold = Lock(out, left);
    if (hold == Hold::kNone) return failure("failed");
    const auto release = [&] {
      if (hold == Hold::kHeld) out.lock.Release();
    };
    // A zero wait just samples the event: signalled means the reader has freed the block.
    const platform::WaitResult state = out.event.Wait(0);
    if (state == platform::WaitResult::kSignaled) {
      uint8_t* view = out.block.Data();
      if (view == nullptr) {
        release();
        Diag() << (agent ? "ERROR(KT_IPC::SendData): Memory block pointer is NULL (server)\n"
                         : "ERROR(KT_IPC::SendData): Memory block pointer is NULL (client)\n");
        return -1;
      }
      // Guards against a mapping smaller than the header plus the payload.
      if (out.block.Size() < kIpcHeaderSize + length) {
        release();
        Diag() << "ERROR(KT_IPC::SendData): invalid data packet\n";
        return -1;
      }
      // Payload and length first, then the block is marked full: a reader only ever takes a
      // block whose writer has finished.
      std::memcpy(view + kIpcHeaderSize, data, length);
      PutLe32(view, static_cast<int32_t>(length));
      out.event.Reset();
      release();
      return 0;
    }
    // The lock is dropped before waiting, so that the reader can take it and free the block.
    release();
    if (state != platform::WaitResult::kTimedOut) return failure("failed");
    // Full: wait until the reader frees it, then try to take it again.
    switch (out.event.Wait(deadline.Remaining())) {
      case platform::WaitResult::kSignaled:
        continue;
      case platform::WaitResult::kTimedOut:
        return failure("timed-out");
      case platform::WaitResult::kAbandoned:
        return failure("abandoned");
      case platform::WaitResult::kFailed:
        return failure("failed");
    }
    Diag() << "ERROR(KT_IPC::SendData): Unknown case encountered after wait\n";
    return -1;
  }
}

// Returns 1 with a message in buffer, and -1 both when no message is waiting and on any failure;
// buffer is empty in every case except success.
int KT_IPC::ReceiveData(KT_Address* /*address*/, std::vector<uint8_t>& buffer) {
  Mend();
  buffer.clear();
  Direction& in = Incoming();
  auto noMessage = [] {
    Diag() << "ERROR(KT_IPC::ReceiveData): Memory block pointer is NULL\n";
    return -1;
  };
  if (!in.block.IsOpen() || !in.event.IsOpen() || !in.lock.IsOpen()) return noMessage();
  // The lock wait reuses the send bound, so a receive can block for up to kIpcSendWaitMs.
  const Hold hold = Lock(in, kIpcSendWaitMs);
  if (hold == Hold::kNone) {
    Diag() << "ERROR(KT_IPC::ReceiveData): shared block is busy\n";
    return -1;
  }
  const auto release = [&] {
    if (hold == Hold::kHeld) in.lock.Release();
  };
  // Not signalled: a message is waiting.
  const uint8_t* view = in.block.Data();
  if (in.event.Wait(0) != platform::WaitResult::kTimedOut || view == nullptr) {
    release();
    return noMessage();
  }
  const int32_t length = GetLe32(view);
  if (length < 0 || static_cast<size_t>(length) > kIpcBlockSize ||
      static_cast<size_t>(length) > in.block.Size() - kIpcHeaderSize) {
    Diag() << "ERROR(KT_IPC::ReceiveData): Invalid packet size encountered\n";
    // The block cannot be read: free it so that the direction keeps working.
    in.event.Set();
    release();
    return -1;
  }
  // On allocation failure the event is not set, so the message stays in the block and a later call
  // can read it again.
  try {
    buffer.assign(view + kIpcHeaderSize, view + kIpcHeaderSize + length);
  } catch (const std::bad_alloc&) {
    release();
    errorClass = ERR_COMM_BASE;
    code = 2;
    systemError = 0;
    return -1;
  }
  // The block is freed only after the copy and while the lock is still held, so a writer cannot
  // overwrite it mid-copy.
  in.event.Set();
  release();
  return 1;
}

// This waits for the event to become signalled; a time-out means the block stayed full. A waiting
// message therefore costs the whole kIpcReadyWaitMs, while a free block returns false early.
bool KT_IPC::IsDataReady() {
  Mend();
  Direction& in = Incoming();
  if (!in.event.IsOpen()) return false;
  return in.event.Wait(kIpcReadyWaitMs) == platform::WaitResult::kTimedOut && in.block.Data() != nullptr;
}

// The same test as IsDataReady, without waiting.
bool KT_IPC::MessageWaiting() {
  Mend();
  Direction& in = Incoming();
  return in.event.IsOpen() && in.event.Wait(0) == platform::WaitResult::kTimedOut &&
         in.block.Data() != nullptr;
}

// No lock is taken here, so a block reported free can be filled by another writer before the next
// SendData.
bool KT_IPC::OutgoingFree(uint32_t timeoutMs) {
  Mend();
  Direction& out = Outgoing();
  return out.event.IsOpen() && out.event.Wait(timeoutMs) == platform::WaitResult::kSignaled;
}
