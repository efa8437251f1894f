/*
 * Checks and clamps the numeric settings listed in kTable, reading each one through its block's
 * own field conversion. ReadField encodes a field and joins its 1, 2 or 4 bytes big-endian into an
 * unsigned value, and WriteField decodes such bytes back into the field. ReadSetRangeFields takes
 * a snapshot of the fields a SET addresses before the block decodes it. CheckSetRangeFields reads
 * them again afterwards and reports the first changed value that falls outside its range.
 * HoldStoredFieldsToRanges replaces out-of-range stored values with SetRange::Held, and every
 * entry point wraps its conversions in a FieldAccess.
 */
#include "core/scp/set_ranges.h"

#include <algorithm>
#include <iterator>

#include "core/scp/block.h"
#include "core/scp/config_block.h"

namespace {

// Lookups and reports follow this order: FindSetRange returns the first match, and
// CheckSetRangeFields reports the first failing entry in this order.
constexpr SetRange kTable[] = {
    set_range::kCommMode,
    set_range::kOsShutdownTime,
    set_range::kTotalBatteryTime,
    set_range::kShutdownStartDelay,
    set_range::kCommandOnLowBattery,
    set_range::kTurnOffUps,
    set_range::kRunFileSaver,
    set_range::kAudibleAlarm,
    set_range::kLowBatteryWarning,
    set_range::kEventLogSize,
    set_range::kBatteryLogSize,
    set_range::kPollingInterval,
    set_range::kCommTimeout,
    set_range::kNoLoopbackTest,
    set_range::kBatteryTestMode,
    set_range::kBatteryTestInterval,
};

// The configuration block converts its adapter timing only for some peers and not at all
// while converting its file: its fields are read and written here as they are held, and the
// block's own state is put back afterwards (a clamped mode is no new setting from a console).
class FieldAccess {
 public:
  // For any block that is not a ConfigBlock the cast yields null, and both constructor and
  // destructor then do nothing.
  explicit FieldAccess(KT_Block& block) : config_(dynamic_cast<ConfigBlock*>(&block)) {
    if (config_ == nullptr) return;
    file_ = config_->IsFileConversion();
    timing_ = config_->IsTimingAddressed();
    serial_ = config_->SerialSettingsChanged();
    config_->SetFileConversion(false);
    config_->SetTimingAddressed(true);
  }
  ~FieldAccess() {
    if (config_ == nullptr) return;
    config_->SetFileConversion(file_);
    config_->SetTimingAddressed(timing_);
    // The serial-changed flag is cleared only if it was clear on entry, so a flag raised by these
    // conversions is dropped while one raised earlier survives.
    if (!serial_) config_->ClearSerialSettingsChanged();
  }
  // A copy would run the restoring destructor twice.
  FieldAccess(const FieldAccess&) = delete;
  FieldAccess& operator=(const FieldAccess&) = delete;

 private:
  ConfigBlock* config_;
  bool file_ = false;
  bool timing_ = false;
  bool serial_ = false;
};

// A negative result from ConvertField, or a width other than 1, 2 or 4 (a text or a list), means
// there is no number. For example, the bytes 07 08 give 0x0708 = 1800, and four FF bytes give
// 4294967295, which fits in int64_t without a sign.
bool ReadField(KT_Block& block, const SetRange& range, int64_t& value, size_t& width) {
  KT_RecordWriter out;
  if (block.ConvertField(range.branch, range.field, CONVERT_ENCODE, &out, nullptr) < 0) return false;
  width = out.Size();
  if (width != 1 && width != 2 && width != 4) return false;
  value = 0;
  for (uint8_t b : out.Data()) value = (value << 8) | b;
  return true;
}

bool WriteField(KT_Block& block, const SetRange& range, int64_t value, size_t width) {
  uint8_t bytes[4];
  // Writes the low width bytes most significant first, so 600 at width 2 becomes 02 58. The width
  // must be the one ReadField returned, at most 4.
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  KT_RecordReader in(bytes, width);
  return block.ConvertField(range.branch, range.field, CONVERT_DECODE, nullptr, &in) >= 0;
}

// A key shorter than two bytes, or branch 0, addresses the whole block. Field 0, or a key without
// a field byte, addresses the whole branch, so a key of block 4 and branch 12 covers both the
// polling interval and the communication time-out.
bool Addresses(const KT_ScpMessage& set, const SetRange& range) {
  const int branch = set.KeyByte(kScpKeyBranch);
  const int field = set.KeyByte(kScpKeyField);
  if (set.KeyLength() < 2 || branch == 0) return true;
  if (branch != range.branch) return false;
  return set.KeyLength() < 3 || field == 0 || field == range.field;
}

std::string Limits(const SetRange& range) {
  return std::to_string(range.min) + ".." + std::to_string(range.max);
}

}  // namespace

// For example, a polling interval of 4294967295 is neither allowed nor unset (unset is 0), so it
// is clamped to 600. A communication mode of 20 is a choice with unset 255, so it becomes 255, and
// a choice without an unset value, such as 7 for the low-battery command, is clamped to 1.
int64_t SetRange::Held(int64_t value) const {
  if (Allows(value) || IsUnset(value)) return value;
  if (choice && unset != kNoUnset) return unset;
  return std::clamp(value, min, max);
}

std::span<const SetRange> SetRanges() {
  return kTable;
}

const SetRange* FindSetRange(int block, int branch, int field) {
  for (const SetRange& r : kTable) {
    if (r.block == block && r.branch == branch && r.field == field) return &r;
  }
  return nullptr;
}

// The width is read only to be discarded.
bool ReadSetRangeField(KT_Block& block, const SetRange& range, int64_t& value) {
  FieldAccess access(block);
  size_t width = 0;
  return ReadField(block, range, value, width);
}

// Only entries of the block named in the key are kept. A field that cannot be read is kept with
// known false, so CheckSetRangeFields later judges whatever value it then holds.
SetRangeValues ReadSetRangeFields(KT_Block& block, const KT_ScpMessage& set) {
  SetRangeValues values;
  const int blockId = set.KeyByte(kScpKeyBlock);
  FieldAccess access(block);
  for (const SetRange& r : kTable) {
    if (r.block != blockId || !Addresses(set, r)) continue;
    SetRangeValues::Held held{&r, false, 0};
    size_t width = 0;
    held.known = ReadField(block, r, held.value, width);
    values.fields.push_back(held);
  }
  return values;
}

std::string CheckSetRangeFields(KT_Block& block, const SetRangeValues& before) {
  FieldAccess access(block);
  for (const SetRangeValues::Held& held : before.fields) {
    const SetRange& r = *held.range;
    int64_t value = 0;
    size_t width = 0;
    // A field that cannot be read after the SET is skipped rather than reported.
    if (!ReadField(block, r, value, width)) continue;
    if (held.known && value == held.value) continue;  // not changed by the SET
    if (r.Allows(value)) continue;
    // For example, a SET that changes the polling interval to 0 gives "the polling interval 0 is
    // outside 3..600 (it marks a value not set)".
    return "the " + std::string(r.name) + " " + std::to_string(value) + " is outside " + Limits(r) +
           (r.IsUnset(value) ? " (it marks a value not set)" : "");
  }
  return std::string();
}

std::vector<std::string> HoldStoredFieldsToRanges(KT_Block& block, int blockId) {
  std::vector<std::string> said;
  FieldAccess access(block);
  for (const SetRange& r : kTable) {
    if (r.block != blockId) continue;
    int64_t value = 0;
    size_t width = 0;
    if (!ReadField(block, r, value, width)) continue;
    const int64_t held = r.Held(value);
    if (held == value) continue;
    // The held value is written back at the width it was read with, and a failed write adds no
    // line.
    if (!WriteField(block, r, held, width)) continue;
    said.push_back("the " + std::string(r.name) + " " + std::to_string(value) + " is outside " + Limits(r) +
                   ": " + (r.IsUnset(held) ? "taken as not set" : std::to_string(held) + " is used"));
  }
  return said;
}
