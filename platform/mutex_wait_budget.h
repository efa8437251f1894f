// MutexWaitBudget: how long a process waits for a named mutex that another process may keep.
//
// Every named object is open to every local user (platform/named_object.h), so another process
// may hold a mutex for as long as it likes, or let it go only now and then. Where what the
// mutex guards is worth no more than a moment of the caller's time (a trace line, a message of
// the local channel), the caller's waits for it come out of one budget of budgetMs, which
// refills at budgetMs per refillMs. A wait is bounded by what is left of it; once a wait has
// run out, the mutex is only tried (no wait) until it is had again, and the caller goes on
// without it meanwhile. So a mutex kept for good costs the process one wait of budgetMs in all,
// and one let go now and then a few hundredths of its time at most.
//
// The first wait that runs out since the budget was last whole tells the caller to say so
// (once); NamedMutex::Keeper says who keeps it. The time is the process's monotonic tick
// (platform/clock.h, a test's clock when one is installed). Safe to use from several threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/named_object.h"

namespace platform {

class MutexWaitBudget {
 public:
  static constexpr uint32_t kBudgetMs = 2000;
  static constexpr int64_t kRefillMs = 60000;

  MutexWaitBudget() = default;
  MutexWaitBudget(const MutexWaitBudget&) = delete;
  MutexWaitBudget& operator=(const MutexWaitBudget&) = delete;

  // Takes the mutex, waiting at most limitMs and what is left of the budget (only trying while
  // the budget is spent). The wait's result: kSignaled or kAbandoned, the mutex is held and its
  // Release is due; kTimedOut, another holder keeps it and the caller goes on without it;
  // kFailed. `sayKept` is set when this is the wait that ran out first since the budget was
  // last whole: the caller says then that the mutex is kept.
  WaitResult Wait(NamedMutex& mutex, uint32_t limitMs, bool& sayKept);
  // For another mutex (or the same name made afresh): a whole budget, nothing said.
  void Reset();

 private:
  std::mutex mutex_;
  int64_t budget_ = kBudgetMs;  // ms left to wait
  int64_t refilled_ = 0;        // the tick the budget was last refilled at
  bool spent_ = false;          // the last wait ran out: only tries until the mutex is had
  bool said_ = false;           // the caller was told to say so since the budget was whole
};

}  // namespace platform
