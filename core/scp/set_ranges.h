// The values a console may give each numeric setting it can change with a SET: one table for
// the agent and the consoles. The consoles' dialogs take their limits from it; the agent holds
// every SET to it (KT_SCPBase::ExecuteCommand) and every record file it reads (a stored value
// outside is clamped, and said).
//
// A setting's "unset" value is the one the agent holds for "not set" or "not known" (255 for
// the UPS options the UPS has not reported, 0xFFFF for shutdown times never configured): held
// as it is, and sent back unchanged by a console that changes other settings, but never taken
// as a new value. A value a SET carries unchanged passes whatever it is; one it changes must
// lie within the range.
//
// Lists (client agents, actions, schedule entries) are judged by their own blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/scp/scp_message.h"

class KT_Block;

struct SetRange {
  static constexpr int64_t kNoUnset = INT64_MIN;

  int block;
  int branch;
  int field;
  int64_t min;
  int64_t max;
  // The "not set / not known" value, or kNoUnset.
  int64_t unset;
  // A choice rather than a quantity: a stored value outside the range reads as "unset" (the
  // nearest choice would be a guess), where a quantity is clamped to the nearer limit.
  bool choice;
  const char* name;

  bool Allows(int64_t value) const { return value >= min && value <= max; }
  bool IsUnset(int64_t value) const { return unset != kNoUnset && value == unset; }
  // What a stored value is held to: itself when allowed or unset, else the nearer limit (a
  // quantity) or the unset value (a choice).
  int64_t Held(int64_t value) const;
};

namespace set_range {
// Block 4, the agent's configuration.
inline constexpr SetRange kCommMode{4, 1, 3, 0, 9, 255, true, "communication mode"};
// The consoles give the operating system's shutdown time in whole minutes, up to 479 for a UPS
// that takes long delays; the agent keeps seconds.
inline constexpr SetRange kOsShutdownTime{4,        2,      1,     1,
                                          479 * 60, 0xFFFF, false, "operating-system shutdown time"};
inline constexpr SetRange kTotalBatteryTime{4, 2, 2, 1, 1800, 0xFFFF, false, "total battery time"};
inline constexpr SetRange kShutdownStartDelay{4, 2, 3, 1, 1800, 0xFFFF, false, "shutdown start delay"};
inline constexpr SetRange kCommandOnLowBattery{
    4, 2, 5, 0, 1, SetRange::kNoUnset, true, "command on low battery"};
inline constexpr SetRange kTurnOffUps{
    4, 2, 6, 0, 1, SetRange::kNoUnset, true, "UPS turned off after the shutdown"};
inline constexpr SetRange kRunFileSaver{
    4, 2, 7, 0, 1, SetRange::kNoUnset, true, "file saver run at the shutdown"};
// The UPS options: the alarm on (1) or off (0), the warning 2 or 5 minutes before the end.
inline constexpr SetRange kAudibleAlarm{4, 3, 1, 0, 1, 255, true, "audible alarm"};
inline constexpr SetRange kLowBatteryWarning{4, 3, 2, 2, 5, 255, true, "low-battery warning"};
inline constexpr SetRange kEventLogSize{4, 5, 2, 10, 100, SetRange::kNoUnset, false, "event-log size"};
inline constexpr SetRange kBatteryLogSize{4, 6, 1, 10, 100, SetRange::kNoUnset, false, "battery-log size"};
// The adapter timing in seconds; a polling interval of 0 is the agent's default (never set).
inline constexpr SetRange kPollingInterval{4, 12, 1, 3, 600, 0, false, "polling interval"};
inline constexpr SetRange kCommTimeout{
    4, 12, 2, 3, 1800, SetRange::kNoUnset, false, "communication time-out"};
inline constexpr SetRange kNoLoopbackTest{4, 13, 1, 0, 1, 0xFFFFFFFF, true, "no loopback test"};
// Block 25, the battery-test schedule: off (0) or on (1), 255 not configured; the interval
// in days.
inline constexpr SetRange kBatteryTestMode{25, 1, 1, 0, 1, 255, true, "battery-test mode"};
inline constexpr SetRange kBatteryTestInterval{
    25, 1, 3, 1, 255, SetRange::kNoUnset, false, "battery-test interval"};
}  // namespace set_range

// Every entry, by block, branch and field.
std::span<const SetRange> SetRanges();
// The entry of a field, or null when the field has none.
const SetRange* FindSetRange(int block, int branch, int field);

// A numeric field's value as the block holds it, read through the block's own conversion
// (1, 2 or 4 bytes, unsigned). False when the field converts no number here.
bool ReadSetRangeField(KT_Block& block, const SetRange& range, int64_t& value);

// The values of the table's fields that a SET addresses (whole block, a branch or one field),
// as the block holds them: taken before the block decodes the SET, compared after.
struct SetRangeValues {
  struct Held {
    const SetRange* range;
    bool known;
    int64_t value;
  };
  std::vector<Held> fields;
};
SetRangeValues ReadSetRangeFields(KT_Block& block, const KT_ScpMessage& set);
// After the block took the SET: "" when every field it changed holds an allowed value, else
// what is wrong ("the polling interval 4294967295 is outside 3..600").
std::string CheckSetRangeFields(KT_Block& block, const SetRangeValues& before);

// Holds every field of the block's table entries to its range (SetRange::Held), for a block
// just read from its record file. One line per field changed ("the polling interval
// 4294967295 is outside 3..600: 600 is used"), none when all were within.
std::vector<std::string> HoldStoredFieldsToRanges(KT_Block& block, int blockId);
