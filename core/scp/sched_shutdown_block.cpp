/*
 * Holds a table of scheduled shutdown entries, each with a start moment, a repeat rule, a restart
 * rule and a segment. A parallel kept_ vector gives each entry a kept minute of day, or -1 for
 * none. current_ indexes the entry with the earliest start and is recomputed by SelectCurrent
 * after every change; the shutdown, restart and segment getters read that entry. AdvanceSchedule
 * moves the current entry to its next occurrence through NextOccurrence and NextRepeatDate, or
 * drops it when it runs once or cannot repeat. ConvertField encodes and decodes the table, and
 * ConvertFileTrailer carries the kept times, which can only be applied once the table is loaded.
 */
#include "core/scp/sched_shutdown_block.h"

#include <map>
#include <new>
#include <tuple>

#include "core/scp/local_calendar.h"
#include "platform/clock.h"

namespace {

// Longest search for a monthly day: any day 1..31 comes round within two months.
constexpr int kMaxMonthlySteps = 62;

// A moment as the record keeps it: 32 unsigned bits.
bool FitsRecord(int64_t t) { return t > 0 && t <= static_cast<int64_t>(UINT32_MAX); }

}  // namespace

SchedShutdownBlock::SchedShutdownBlock() {
  branches_.AddBranch(0, 0);
  branches_.AddBranch(1, 1);
  SetRefreshPeriod(kRefreshNever);
}

int SchedShutdownBlock::GetRoute(int /*branch*/) { return ROUTE_AGENT; }

void SchedShutdownBlock::Reset() {
  entries_.clear();
  // Releases the table's capacity as well, since a table can be large.
  entries_.shrink_to_fit();
  kept_.clear();
  current_ = -1;
  taken_by_set_ = 0;
}

bool SchedShutdownBlock::Replace(std::vector<schedule_struct>& table) {
  // The old entries that have a kept time, by their fields (few; a table can be large).
  auto fields = [](const schedule_struct& e) {
    return std::make_tuple(e.frequency, e.frequencyParam, e.startTime, e.restartMode, e.restartValue,
                           e.segment, e.segmentOnly);
  };
  std::vector<int> kept;
  try {
    // Kept times follow entries by content, not position. A new entry equal to an old kept one in
    // all seven fields takes its time, and the erase lets each old entry serve only one new entry.
    // Example: with old A (kept 90) and new table A, A, the first A gets 90 and the second gets
    // -1.
    std::multimap<decltype(fields(schedule_struct{})), int> old;
    for (size_t j = 0; j < entries_.size(); ++j) {
      // kept_ must hold an element per entry. Entries with -1 carry nothing and are left out of
      // the map.
      if (kept_[j] >= 0) old.emplace(fields(entries_[j]), kept_[j]);
    }
    kept.assign(table.size(), -1);
    for (size_t i = 0; i < table.size() && !old.empty(); ++i) {
      const auto match = old.find(fields(table[i]));
      if (match == old.end()) continue;
      kept[i] = match->second;
      old.erase(match);
    }
  } catch (const std::bad_alloc&) {
    // On failure, entries_, kept_ and current_ stay as they were, and the table is left untouched.
    LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_NO_MEMORY, GetSocketError());
    return false;
  }
  // The caller's vector is moved from and should not be used afterwards.
  entries_ = std::move(table);
  kept_ = std::move(kept);
  SelectCurrent();
  return true;
}

int SchedShutdownBlock::SetEntries(int count, const schedule_struct* entries) {
  std::vector<schedule_struct> table;
  // A count of 0 or less, or a null pointer, empties the table.
  if (count > 0 && entries != nullptr) {
    // Copy first: the source may be the block's own array.
    try {
      table.assign(entries, entries + count);
    } catch (const std::bad_alloc&) {
      LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_SET_ENTRIES, CODE_NO_MEMORY, GetSocketError());
      return -1;
    }
  }
  if (!Replace(table)) return -1;
  taken_by_set_ = 0;  // a table of the agent's own making, not a console's
  branches_.SetFieldState(1, 1, FIELD_CHANGED);
  return 0;
}

int SchedShutdownBlock::GetEntries(const schedule_struct*& out) const {
  // An empty table yields a null pointer with count 0.
  out = entries_.empty() ? nullptr : entries_.data();
  return static_cast<int>(entries_.size());
}

const schedule_struct* SchedShutdownBlock::GetEntry(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(i)];
}

int SchedShutdownBlock::GetTimeOfDay(int i) const {
  const schedule_struct* e = GetEntry(i);
  // GetEntry has already checked the index, so kept_ is indexed in range as long as it matches
  // entries_ in size.
  return e != nullptr ? ScheduleTimeOfDay(e->startTime, kept_[static_cast<size_t>(i)]) : -1;
}

int64_t SchedShutdownBlock::GetShutdownTime() const {
  const schedule_struct* e = GetEntry(current_);
  // With no current entry, this and the getters below answer 0.
  return e != nullptr ? static_cast<int64_t>(e->startTime) : 0;
}

int64_t SchedShutdownBlock::GetRestartTime() const {
  const schedule_struct* e = GetEntry(current_);
  if (e == nullptr) return 0;
  // With kRestartAtMoment, restartValue is an absolute moment read as unsigned. Otherwise it is an
  // offset added to the start: a start of 1000 with value 600 gives 1600.
  if (e->restartMode == kRestartAtMoment) return static_cast<int64_t>(static_cast<uint32_t>(e->restartValue));
  return static_cast<int64_t>(e->startTime) + e->restartValue;
}

int32_t SchedShutdownBlock::GetSegment() const {
  const schedule_struct* e = GetEntry(current_);
  return e != nullptr ? e->segment : 0;
}

uint32_t SchedShutdownBlock::GetLoadSegmentFlag() const {
  const schedule_struct* e = GetEntry(current_);
  return e != nullptr ? e->segmentOnly : 0;
}

void SchedShutdownBlock::SelectCurrent() {
  // current_ stays -1 when the table is empty.
  current_ = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Smallest shutdown time as an unsigned number; the first of equal ones wins.
    if (current_ < 0 || entries_[i].startTime < entries_[static_cast<size_t>(current_)].startTime) {
      current_ = static_cast<int>(i);
    }
  }
}

namespace {

// The first date after `date` that the entry's repeat gives; false when it gives none.
bool NextRepeatDate(const schedule_struct& entry, LocalDate& date) {
  // Each case rejects parameters it cannot step by, and AdvanceSchedule treats that as a repeat
  // that cannot move on.
  const unsigned param = entry.frequencyParam;
  switch (entry.frequency) {
    case SCHED_MONTHLY: {
      // Steps a day at a time until the day of month equals param, so months without that day are
      // passed over. For day 31 starting from April 30, the result is May 31.
      if (param < 1 || param > 31) return false;
      int steps = 0;
      do {
        date = AddDays(date, 1);
        if (++steps > kMaxMonthlySteps) return false;
      } while (static_cast<unsigned>(date.day) != param);
      return true;
    }
    case SCHED_WEEKLY:
      if (param < 1 || param > 7) return false;
      // Always moves at least one day, so a date already on that weekday number gives the one a
      // week later.
      date = AddDays(date, 1);
      while (static_cast<unsigned>(WeekdayOf(date)) != param) date = AddDays(date, 1);
      return true;
    case SCHED_EVERY_N:
      if (param == 0) return false;
      date = AddDays(date, param);
      return true;
    case SCHED_DAILY:
      date = AddDays(date, 1);
      // A nonzero param passes over weekday numbers 6 and 7.
      if (param != 0) {
        while (WeekdayOf(date) >= 6) date = AddDays(date, 1);
      }
      return true;
    default:
      // SCHED_ONCE and unknown frequencies have no next date.
      return false;
  }
}

}  // namespace

int64_t SchedShutdownBlock::NextOccurrence(const schedule_struct& entry, int minuteOfDay, int64_t notBefore) {
  LocalDate date;
  int hour = 0;
  int minute = 0;
  if (entry.startTime == 0 || !LocalDateOf(entry.startTime, date, hour, minute)) return -1;
  // A negative minuteOfDay means the start moment's own local time of day is used.
  if (minuteOfDay < 0) minuteOfDay = hour * 60 + minute;
  // Counted from the date the entry was due on, also where the gap moved its time past midnight.
  if (minuteOfDay >= kMinutesPerDay || !ScheduleDateOf(entry.startTime, minuteOfDay, date)) return -1;
  LocalDate target;
  // Skipping ahead happens only when notBefore lies after the start; otherwise the search begins
  // at the start's date.
  if (notBefore > static_cast<int64_t>(entry.startTime) && LocalDateOf(notBefore, target, hour, minute)) {
    // Far behind (a computer off for months): on to a couple of days before `notBefore` at
    // once. Daily, weekly and monthly dates do not depend on where the count starts; every N
    // days keeps its step.
    const int64_t behind = DaysFromCivil(target) - 2 - DaysFromCivil(date);
    // Example: every 7 days, 30 days behind, moves the date 28 days, a whole number of steps, so
    // the cycle is kept. The two days of margin let the loop below land on the first date not
    // before notBefore.
    if (behind > 0 && entry.frequency == SCHED_EVERY_N && entry.frequencyParam != 0) {
      date = AddDays(date, behind / entry.frequencyParam * entry.frequencyParam);
    } else if (behind > 0) {
      date = AddDays(date, behind);
    }
  }
  // The loop ends because each pass moves the date forward, so next eventually leaves the 32-bit
  // range and returns -1.
  for (;;) {
    if (!NextRepeatDate(entry, date)) return -1;
    const int64_t next = LocalMoment(date, minuteOfDay / 60, minuteOfDay % 60);
    // Always strictly later, and representable in the record.
    if (next <= static_cast<int64_t>(entry.startTime) || !FitsRecord(next)) return -1;
    // Occurrences before notBefore are passed over rather than run late.
    if (next >= notBefore) return next;
  }
}

int SchedShutdownBlock::AdvanceSchedule(int64_t notBefore) {
  // No current entry means nothing to advance, so the result is 0.
  if (GetEntry(current_) == nullptr) return 0;
  const size_t index = static_cast<size_t>(current_);
  const schedule_struct& entry = entries_[index];
  bool remove = entry.frequency == SCHED_ONCE;
  // The time of day is read before the entry changes, so a kept time carries over to the next
  // date.
  const int timeOfDay = GetTimeOfDay(current_);
  int64_t next = -1;
  if (!remove) {
    next = NextOccurrence(entry, timeOfDay, notBefore);
    if (next < 0) {
      // A repeat that cannot move on would stay due for ever and hide every later entry.
      LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_CANNOT_REPEAT, entry.frequency);
      remove = true;
    }
  }
  if (remove) {
    try {
      std::vector<schedule_struct> table;
      std::vector<int> kept;
      // The current entry exists, so the table has at least one entry and size - 1 does not wrap.
      table.reserve(entries_.size() - 1);
      kept.reserve(entries_.size() - 1);
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (i == index) continue;
        table.push_back(entries_[i]);
        kept.push_back(kept_[i]);
      }
      entries_ = std::move(table);
      kept_ = std::move(kept);
    } catch (const std::bad_alloc&) {
      // The table is unchanged, so the entry stays current and due.
      LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_NO_MEMORY, GetSocketError());
      return -1;
    }
  } else {
    // NextOccurrence already checked that next fits the record's 32 unsigned bits.
    entries_[index].startTime = static_cast<uint32_t>(next);
    // Where the gap moved this date's shutdown, the entry keeps its own time for the next.
    kept_[index] = KeptTimeFor(next, timeOfDay);
  }
  // The moved or removed entry may no longer be the earliest, so the current entry is picked
  // again.
  SelectCurrent();
  branches_.SetFieldState(1, 1, FIELD_CHANGED);
  return 1;
}

bool SchedShutdownBlock::CanRun() const {
  const int64_t now = platform::Now();
  // An empty table can run. Any entry without a start, with an unknown frequency, or with a
  // parameter NextRepeatDate would reject makes the whole table unrunnable.
  for (const schedule_struct& e : entries_) {
    if (e.startTime == 0) return false;
    const unsigned param = e.frequencyParam;
    switch (e.frequency) {
      case SCHED_ONCE:
        // Past its grace, the agent would only drop it.
        if (PastGrace(e.startTime, now)) return false;
        break;
      case SCHED_DAILY:
        break;
      case SCHED_MONTHLY:
        if (param < 1 || param > 31) return false;
        break;
      case SCHED_WEEKLY:
        if (param < 1 || param > 7) return false;
        break;
      case SCHED_EVERY_N:
        if (param == 0) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

bool SchedShutdownBlock::PastGrace(int64_t t, int64_t now) const {
  // A table set shortly after an entry's start extends the grace from that moment. With grace G,
  // start t and taken_by_set_ = t + G - 10, the entry is past grace only after t + 2G - 10, not t
  // + G.
  const bool takenWithinGrace = taken_by_set_ > t && t + kScheduleGraceSeconds >= taken_by_set_;
  return now > (takenWithinGrace ? taken_by_set_ : t) + kScheduleGraceSeconds;
}

int SchedShutdownBlock::ValidateScheduleEntry(const schedule_struct& entry) {
  const int64_t now = platform::Now();
  // Checks run in a fixed order and the first failure is returned, so a past start is reported
  // before any restart problem.
  if (entry.startTime == 0) return SCHED_BAD_START;
  if (static_cast<int64_t>(entry.startTime) < now) return SCHED_START_PAST;
  // Relative restarts are not checked here.
  if (entry.restartMode == kRestartAtMoment) {
    const int64_t restart = static_cast<uint32_t>(entry.restartValue);
    if (restart == 0) return SCHED_BAD_RESTART;
    if (restart < now) return SCHED_RESTART_PAST;
    if (restart < static_cast<int64_t>(entry.startTime)) return SCHED_RESTART_BEFORE_START;
  }
  return SCHED_VALID;
}

int SchedShutdownBlock::ConvertField(int branch, int field, int direction, KT_RecordWriter* out,
                                     KT_RecordReader* in) {
  // Only branch 1, field 1 carries the table.
  if (branch != 1) {
    LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_BAD_BRANCH, branch);
    return -1;
  }
  if (field != 1) {
    LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_BAD_FIELD, field);
    return -1;
  }
  if (direction == CONVERT_ENCODE) {
    // The record is a 32-bit count, then per entry: frequency (8 bits), parameter (16), start
    // (32), restart mode (8), restart value (32), segment flag (32) and segment (32). Decoding
    // reads the same order.
    if (out == nullptr || out->Put32(static_cast<uint32_t>(entries_.size())) < 0) return -1;
    for (const schedule_struct& e : entries_) {
      if (out->Put8(e.frequency) < 0 || out->Put16(e.frequencyParam) < 0 || out->Put32(e.startTime) < 0 ||
          out->Put8(e.restartMode) < 0 || out->Put32(static_cast<uint32_t>(e.restartValue)) < 0 ||
          out->Put32(e.segmentOnly) < 0 || out->Put32(static_cast<uint32_t>(e.segment)) < 0) {
        return -1;
      }
    }
    return 0;
  }

  if (in == nullptr) return -1;
  uint32_t count = 0;
  if (in->Get32(count) < 0) return -1;
  // The count must be backed by the bytes that follow before anything is allocated.
  if (count > in->Remaining() / kSchedEntryBytes) {
    LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_BAD_COUNT, static_cast<int32_t>(count));
    return -1;
  }
  std::vector<schedule_struct> table;
  try {
    table.resize(count);
  } catch (const std::bad_alloc&) {
    LogError(ERR_SCHED_SHUTDOWN_BLOCK, FN_CONVERT, CODE_NO_MEMORY, GetSocketError());
    return -1;
  }
  for (schedule_struct& e : table) {
    uint32_t segment = 0;
    uint32_t restart = 0;
    if (in->Get8(e.frequency) < 0 || in->Get16(e.frequencyParam) < 0 || in->Get32(e.startTime) < 0 ||
        in->Get8(e.restartMode) < 0 || in->Get32(restart) < 0 || in->Get32(e.segmentOnly) < 0 ||
        in->Get32(segment) < 0) {
      // A short record fails here with the block unchanged, because entries are decoded into a
      // local table.
      return -1;
    }
    // Signed fields travel as unsigned 32-bit words and are cast back here.
    e.restartValue = static_cast<int32_t>(restart);
    e.segment = static_cast<int32_t>(segment);
  }
  // Replace keeps the kept times of entries that reappear unchanged; taken_by_set_ is not touched.
  return Replace(table) ? 0 : -1;
}

int SchedShutdownBlock::ConvertFileTrailer(int direction, KT_RecordWriter* out, KT_RecordReader* in) {
  if (direction == CONVERT_ENCODE) {
    if (out == nullptr) return -1;
    std::vector<KeptTime> kept;
    for (size_t i = 0; i < entries_.size(); ++i) {
      // Only entries with a kept time are written. Each carries its index and start moment so the
      // reader can tell whether it still applies.
      if (kept_[i] >= 0) kept.push_back({static_cast<uint16_t>(i), entries_[i].startTime, kept_[i]});
    }
    return WriteKeptTimes(*out, kept);
  }
  if (in == nullptr) return -1;
  for (const KeptTime& k : ReadKeptTimes(*in)) {
    // A kept time is applied only where the index exists and that entry still has the same start.
    // A trailer from another table is therefore ignored, but ConvertField must have loaded the
    // table first.
    if (k.index < entries_.size() && entries_[k.index].startTime == k.moment) kept_[k.index] = k.minuteOfDay;
  }
  return 0;
}
