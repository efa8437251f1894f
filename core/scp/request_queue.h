// A queue of work for one of the agent's workers: serial_queue (the UPS-side worker) and
// system_queue (the agent's system-request handler). A request names a block and a branch,
// not data: the worker reads or applies the current contents of the SCP object.
//
// Ten slots; at most one entry per (type, branch). Each operation locks the queue's own mutex,
// so posting threads (network and local servers, monitor loop, stop handler) and the draining
// worker may call it at any time. A walk with ResetCursor/GetNext belongs to the one thread
// that drains the queue.
//
// What the queue takes is what its worker serves: the agent says which reads and SETs of which
// blocks that is (Serve) whenever its worker changes, and no worker at all (ServeNothing) in a
// mode that runs none. Anything else is refused when posted, so that no request waits for a
// worker that is not there or cannot do it. A new queue serves everything (a console's image,
// whose queues nobody drains, and the agent's system_queue).
//
// A held entry is the agent's own standing read (the status poll on every pass): a SET posted
// for its block and branch is refused rather than merged into it, which would turn the poll
// into a SET and end the reads.
//
// A block whose SETs are commands (TakeSetsAsEvents: the command block on the agent side) is
// not a state to bring up to date but a mailbox: every SET of it received is one entry of its
// own (PostEvent) that carries the data that SET brought, is never merged with another entry
// nor overwritten, and is served after every older command still queued (two commands heard in
// one turn, a master's cancellation and its new command, are both served, in the order they
// came). Commands take at most kEventSlots of the slots, so that a burst of them leaves room
// for the agent's own work; one more is refused (-1, as a full queue), never dropped unsaid.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "core/base/error_status.h"

struct SystemRequest {
  int32_t type = 0;      // block id; 0 = free slot
  int32_t attempts = 0;  // 0 when posted; counted up by the worker
  int32_t hold = 0;      // 1 = the entry survives Remove
  int32_t set = 0;       // 1 = apply the block's contents, 0 = read the block from its source
  int32_t branch = 0;
  int32_t taken = 0;  // 1 while the draining worker serves it (the last entry GetNext gave)
  int32_t again = 0;  // 1 = a SET was posted while it was served: Remove keeps it once more
  // A command received as an event (PostEvent): the field its SET addressed and the data it
  // brought, and when it was queued (commands are served oldest first).
  int32_t event = 0;
  int32_t field = 0;
  std::vector<uint8_t> data;
  uint64_t order = 0;
};

// The requests a worker serves: a read (set flag 0) and a SET (set flag 1) of each block id.
class KT_RequestKinds {
 public:
  static KT_RequestKinds All();
  KT_RequestKinds& Reads(std::initializer_list<int> types);
  KT_RequestKinds& Sets(std::initializer_list<int> types);
  KT_RequestKinds& Without(int type, int set);
  bool Has(int type, int set) const;
  bool operator==(const KT_RequestKinds&) const = default;

 private:
  std::bitset<256> reads_;
  std::bitset<256> sets_;
};

class KT_RequestQueue : public KT_ErrorStatus {
 public:
  static constexpr int kSlots = 10;
  // Post's answer for a request the queue does not take: its worker does not serve it, or it
  // is a SET over a held read. Nothing is logged: the poster answers for it.
  static constexpr int kRefused = -2;
  // Most slots that commands (events) take at once.
  static constexpr int kEventSlots = kSlots - 2;

  KT_RequestQueue() = default;
  KT_RequestQueue(const KT_RequestQueue&) = delete;
  KT_RequestQueue& operator=(const KT_RequestQueue&) = delete;

  // 1 when queued in the first free slot; 0 when an entry for (type, branch) exists (a SET
  // posted over a pending read turns it into a SET, so the change is applied rather than
  // overwritten by the read; a SET posted while the worker serves the entry, which may have
  // read the block before the change came, has it served once more); kRefused when the
  // worker does not serve it or the entry is a held read; -1 when all ten slots are used
  // (error 14, 1, 1).
  // Entries of events are left alone: a plain post neither merges into one nor is refused by
  // one.
  int Post(int type, int hold, int set, int branch);
  // The SETs of these blocks are events from now on (see the head of the file).
  void TakeSetsAsEvents(std::initializer_list<int> types);
  bool TakesSetsAsEvents(int type);
  // Queues one received command: a SET of `type` and `branch` that addressed `field` and
  // carried `data`. 1 when queued; kRefused when the worker does not serve SETs of the type;
  // -1 when kEventSlots commands wait already or no slot is free (error 14, 1, 1).
  int PostEvent(int type, int branch, int field, std::vector<uint8_t> data);
  // What the draining worker serves from now on. Entries it does not serve leave the queue at
  // once (their askers are answered when they ask again); the others stay.
  void Serve(const KT_RequestKinds& kinds);
  // No worker drains the queue: every entry leaves it, and nothing is taken.
  void ServeNothing();
  // The worker cannot serve that kind after all: it is no longer taken, and its entries leave.
  void Refuse(int type, int set);
  // Whether a request of that type and set flag would be taken (room aside).
  bool Serves(int type, int set);
  // The calls below that name a type and a branch mean the entry the draining worker serves
  // when it is of that type and branch, else the first plain entry of them, else the oldest
  // command of them.
  int Find(int type, int branch);           // slot index, -1 when absent
  // 1 when removed; 0 when absent, held, or posted again while served (then it stays for the
  // next pass, attempts back to 0).
  int Remove(int type, int branch);
  int Delete(int type, int branch);         // removes it even when held; 1 or 0
  // Takes back the entry a Post or PostEvent has just added (result 1) for work that is not
  // to be done after all (the entry of that type and branch queued last): 1 when removed; 0
  // when absent or already taken by the draining worker (which then serves the block as it
  // is).
  int Withdraw(int type, int branch);
  void ResetCursor();
  // From the cursor, the next used slot: its type (set flag and branch passed out), cursor
  // behind it. At the end: 0 and the cursor back to 0. A command is passed over while an
  // older command waits in the queue (it comes in this walk or the next, after the older one).
  int GetNext(int& set, int& branch);
  // The same, with a copy of the whole entry (a command's field and data).
  int GetNext(SystemRequest& entry);
  int CountPass(int type, int branch);      // attempts + 1; 1 when found, else 0
  int GetAttempts(int type, int branch);    // 0 when absent
  int GetCount();
  void Clear();
  // A copy of the used slots in slot order (for traces; leaves the cursor alone).
  std::vector<SystemRequest> Entries();

 private:
  int FindLocked(int type, int branch) const;
  // The plain entry (not a command) of that type and branch, -1 none.
  int FindPlainLocked(int type, int branch) const;
  int FreeSlotLocked();
  void FreeLocked(int slot);
  // Whether a command older than the one in the slot waits in the queue.
  bool OlderEventLocked(int slot) const;
  void ServeLocked(const KT_RequestKinds& kinds);

  std::mutex mutex_;
  KT_RequestKinds served_ = KT_RequestKinds::All();
  KT_RequestKinds events_;  // of its SETs only
  uint64_t next_order_ = 1;
  int events_queued_ = 0;
  SystemRequest slots_[kSlots];
  int count_ = 0;
  int cursor_ = 0;
};
