#include "core/scp/set_ranges.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/peer_version.h"
#include "core/scp/scp.h"
#include "core/scp/scp_frame.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

KT_ScpMessage Decode(const Bytes& frame) {
  KT_ScpMessage m;
  EXPECT_EQ(DecodeScpFrame(frame.data(), frame.size(), m), 0);
  return m;
}

Bytes BigEndian(int64_t value, size_t width) {
  Bytes b(width);
  for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  return b;
}

// An object that takes a SET of any field of the table: the UPS options known and carried, the
// adapter timing in the agent's format.
class SetRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPeerSoftwareVersion();
    scp.upsInfo.SetSoftwareVersion(1, 4);
    scp.SetUpsOptionsCarried(true);
    scp.config.SetAudibleAlarm(1);
    scp.config.SetLowBatteryWarning(2);
    for (const SetRange& r : SetRanges()) {
      scp.GetBlock(r.block)->Branches().Touch(0);
      scp.GetBlock(r.block)->Branches().Touch(r.branch);
    }
  }
  void TearDown() override { ResetPeerSoftwareVersion(); }

  int Set(const SetRange& r, int64_t value, size_t width) {
    scp.serial_queue.Clear();
    scp.system_queue.Clear();
    Bytes reply;
    EXPECT_EQ(
        scp.ExecuteCommand(KT_ScpMessage(SCP_SET, {uint8_t(r.block), uint8_t(r.branch), uint8_t(r.field)},
                                         BigEndian(value, width)),
                           reply),
        1);
    const KT_ScpMessage m = Decode(reply);
    return m.type == SCP_STATUS && m.data.size() == 1 ? m.data[0] : -1;
  }
  // The field as a console reads it: its value, and its width in the record.
  int64_t Get(const SetRange& r, size_t& width) {
    Bytes reply;
    EXPECT_EQ(scp.ExecuteCommand(
                  KT_ScpMessage(SCP_GET, {uint8_t(r.block), uint8_t(r.branch), uint8_t(r.field)}), reply),
              1);
    const KT_ScpMessage m = Decode(reply);
    EXPECT_EQ(m.type, SCP_DATA);
    width = m.data.size();
    int64_t v = 0;
    for (uint8_t b : m.data) v = (v << 8) | b;
    return v;
  }

  testing_support::TempDir dir;
  KT_SCP scp;
};

// Every field of the table, below, at and above its limits, and at its "unset" marker: a
// console's SET that changes it to a value outside is refused and changes nothing; one at a
// limit is taken. A stored value outside is held to the range and said.
TEST_F(SetRangeTest, EveryFieldBelowAtAndAboveItsLimits) {
  ASSERT_FALSE(SetRanges().empty());
  for (const SetRange& r : SetRanges()) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(FindSetRange(r.block, r.branch, r.field), &r);
    size_t width = 0;
    Get(r, width);
    ASSERT_TRUE(width == 1 || width == 2 || width == 4);
    const int64_t top = (int64_t{1} << (8 * width)) - 1;
    std::vector<int64_t> values{r.min - 1, r.min, r.max, r.max + 1, top};
    if (r.unset != SetRange::kNoUnset) values.push_back(r.unset);
    for (const int64_t value : values) {
      if (value < 0 || value > top) continue;
      SCOPED_TRACE(value);
      // Held at a limit other than the value, so that the SET changes it (the UPS options known,
      // as a SET of them needs).
      scp.config.SetAudibleAlarm(1);
      scp.config.SetLowBatteryWarning(2);
      const int64_t held = value == r.min ? r.max : r.min;
      ASSERT_EQ(Set(r, held, width), SCP_SET_OK);
      const bool allowed = r.Allows(value);
      EXPECT_EQ(Set(r, value, width), allowed ? SCP_SET_OK : SCP_SET_FAILED);
      EXPECT_EQ(Get(r, width), allowed ? value : held);
      EXPECT_EQ(scp.serial_queue.GetCount() + scp.system_queue.GetCount() > 0, allowed);

      // The same value read from a record file.
      KT_Block* block = scp.GetBlock(r.block);
      ASSERT_NE(block, nullptr);
      const Bytes stored = BigEndian(value, width);
      KT_RecordReader in(stored.data(), stored.size());
      scp.config.SetTimingAddressed(true);
      const int decoded = block->ConvertField(r.branch, r.field, CONVERT_DECODE, nullptr, &in);
      scp.config.SetTimingAddressed(false);
      if (decoded < 0) {
        // The block's own decoder refuses it already (a file holding it reads as damaged).
        EXPECT_FALSE(allowed);
        continue;
      }
      const std::vector<std::string> said = HoldStoredFieldsToRanges(*block, r.block);
      int64_t now = 0;
      ASSERT_TRUE(ReadSetRangeField(*block, r, now));
      if (allowed || r.IsUnset(value)) {
        EXPECT_EQ(now, value);
        EXPECT_TRUE(said.empty());
      } else {
        EXPECT_EQ(now, r.choice && r.unset != SetRange::kNoUnset ? r.unset : value < r.min ? r.min : r.max);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(r.name), std::string::npos) << said[0];
      }
    }
  }
}

// What a console read it sends back unchanged, "unset" markers and all: a SET of the whole
// block as a GET gave it is taken (a fresh agent holds its UPS options and no-loopback test
// unknown), and one that changes a marker to a value in range too.
TEST_F(SetRangeTest, UnchangedValuesAndMarkersPass) {
  for (uint8_t block : {uint8_t(BLOCK_CONFIG), uint8_t(BLOCK_BATTERY_TEST)}) {
    KT_SCP fresh;
    fresh.upsInfo.SetSoftwareVersion(1, 4);
    fresh.SetUpsOptionsCarried(true);
    fresh.config.SetNoLoopbackTest(0xFFFFFFFF);
    fresh.config.Branches().Touch(0);
    fresh.batteryTest.Branches().Touch(0);
    fresh.batteryTest.Branches().Touch(1);
    Bytes reply;
    ASSERT_EQ(fresh.ExecuteCommand(KT_ScpMessage(SCP_GET, {block}), reply), 1);
    KT_ScpMessage m = Decode(reply);
    ASSERT_EQ(m.type, SCP_DATA);
    ASSERT_EQ(fresh.ExecuteCommand(KT_ScpMessage(SCP_SET, {block}, m.data), reply), 1);
    EXPECT_EQ(Decode(reply).data, Bytes{SCP_SET_OK}) << int(block);
  }
  EXPECT_EQ(Set(set_range::kCommMode, 9, 1), SCP_SET_OK);
}

// The adapter timing the workers wait by is bounded whatever the block holds.
TEST(SetRangeBounds, AdapterTimingIsBoundedWhateverIsHeld) {
  ConfigBlock c;
  c.SetPollingInterval(0xFFFFFFFF);
  c.SetCommTimeout(0xFFFFFFFF);
  EXPECT_EQ(c.AdapterPollingSeconds(), 600u);
  EXPECT_EQ(c.AdapterTimeoutSeconds(), 1800u);
  c.SetPollingInterval(0);
  c.SetCommTimeout(0);
  EXPECT_EQ(c.AdapterPollingSeconds(), 0u);
  EXPECT_EQ(c.AdapterTimeoutSeconds(), 1u);
}

}  // namespace
