#include "platform/mutex_wait_budget.h"

#include <algorithm>

#include "platform/clock.h"

namespace platform {

namespace {

// The time that refills one millisecond of the budget.
constexpr int64_t kRefillPerMs = MutexWaitBudget::kRefillMs / MutexWaitBudget::kBudgetMs;
static_assert(MutexWaitBudget::kRefillMs % MutexWaitBudget::kBudgetMs == 0);

int64_t Tick() {
  return static_cast<int64_t>(TickMs());
}

}  // namespace

WaitResult MutexWaitBudget::Wait(NamedMutex& mutex, uint32_t limitMs, bool& sayKept) {
  sayKept = false;
  uint32_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whole milliseconds of budget; the time left over counts towards the next one, so that
    // waits that come closer together than kRefillPerMs refill it too.
    const int64_t now = Tick();
    if (now < refilled_) refilled_ = now;  // another clock, behind this one
    const int64_t gained = (now - refilled_) / kRefillPerMs;
    refilled_ += gained * kRefillPerMs;
    budget_ = std::min<int64_t>(kBudgetMs, budget_ + gained);
    if (budget_ >= kBudgetMs && !spent_) said_ = false;
    if (!spent_) limit = static_cast<uint32_t>(std::min<int64_t>(budget_, limitMs));
  }
  const int64_t began = Tick();
  const WaitResult r = mutex.Wait(limit);
  const bool got = r == WaitResult::kSignaled || r == WaitResult::kAbandoned;
  std::lock_guard<std::mutex> lock(mutex_);
  // A wait that ran out took all it was allowed, whatever a test's clock says.
  int64_t waited = std::max<int64_t>(0, Tick() - began);
  if (r == WaitResult::kTimedOut) waited = std::max<int64_t>(waited, limit);
  budget_ = std::max<int64_t>(0, budget_ - waited);
  if (got) {
    spent_ = false;
  } else if (r == WaitResult::kTimedOut) {
    spent_ = true;
    sayKept = limit > 0 && !said_;
    if (sayKept) said_ = true;
  }
  return r;
}

void MutexWaitBudget::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  budget_ = kBudgetMs;
  refilled_ = Tick();
  spent_ = false;
  said_ = false;
}

}  // namespace platform
