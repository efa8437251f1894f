/*
 * Keeps a fixed array of kSlots request slots behind one mutex, where type 0 marks a free slot and
 * count_ and events_queued_ track the used slots and the command slots. Post and PostEvent fill
 * slots only after checking served_, the KT_RequestKinds set that Serve, Refuse and ServeNothing
 * replace, and any entry no longer served is dropped when it changes. The draining worker walks
 * the slots with GetNext from cursor_, which marks the entry it hands out as taken. Remove,
 * CountPass and the other keyed calls reach that entry through FindLocked, which prefers it.
 * Public methods lock mutex_ and call only the Locked helpers, which must not lock again.
 */
#include "core/scp/request_queue.h"

namespace {

// Fields not passed keep their defaults, so attempts, taken, again and event all start at 0.
SystemRequest NewRequest(int type, int hold, int set, int branch) {
  SystemRequest r;
  r.type = type;
  r.hold = hold;
  r.set = set;
  r.branch = branch;
  return r;
}

}  // namespace

KT_RequestKinds KT_RequestKinds::All() {
  KT_RequestKinds kinds;
  // With every bit set in both sets, Has answers true for any type from 1 to 255, whether read or
  // SET.
  kinds.reads_.set();
  kinds.sets_.set();
  return kinds;
}

KT_RequestKinds& KT_RequestKinds::Reads(std::initializer_list<int> types) {
  for (int t : types) {
    // Types outside 0..255 are silently ignored. Type 0 can be set, but Has never reports it.
    if (t >= 0 && t < static_cast<int>(reads_.size())) reads_.set(static_cast<size_t>(t));
  }
  return *this;
}

KT_RequestKinds& KT_RequestKinds::Sets(std::initializer_list<int> types) {
  for (int t : types) {
    if (t >= 0 && t < static_cast<int>(sets_.size())) sets_.set(static_cast<size_t>(t));
  }
  return *this;
}

KT_RequestKinds& KT_RequestKinds::Without(int type, int set) {
  // Only the bit for the chosen set flag is cleared: Without(5, 1) stops SETs of block 5, while
  // reads of block 5 stay served.
  if (type >= 0 && type < static_cast<int>(reads_.size())) (set != 0 ? sets_ : reads_).reset(static_cast<size_t>(type));
  return *this;
}

bool KT_RequestKinds::Has(int type, int set) const {
  // Type 0 is the free-slot marker, so it never counts as served, whatever the bits say.
  if (type <= 0 || type >= static_cast<int>(reads_.size())) return false;
  return (set != 0 ? sets_ : reads_).test(static_cast<size_t>(type));
}

int KT_RequestQueue::FindLocked(int type, int branch) const {
  if (type == 0) return -1;
  int plain = -1;
  int oldest = -1;
  for (int i = 0; i < kSlots; ++i) {
    const SystemRequest& s = slots_[i];
    if (s.type != type || s.branch != branch) continue;
    // The entry GetNext last handed out wins outright, so the worker's follow-up calls reach the
    // very entry it is serving, even when a command with the same key is also queued.
    if (s.taken == 1) return i;
    // Plain entries come before commands. Among commands, the smallest order (the earliest queued)
    // is chosen, so commands leave the queue in arrival order.
    if (s.event == 0) {
      if (plain < 0) plain = i;
    } else if (oldest < 0 || s.order < slots_[oldest].order) {
      oldest = i;
    }
  }
  return plain >= 0 ? plain : oldest;
}

int KT_RequestQueue::FindPlainLocked(int type, int branch) const {
  if (type == 0) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].type == type && slots_[i].branch == branch && slots_[i].event == 0) return i;
  }
  return -1;
}

int KT_RequestQueue::FreeSlotLocked() {
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].type == 0) return i;
  }
  LogError(ERR_REQUEST_QUEUE, 1, 1, 0);
  return -1;
}

void KT_RequestQueue::FreeLocked(int slot) {
  // Callers pass only a used slot. The event flag must be read before the slot is reset, or
  // events_queued_ would stay too high.
  if (slots_[slot].event == 1) --events_queued_;
  slots_[slot] = SystemRequest{};
  --count_;
}

bool KT_RequestQueue::OlderEventLocked(int slot) const {
  for (const SystemRequest& s : slots_) {
    if (s.type != 0 && s.event == 1 && s.order < slots_[slot].order) return true;
  }
  return false;
}

int KT_RequestQueue::Post(int type, int hold, int set, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == 0) return 0;  // 0 marks a free slot; there is no block 0 to work on
  if (!served_.Has(type, set)) return kRefused;
  const int existing = FindPlainLocked(type, branch);
  if (existing >= 0) {
    // A SET cannot fold into a held entry that is still a read, because that would turn the
    // standing poll into a SET. A held entry that is already a SET accepts further SETs.
    if (set == 1 && slots_[existing].hold == 1 && slots_[existing].set == 0) return kRefused;
    // A read posted over a SET entry leaves it a SET; only a SET upgrades a read. Example: with a
    // read of block 5, branch 0 pending, Post(5, 0, 1, 0) turns it into a SET and returns 0.
    if (set == 1) {
      slots_[existing].set = 1;
      // The worker may have read the block before this change arrived, so again makes Remove keep
      // the entry for one more pass.
      if (slots_[existing].taken == 1) slots_[existing].again = 1;
    }
    return 0;
  }
  const int i = FreeSlotLocked();
  if (i < 0) return -1;
  slots_[i] = NewRequest(type, hold, set, branch);
  // next_order_ only grows and is not reset even by Clear, so any two entries can be ordered by
  // age.
  slots_[i].order = next_order_++;
  ++count_;
  return 1;
}

void KT_RequestQueue::TakeSetsAsEvents(std::initializer_list<int> types) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.Sets(types);
}

bool KT_RequestQueue::TakesSetsAsEvents(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.Has(type, 1);
}

int KT_RequestQueue::PostEvent(int type, int branch, int field, std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == 0) return 0;
  if (!served_.Has(type, 1)) return kRefused;
  // The cap counts only commands, so kSlots - kEventSlots slots stay free of commands even during
  // a burst.
  if (events_queued_ >= kEventSlots) {
    LogError(ERR_REQUEST_QUEUE, 1, 1, 0);
    return -1;
  }
  const int i = FreeSlotLocked();
  if (i < 0) return -1;
  SystemRequest& s = slots_[i];
  // Commands are always SETs and never held, which matches the served_ check above.
  s = NewRequest(type, 0, 1, branch);
  s.event = 1;
  s.field = field;
  s.data = std::move(data);
  s.order = next_order_++;
  ++count_;
  ++events_queued_;
  return 1;
}

void KT_RequestQueue::Serve(const KT_RequestKinds& kinds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ServeLocked(kinds);
}

void KT_RequestQueue::Refuse(int type, int set) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is edited so that served_ changes only through ServeLocked, which also frees the
  // entries just refused.
  KT_RequestKinds kinds = served_;
  ServeLocked(kinds.Without(type, set));
}

void KT_RequestQueue::ServeLocked(const KT_RequestKinds& kinds) {
  served_ = kinds;
  for (int i = 0; i < kSlots; ++i) {
    // Each entry is judged by its own set flag. Refusing reads of a block therefore drops its
    // pending reads but keeps its SETs and commands.
    if (slots_[i].type != 0 && !served_.Has(slots_[i].type, slots_[i].set)) FreeLocked(i);
  }
}

// A default KT_RequestKinds has no bits set, so every used entry is freed and every later Post is
// refused.
void KT_RequestQueue::ServeNothing() { Serve(KT_RequestKinds()); }

bool KT_RequestQueue::Serves(int type, int set) {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_.Has(type, set);
}

int KT_RequestQueue::Find(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(type, branch);
}

int KT_RequestQueue::Remove(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = FindLocked(type, branch);
  // A held entry survives Remove; only Delete frees it.
  if (i < 0 || slots_[i].hold == 1) return 0;
  // The entry gets a fresh start for the next walk: it is no longer taken and attempts go back to
  // 0, while its SET flag stays.
  if (slots_[i].again == 1) {
    slots_[i].again = 0;
    slots_[i].taken = 0;
    slots_[i].attempts = 0;
    return 0;
  }
  FreeLocked(i);
  return 1;
}

int KT_RequestQueue::Delete(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = FindLocked(type, branch);
  if (i < 0) return 0;
  FreeLocked(i);
  return 1;
}

int KT_RequestQueue::Withdraw(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The entry of that type and branch queued last: the one just added.
  int i = -1;
  for (int j = 0; j < kSlots; ++j) {
    const SystemRequest& s = slots_[j];
    // Unlike FindLocked, this picks the newest order whether the entry is plain or a command, so
    // it undoes exactly the last post. Type 0 matches nothing.
    if (type != 0 && s.type == type && s.branch == branch && (i < 0 || s.order > slots_[i].order)) i = j;
  }
  if (i < 0 || slots_[i].taken == 1) return 0;
  FreeLocked(i);
  return 1;
}

void KT_RequestQueue::ResetCursor() {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = 0;
  // Restarts the walk at slot 0 and forgets the served entry, so FindLocked falls back to first
  // plain entry, then oldest command.
  for (auto& s : slots_) s.taken = 0;
}

int KT_RequestQueue::GetNext(int& set, int& branch) {
  SystemRequest entry;
  const int type = GetNext(entry);
  // When the result is 0, set and branch keep whatever the caller put in them.
  if (type != 0) {
    set = entry.set;
    branch = entry.branch;
  }
  return type;
}

int KT_RequestQueue::GetNext(SystemRequest& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The worker is done with the entry it got before.
  for (auto& s : slots_) s.taken = 0;
  for (int i = cursor_; i < kSlots; ++i) {
    // Suppose slot 3 holds a command with order 7 and slot 6 one with order 4. The walk skips slot
    // 3 and returns slot 6. Slot 3 comes up in the next walk, once slot 6 has been freed.
    if (slots_[i].type == 0 || (slots_[i].event == 1 && OlderEventLocked(i))) continue;
    cursor_ = i + 1;
    slots_[i].taken = 1;
    entry = slots_[i];
    return slots_[i].type;
  }
  cursor_ = 0;
  return 0;
}

int KT_RequestQueue::CountPass(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = FindLocked(type, branch);
  if (i < 0) return 0;
  // The count goes to the entry FindLocked picks, so during a walk it is the one being served.
  ++slots_[i].attempts;
  return 1;
}

int KT_RequestQueue::GetAttempts(int type, int branch) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = FindLocked(type, branch);
  return i < 0 ? 0 : slots_[i].attempts;
}

int KT_RequestQueue::GetCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void KT_RequestQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots are reset directly rather than through FreeLocked, so both counters are zeroed by hand
  // here.
  for (auto& s : slots_) s = SystemRequest{};
  count_ = 0;
  events_queued_ = 0;
  cursor_ = 0;
}

std::vector<SystemRequest> KT_RequestQueue::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SystemRequest> out;
  for (const auto& s : slots_) {
    // Each copy includes the command's byte vector.
    if (s.type != 0) out.push_back(s);
  }
  return out;
}
