// KT_SNMP: filling the image from the adapter, adapter management, output control and the
// battery test.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/adapters/adapter_capabilities.h"
#include "core/base/ktdiag.h"
#include "core/adapters/mib_table.h"
#include "core/adapters/snmp.h"
#include "core/adapters/snmp_convert.h"
#include "core/base/ups_identification.h"
#include "platform/clock.h"

namespace {

// At most one entry per status alarm code is worth walking.
constexpr int kMaxAlarmEntries = 25;
// upsInputNumLines beyond three phases names nothing the meter block can hold.
constexpr int kMaxInputLines = 3;
// Communities the adapter accepts.
constexpr size_t kMinCommunity = 2;
// Both bounds are inclusive: TestWriteAccess goes on only when the read and the write community
// each have 2 to 15 characters, and returns -1 otherwise without asking the adapter.
constexpr size_t kMaxCommunity = 15;

// Interface types of the UPS information block.
constexpr int kInterfaceAgentDriven = 2;
// UpdateInfo stores 2 as the interface type when agent_side_ is set and 5 when it is not.
constexpr int kInterfaceAdapterOnly = 5;
// Stored as the OS type only when the client is not agent-side; an agent-side client leaves the OS
// type as it was.
constexpr int kOsTypeSnmp = 12;

// upsTestResultsSummary values.
constexpr int kOutcomeDonePass = 1;
constexpr int kOutcomeDoneWarning = 2;
constexpr int kOutcomeDoneError = 3;
constexpr int kOutcomeAborted = 4;
// UpdateBatteryTest answers this outcome before it maps or logs anything, so a test still running
// is never logged.
constexpr int kOutcomeInProgress = 5;
// Off the agent side UpdateBatteryTest returns the outcome minus one, so these six values come
// back as 0 to 5.
constexpr int kOutcomeNoTests = 6;

// The leading number of text[pos..] (at most nine digits; white space first is skipped), as a
// byte field can hold it: 0 when there is no number, 255 at most.
int SmallNumberAt(const std::string& text, size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // A long holds nine decimal digits (at most 999999999) without overflow, and the clamp below
  // then brings the value down to a byte.
  long value = 0;
  int digits = 0;
  // Only blanks are skipped before the digits. Digits past the ninth are not read, so "1234567890"
  // gives 123456789 and then 255.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  // Worked values: "15" gives 15, "300" gives 255, and a position with no digit (or past the end)
  // gives 0.
  return static_cast<int>(std::min<long>(value, 255));
}

// RFC 1628 well-known alarm numbers (upsWellKnownAlarms.N) the mapping looks at.
constexpr int kAlarmBatteryBad = 1;
constexpr int kAlarmOnBattery = 2;
constexpr int kAlarmLowBattery = 3;
constexpr int kAlarmDepletedBattery = 4;
constexpr int kAlarmInputBad = 6;
constexpr int kAlarmBypassBad = 10;
constexpr int kAlarmGeneralFault = 18;
// present[] in UpdateStatus has this many slots plus one, so alarm numbers 0 to 24 index it;
// larger well-known numbers are dropped there before they reach the mapping.
constexpr int kHighestWellKnownAlarm = 24;

// Maps the well-known alarms present in the adapter's table onto the status flags. The table's
// rows come in no defined order, so the mapping looks at the set as a whole: the UPS is on
// battery when any of on battery, input bad or bypass bad is present; a low battery is the
// low-battery alarm while on battery and a battery problem on mains. No row clears a flag that
// another row set.
void MapAdapterAlarms(const bool present[kHighestWellKnownAlarm + 1], uint8_t flags[kMaxAlarmEntries]) {
  // Input bad or bypass bad counts as on battery even without the on-battery alarm itself. With
  // alarms 3 and 6 present the flags are ON_BATTERY, INPUT_OUT_OF_RANGE and LOW_BATTERY; with
  // alarm 3 alone, BAD_BATTERY.
  const bool onBattery = present[kAlarmOnBattery] || present[kAlarmInputBad] || present[kAlarmBypassBad];
  if (onBattery) flags[ALARM_ON_BATTERY] = 1;
  if (present[kAlarmInputBad] || present[kAlarmBypassBad]) flags[ALARM_INPUT_OUT_OF_RANGE] = 1;
  if (present[kAlarmLowBattery]) flags[onBattery ? ALARM_LOW_BATTERY : ALARM_BAD_BATTERY] = 1;
  if (present[kAlarmBatteryBad] || present[kAlarmDepletedBattery]) flags[ALARM_BAD_BATTERY] = 1;
  // A general fault is a malfunction only while on battery; on mains it sets no flag.
  if (present[kAlarmGeneralFault] && onBattery) flags[ALARM_UPS_MALFUNCTION] = 1;
  // Any one of these numbers marks a malfunction whatever the power source.
  for (int n : {5, 7, 13, 16, 17}) {  // temperature, output, charger, fan, fuse
    if (present[n]) flags[ALARM_UPS_MALFUNCTION] = 1;
  }
  // Each of these sets just one flag. UpdateStatus zeroes the flags first, so an alarm missing
  // from the table leaves its flag at 0 and UpdateSCPStatus can clear it.
  if (present[8]) flags[ALARM_OVERLOAD] = 1;        // upsAlarmOutputOverload
  if (present[9]) flags[ALARM_ON_BYPASS] = 1;       // upsAlarmOnBypass
  if (present[20]) flags[ALARM_LOST_UPS_COMM] = 1;  // upsAlarmCommunicationsLost
  if (present[24]) flags[ALARM_BATTERY_TEST] = 1;   // upsAlarmTestInProgress
}

// The status alarms that follow the adapter's alarm table: a poll sets them by the table and
// clears the ones the table no longer reports.
bool FollowsAdapterTable(int code) {
  // Codes outside this set are only ever set by a poll: when their flag is 0 they keep whatever
  // state they had.
  return (code >= ALARM_BAD_BATTERY && code <= ALARM_LOST_UPS_COMM) || code == ALARM_SHUTDOWN_PROLONGED_OUTAGE;
}

}  // namespace

// ---- status -----------------------------------------------------------------------------------

int KT_SNMP::UpdateStatus() {
  Diag() << "KT_SNMP::UpdateStatus\n";
  KT_SnmpValue value;
  // Any answer other than 1 marks the daemon link lost and is returned as it is; the alarm table
  // is not walked.
  const int result = GetRow(kRowUpsAlarmsPresent, value);
  if (result != 1) {
    Diag() << "KT_SNMP::UpdateStatus setting DAEMON_COMM_LOSS\n";
    auto lock = image_->Lock();
    image_->upsStatus.SetAlarm(ALARM_LOST_DAEMON_COMM);
    return result;
  }
  Diag() << "KT_SNMP::UpdateStatus clearing DAEMON_COMM_LOSS\n";
  {
    auto lock = image_->Lock();
    image_->upsStatus.ClearAlarm(ALARM_LOST_DAEMON_COMM);
  }

  // A value that is not a count returns -1 with the daemon-link alarm already cleared and the
  // status alarms untouched.
  const std::optional<int32_t> count = SnmpCount(value);
  if (!count) {
    Diag() << "KT_SNMP::UpdateStatus: upsAlarmsPresent is not a count\n";
    return -1;
  }
  // All flags start at 0. With no alarms present, UpdateSCPStatus gets them all clear and clears
  // every alarm that follows the table.
  uint8_t flags[kMaxAlarmEntries] = {};
  if (*count == 0) {
    Diag() << "No current alarms\n";
    UpdateSCPStatus(flags);
    Diag() << "KT_SNMP::UpdateStatus returning 1\n";
    return 1;
  }

  // The walk reads at most 25 rows: a count of 30 reads 25 and says so in the trace.
  const int entries = std::min<int32_t>(*count, kMaxAlarmEntries);
  if (entries < *count) Diag() << "KT_SNMP::UpdateStatus: " << *count << " alarms reported, reading " << entries << kendl;

  // upsAlarmDescr.<id>: the column is the row without its placeholder.
  const MibTableRow* descr = GetMibRow(kRowUpsAlarmDescr);
  // Worked case: a row of 11 sub-identifiers gives a column of 10, and each answer of the walk
  // must then have 11 sub-identifiers, the last being the alarm's index.
  const int columnLength = descr->count - 1;
  bool present[kHighestWellKnownAlarm + 1] = {};
  // Starts at 1, so a walk that ends at the end of the column, or after every counted entry,
  // counts as success.
  int last = 1;
  // Index 0 makes the first GetNext start before the column's first row.
  int64_t index = 0;
  for (int i = 0; i < entries; ++i) {
    const std::optional<std::string> text = RowOidWithIndex(kRowUpsAlarmDescr, index);
    if (!text) {
      last = -1;
      break;
    }
    // GetNext answers with the object after the one named, which is how the walk moves from row to
    // row.
    last = GetNext(text->c_str(), value);
    if (last != 1) {
      Diag() << "KT_SNMP::UpdateStatus: the alarm table cannot be read\n";
      break;
    }
    // The walk ends where the answer leaves the column or does not move forward.
    const uint32_t* name = value.GetOid();
    // A null name or a name of the wrong length is outside the column; the loop beside this line
    // then compares each column sub-identifier.
    bool inColumn = name != nullptr && value.GetOidCount() == columnLength + 1;
    for (int k = 0; inColumn && k < columnLength; ++k) inColumn = name[k] == static_cast<uint32_t>(descr->subIds[k]);
    // An index that does not grow stops the walk, so an agent that keeps answering the same row
    // cannot hold the loop for all its entries.
    if (!inColumn || name[columnLength] <= index) {
      Diag() << "KT_SNMP::UpdateStatus: end of the alarm table after " << i << " entries\n";
      break;
    }
    // The next GetNext starts after this row.
    index = name[columnLength];
    // A negative number skips the row, but the row still uses one of the counted entries, since
    // the loop counter moves on.
    const int n = WellKnownAlarmNumber(value);
    if (n < 0) {
      Diag() << "KT_SNMP::UpdateStatus: alarm entry " << static_cast<long long>(index) << " is not a well-known alarm\n";
      continue;
    }
    Diag().Printf("alarm number %d present\n", n);
    // Numbers above 24 are read but set nothing.
    if (n <= kHighestWellKnownAlarm) present[n] = true;
  }
  // A walk that failed half way tells nothing about the alarms it did not reach: the status
  // stays as it was.
  if (last != 1) return last;
  // Reached only after a walk that did not fail, so a stale table never clears alarms.
  MapAdapterAlarms(present, flags);
  UpdateSCPStatus(flags);
  return last;
}

// The whole pass runs under one image lock, so readers never see a half-updated alarm set.
int KT_SNMP::UpdateSCPStatus(const uint8_t flags[25]) {
  auto lock = image_->Lock();
  StatusBlock& status = image_->upsStatus;
  for (int code = 0; code < kMaxAlarmEntries; ++code) {
    if (flags[code] != 0) {
      // The trace names only alarms that were not set before; the set itself is repeated each
      // poll.
      if (status.IsAlarmSet(code) != 1) Diag() << "UpdateSCPStatus: setting SCP alarm " << code << kendl;
      status.SetAlarm(code);
    } else if (FollowsAdapterTable(code) || (code == ALARM_BATTERY_TEST && test_start_time_ == 0)) {
      if (status.IsAlarmSet(code) == 1) Diag() << "UpdateSCPStatus: clearing SCP alarm " << code << kendl;
      status.ClearAlarm(code);
    }
  }
  // Both status branches are touched on every call, whether or not an alarm changed.
  status.Branches().Touch(0);
  status.Branches().Touch(1);
  // Always 1; failures are reported by UpdateStatus before it gets here.
  return 1;
}

// ---- UPS information ----------------------------------------------------------------------------

void KT_SNMP::ApplyUpsVersion(const std::string& text) {
  // "FW: 2.15": the minor after the first dot, the major two characters after a colon before it
  // (without a colon: the number just before the dot).
  const size_t dot = text.find('.');
  // A text without a dot leaves the stored version as it was.
  if (dot == std::string::npos) return;
  const int minor = SmallNumberAt(text, dot + 1);
  const std::string before = text.substr(0, dot);
  int major = 0;
  const size_t colon = before.find(':');
  if (colon != std::string::npos) {
    // Traced for "FW: 2.15": the dot is at 5, minor = 15, before = "FW: 2", the colon at 2, and
    // SmallNumberAt(before, 4) gives major 2. A colon among the last two characters gives major 0.
    major = colon + 2 < before.size() ? SmallNumberAt(before, colon + 2) : 0;
  } else {
    // Backs up over the digits just before the dot: "V12.3" gives start 1 and major 12; with no
    // digit there start is the end and the major is 0.
    size_t start = before.size();
    while (start > 0 && before[start - 1] >= '0' && before[start - 1] <= '9') --start;
    major = SmallNumberAt(before, start);
  }
  // The lock is taken only for the one store, after all the parsing.
  auto lock = image_->Lock();
  image_->upsInfo.SetVersion(major, minor);
}

void KT_SNMP::ApplyAdapterVersion(const std::string& text) {
  // "Adapter 3.02": the minor after the first dot, the major after the first blank before it
  // (or at the start).
  const size_t dot = text.find('.');
  // As for the UPS version, a text without a dot sets nothing.
  if (dot == std::string::npos) return;
  const int minor = SmallNumberAt(text, dot + 1);
  const std::string before = text.substr(0, dot);
  const size_t blank = before.find(' ');
  // Traced for "Adapter 3.02": the dot is at 9, minor = SmallNumberAt("…02") = 2, the blank is at
  // 7, and major = 3. Without a blank, "3.02" gives major 3 as well.
  const int major = SmallNumberAt(before, blank == std::string::npos ? 0 : blank + 1);
  auto lock = image_->Lock();
  image_->upsInfo.SetAdapterVersion(major, minor);
}

void KT_SNMP::ApplyIdentName(const std::string& text) {
  // "ID: <16 characters> Msg: <16 characters>": the serial number and the CTO text, each
  // taken one character after its tag, never beyond the end of the text.
  constexpr size_t kField = 16;
  // Gives an empty text for a start past the end, otherwise up to 16 characters.
  auto field = [&](size_t start) { return start < text.size() ? text.substr(start, kField) : std::string(); };
  const size_t id = text.find("ID:");
  // Without an "ID:" tag the first 16 characters are taken as the serial number; with one, the
  // field starts one character past the colon.
  const std::string serial = id == std::string::npos ? text.substr(0, kField) : field(id + 3 + 1);
  const size_t msg = text.find("Msg:");
  auto lock = image_->Lock();
  image_->upsInfo.SetSerialNumber(serial.c_str());
  // Without a "Msg:" tag the CTO text is not touched.
  if (msg != std::string::npos) image_->upsInfo.SetCto(field(msg + 4 + 1).c_str());
}

int KT_SNMP::UpdateInfo() {
  {
    auto lock = image_->Lock();
    // Set first, before any read of the adapter, so it holds even when every read below fails.
    image_->upsInfo.SetInterfaceType(agent_side_ ? kInterfaceAgentDriven : kInterfaceAdapterOnly);
  }

  // An unknown maker leaves the stored manufacturer as it was.
  if (std::optional<std::string> maker = GetRowText(kRowUpsIdentManufacturer)) {
    if (std::optional<int> code = IdentifyManufacturer(*maker)) {
      auto lock = image_->Lock();
      image_->upsInfo.SetManufacturer(*code);
    }
  }
  if (std::optional<std::string> model = GetRowText(kRowUpsIdentModel)) {
    // The VA rating and the number of input lines are passed as callables, so those rows are read
    // from the adapter only if IdentifyModel calls them.
    const ModelIdentity id = IdentifyModel(
        *model, [this] { return GetRowInteger(kRowUpsConfigOutputVA); },
        [this] { return GetRowInteger(kRowUpsInputNumLines); });
    // A model that does not match leaves the model index and the variant as they were;
    // UpdateCapabilities reads that index.
    if (id.matched) {
      auto lock = image_->Lock();
      image_->upsInfo.SetModelIndex(id.modelIndex);
      image_->upsInfo.SetVariant(id.variant);
    }
  }

  if (std::optional<std::string> version = GetRowText(kRowUpsIdentUpsSoftwareVersion)) ApplyUpsVersion(*version);
  if (!agent_side_) {
    auto lock = image_->Lock();
    image_->upsInfo.SetOsType(kOsTypeSnmp);
  }
  if (std::optional<std::string> version = GetRowText(kRowUpsIdentAgentSoftwareVersion)) ApplyAdapterVersion(*version);

  KT_SnmpValue value;
  // Only this read decides what UpdateInfo returns; failures of the other rows just leave their
  // fields as they were.
  const int result = GetRow(kRowUpsIdentName, value);
  if (result == 1) {
    const MibTableRow* row = GetMibRow(kRowUpsIdentName);
    // The text is cut to the row's maximum length before it is parsed.
    if (std::optional<std::string> name = SnmpText(value, static_cast<size_t>(row->maxLength))) ApplyIdentName(*name);
  }

  // Always run, whatever the ident name read gave; its result, always 1, is not used.
  UpdateRatings();
  auto lock = image_->Lock();
  // Branches 0 to 5 are touched on every call, whether or not a field changed.
  for (int branch = 0; branch <= 5; ++branch) image_->upsInfo.Branches().Touch(branch);
  return result;
}

int KT_SNMP::UpdateRatings() {
  // Each rating is read and stored on its own: a row that cannot be read leaves its field as it
  // was and does not stop the rest.
  if (std::optional<int32_t> v = GetRowCount(kRowUpsConfigInputVoltage)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetNominalInputVoltage(*v);
  }
  if (std::optional<int32_t> v = GetRowCount(kRowUpsConfigOutputVoltage)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetNominalOutputVoltage(*v);
  }
  if (std::optional<int32_t> va = GetRowCount(kRowUpsConfigOutputVA)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetVARating(*va);
    image_->meters.SetLoadVARating(*va);
    // The VA rating goes to both the info block and the meter block, and also gives the model
    // text.
    image_->upsInfo.SetModelText(RatingText(*va).c_str());
  }
  if (std::optional<int32_t> w = GetRowCount(kRowUpsConfigOutputPower)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetWattRating(*w);
    image_->meters.SetLoadWattRating(*w);
  }
  if (std::optional<int32_t> f = GetRowCount(kRowUpsConfigInputFreq)) {
    auto lock = image_->Lock();
    // The adapter gives frequencies in tenths of a hertz, as RFC 1628 defines them: 500 is stored
    // as 50 and 599 as 59, since the division truncates.
    image_->upsInfo.SetNominalInputFrequency(*f / 10);
  }
  if (std::optional<int32_t> f = GetRowCount(kRowUpsConfigOutputFreq)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetNominalOutputFrequency(*f / 10);
  }
  if (std::optional<int32_t> n = GetRowCount(kRowUpsInputNumLines)) {
    auto lock = image_->Lock();
    image_->upsInfo.SetNumberOfPhases(*n);
  }
  // Always 1, even when no row could be read.
  return 1;
}

int KT_SNMP::UpdateCapabilities() {
  // The whole method runs under one image lock, including SetAdapterUpsCapabilities.
  auto lock = image_->Lock();
  UpsInfoBlock& info = image_->upsInfo;
  NotifyBlock& notify = image_->notify;
  // Each pair (n, b) goes unchanged to the info block's or the notify block's bit setters.
  auto function = [&](int n, int b) { info.SetFunctionSupported(n, b); };
  auto noFunction = [&](int n, int b) { info.ClearFunctionSupported(n, b); };
  auto event = [&](int n, int b) { notify.SetSupportBit(SUPPORT_EVENTS, n, b); };
  auto noEvent = [&](int n, int b) { notify.ClearSupportBit(SUPPORT_EVENTS, n, b); };

  // Off the agent side a fixed set applies, the same for every model, and the model index is not
  // looked at.
  if (!agent_side_) {
    function(1, 4);
    function(1, 6);
    function(2, 4);
    function(3, 2);
    function(3, 5);
    noFunction(3, 4);
    noFunction(0, 0);
    noFunction(0, 7);
    noFunction(2, 0);
    noFunction(0, 1);
    return 1;
  }

  SetAdapterUpsCapabilities(info, notify);

  // The model index is the one UpdateInfo stored after IdentifyModel matched; with none stored,
  // none of the model cases below may apply.
  const int m = info.GetModelIndex();
  if (m == 2 || m == 7) {
    function(2, 5);
    function(1, 0);
    event(2, 5);
    function(3, 1);
  }
  if (m == 1 || m == 6 || m == 15 || (m >= 17 && m <= 24)) {
    // Models 18 and 20 clear the function and events that the rest of this group sets.
    if (m == 18 || m == 20) {
      noFunction(3, 0);
      noEvent(3, 3);
      noEvent(3, 4);
    } else {
      function(3, 0);
      event(3, 3);
      event(3, 4);
    }
    function(3, 1);
    event(2, 5);
    function(2, 6);
    function(2, 3);
  }
  if (m == 11 || m == 12 || m == 10 || m == 3) {
    function(3, 0);
    event(3, 3);
    event(3, 4);
    function(3, 1);
    event(2, 5);
    function(3, 3);
    // Models 10 and 3 take the group's settings and then change these notify event bits as well.
    if (m == 10 || m == 3) {
      noEvent(1, 0);
      noEvent(1, 1);
      event(3, 5);
      event(3, 6);
      event(3, 7);
      event(4, 0);
    }
  }
  // Model 6 also passes through the group above; this adds function (3, 3) on top.
  if (m == 6) function(3, 3);
  if (m == 1) {
    // The version counts when the major is above 1 or the minor above 4: 1.5 and 2.0 pass, 1.4
    // does not. The VA rating is the one UpdateRatings stored.
    if (info.GetVARating() > 3000 && (info.GetVersionMajor() > 1 || info.GetVersionMinor() > 4)) {
      function(3, 3);
    } else {
      function(1, 0);
    }
  }
  return 1;
}

// ---- meters ---------------------------------------------------------------------------------------

int KT_SNMP::UpdateMeters() {
  const std::optional<int32_t> reported = GetRowCount(kRowUpsInputNumLines);
  // A number of lines that cannot be read gives 0, so no per-line meter is read; more than three
  // are cut to three.
  const int lines = reported ? std::min<int32_t>(*reported, kMaxInputLines) : 0;
  if (reported && *reported > kMaxInputLines) {
    Diag() << "KT_SNMP::UpdateMeters: " << *reported << " input lines reported, reading " << lines << kendl;
  }

  int64_t vaSum = 0;
  bool anyVa = false;
  int64_t wattSum = 0;
  bool anyWatts = false;
  for (int line = 1; line <= lines; ++line) {
    // Lines are numbered from 1 in the MIB and phases from 0 in the meter block.
    const int phase = line - 1;
    // Builds the row's OID with the line number as index; a missing OID, a failed Get or a
    // non-count value gives nullopt, and that meter is skipped for the line.
    auto lineValue = [&](int row) -> std::optional<int32_t> {
      const std::optional<std::string> text = RowOidWithIndex(row, line);
      if (!text) return std::nullopt;
      KT_SnmpValue value;
      if (Get(text->c_str(), value) != 1) return std::nullopt;
      return SnmpCount(value);
    };
    if (std::optional<int32_t> v = lineValue(kRowUpsInputVoltage)) {
      auto lock = image_->Lock();
      image_->meters.SetInputVoltage(phase, *v);
    }
    if (std::optional<int32_t> v = lineValue(kRowUpsOutputVoltage)) {
      auto lock = image_->Lock();
      image_->meters.SetOutputVoltage(phase, *v);
    }
    if (std::optional<int32_t> current = lineValue(kRowUpsOutputCurrent)) {
      auto lock = image_->Lock();
      image_->meters.SetOutputCurrent(phase, *current);
      // The voltage is the one just stored when this line's voltage was read, and an earlier one
      // when it was not.
      const int voltage = image_->meters.GetOutputVoltage(phase);
      if (voltage != 0xFFFF) {
        // Current is in tenths of an ampere (RFC 1628 upsOutputCurrent): 230 V and 52 give
        // 11960/10 = 1196 VA. Each line's share is truncated before it is summed.
        vaSum += static_cast<int64_t>(voltage) * *current / 10;
        anyVa = true;
      }
    }
    if (std::optional<int32_t> f = lineValue(kRowUpsInputFrequency)) {
      auto lock = image_->Lock();
      // One frequency for all lines: the last line that answers wins.
      image_->meters.SetInputFrequency(*f / 10);
    }
    if (std::optional<int32_t> w = lineValue(kRowUpsOutputPower)) {
      // The watts of all lines are summed, and stored once after the loop.
      wattSum += *w;
      anyWatts = true;
    }
  }

  // Each store takes the lock on its own, so no lock is held across the SNMP reads between them.
  auto withMeters = [this](auto&& apply) {
    auto lock = image_->Lock();
    apply(image_->meters);
  };
  // Output VA and watts are stored only when at least one line gave a value, clamped to INT_MAX.
  if (anyVa) withMeters([&](MeterBlock& m) { m.SetOutputVA(static_cast<int>(std::min<int64_t>(vaSum, INT_MAX))); });
  if (std::optional<int32_t> f = GetRowCount(kRowUpsOutputFrequency)) {
    withMeters([&](MeterBlock& m) { m.SetOutputFrequency(*f / 10); });
  }
  if (anyWatts) withMeters([&](MeterBlock& m) { m.SetOutputWatts(static_cast<int>(std::min<int64_t>(wattSum, INT_MAX))); });
  if (std::optional<int32_t> v = GetRowCount(kRowUpsBatteryVoltage)) {
    withMeters([&](MeterBlock& m) { m.SetBatteryVoltage(*v); });
  }
  if (std::optional<int32_t> minutes = GetRowCount(kRowUpsEstimatedMinutesRemaining)) {
    // Done in 64 bits so large minute counts cannot overflow: 45 minutes gives 2700 seconds.
    const int64_t seconds = static_cast<int64_t>(*minutes) * 60;
    Diag() << "Battery Time Remaining = " << static_cast<long long>(seconds) << kendl;
    withMeters([&](MeterBlock& m) { m.SetBatteryTime(static_cast<int>(std::min<int64_t>(seconds, INT_MAX))); });
  }
  if (std::optional<int32_t> charge = GetRowCount(kRowUpsEstimatedChargeRemaining)) {
    withMeters([&](MeterBlock& m) { m.SetBatteryCapacity(*charge); });
  }
  // Branches 0 to 3 are touched and 1 returned on every call, even when no meter could be read.
  withMeters([](MeterBlock& m) {
    for (int branch = 0; branch <= 3; ++branch) m.Branches().Touch(branch);
  });
  return 1;
}

// ---- adapter management -----------------------------------------------------------------------

std::optional<std::string> KT_SNMP::ProbeAdapter() { return GetRowText(kRowUpsIdentModel); }

// Returns -1 for a community out of range or a missing OID, 0 when the read fails, and otherwise
// the result of a SET that writes back the attached-devices text just read.
int KT_SNMP::TestWriteAccess() {
  auto fits = [](const std::optional<std::string>& c) {
    return c && c->size() >= kMinCommunity && c->size() <= kMaxCommunity;
  };
  if (!fits(read_community_) || !fits(write_community_)) return -1;
  const std::optional<std::string> oidText = GetOidText(kRowUpsIdentAttachedDevices);
  if (!oidText) return -1;
  KT_SnmpValue value;
  if (Get(oidText->c_str(), value) != 1) return 0;
  // A value that gives no text falls back to an empty text for the write.
  const std::string text = SnmpText(value, static_cast<size_t>(GetMibRow(kRowUpsIdentAttachedDevices)->maxLength)).value_or("");
  return Set(oidText->c_str(), value, 's', text.c_str());
}

// Reads sysContact; a failed read, a non-text value and an empty text all give nullopt.
std::optional<std::string> KT_SNMP::ReadAdapterText() {
  KT_SnmpValue value;
  if (Get(kSysContactOid, value) != 1) return std::nullopt;
  std::optional<std::string> text = SnmpText(value, static_cast<size_t>(GetMibRow(kRowSysContact)->maxLength));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// A null text returns -1 before anything is sent.
int KT_SNMP::WriteAdapterText(const char* text) {
  if (text == nullptr) return -1;
  KT_SnmpValue value;
  return Set(kSysContactOid, value, 's', text);
}

// Writes the integer 2 to ifAdminStatus, which the interfaces MIB defines as down.
int KT_SNMP::RestartAdapterAgent() {
  KT_SnmpValue value;
  return Set(kIfAdminStatusOid, value, 'i', "2");
}

// ---- output control ---------------------------------------------------------------------------

int KT_SNMP::SetControlDelay(int kind, int seconds) {
  // A kind other than the three handled leaves row at -1, and that is what GetOidText is given.
  int row = -1;
  if (kind == CONTROL_STARTUP_DELAY) {
    row = kRowUpsStartupAfterDelay;
  } else if (kind == CONTROL_SHUTDOWN_DELAY || kind == CONTROL_OFF_DELAY) {
    // Shutdown and off delays both go to upsShutdownAfterDelay.
    row = kRowUpsShutdownAfterDelay;
  }
  const std::optional<std::string> oidText = GetOidText(row);
  if (!oidText) return -1;
  // Sixteen characters hold any int in decimal, sign included.
  char text[16];
  std::snprintf(text, sizeof text, "%d", seconds);
  KT_SnmpValue value;
  return Set(oidText->c_str(), value, 'i', text);
}

int KT_SNMP::StartSleepMode() {
  int shutdownDelay = 0;
  int restartDelay = 0;
  {
    auto lock = image_->Lock();
    // Both delays are at least 1 second, whatever the command block holds.
    shutdownDelay = std::max(1, image_->commandBlock.GetShutdownDelay());
    restartDelay = std::max(1, image_->commandBlock.GetRestartDelay());
    if (image_->upsInfo.GetManufacturer() == kManufacturerOwn) {
      // For this maker the restart waits at least 60 s past the shutdown, with no overflow:
      // shutdown 30 and restart 20 give restart 90.
      restartDelay = std::max(restartDelay, shutdownDelay > INT_MAX - 60 ? INT_MAX : shutdownDelay + 60);
    }
  }
  // The shutdown delay goes first; if it fails, the startup delay is never written.
  if (SetControlDelay(CONTROL_SHUTDOWN_DELAY, shutdownDelay) != 1) return -1;
  return SetControlDelay(CONTROL_STARTUP_DELAY, restartDelay);
}

int KT_SNMP::ReadControlDelays(int& startup, int& shutdown) {
  const std::optional<int32_t> off = GetRowInteger(kRowUpsShutdownAfterDelay);
  const std::optional<int32_t> on = GetRowInteger(kRowUpsStartupAfterDelay);
  shutdown = off ? *off : -2;
  startup = on ? *on : -2;
  // A delay that cannot be read comes back as -2, and 1 is returned only when both were read.
  return off && on ? 1 : 0;
}

// ---- battery test -----------------------------------------------------------------------------

int KT_SNMP::InitiateBatteryTest() {
  Diag() << "KT_SNMP::InitiateBatteryTest\n";
  const std::optional<std::string> spinOid = GetOidText(kRowUpsTestSpinLock);
  if (!spinOid) {
    Diag() << "KT_SNMP::InitiateBatteryTest() could not get TESTSPINLOCK MIB Entry!\n";
    Diag() << "ret from Get(TESTSPINLOCK) = " << -1 << kendl;
    return -1;
  }
  KT_SnmpValue value;
  const int got = Get(spinOid->c_str(), value);
  // A failed Get or a value that is not an integer ends the request with -1; the trace shows Get's
  // result, or -1 when the value was the problem.
  const std::optional<int32_t> spin = got == 1 ? SnmpInteger(value) : std::nullopt;
  if (!spin) {
    Diag() << "ret from Get(TESTSPINLOCK) = " << (got == 1 ? -1 : got) << kendl;
    return -1;
  }
  // upsTestSpinLock is advisory test-and-increment: the SET must carry the whole value read.
  const int32_t spinLock = *spin;
  Diag() << "TESTSPINLOCK value from GetValue = " << spinLock << kendl;

  const std::optional<std::string> idOid = GetOidText(kRowUpsTestId);
  if (!idOid) {
    Diag() << "KT_SNMP::InitiateBatteryTest() could not get TESTID MIB Entry!\n";
    return -1;
  }
  int manufacturer = 0;
  {
    auto lock = image_->Lock();
    manufacturer = image_->upsInfo.GetManufacturer();
  }
  // The test ID depends on the manufacturer stored by UpdateInfo.
  const char* testId = manufacturer == kManufacturerHarvan ? kGeneralSystemsTestId : kQuickBatteryTestId;

  const std::vector<oid> spinName = ParseOidText(spinOid->c_str());
  if (spinName.empty()) {
    Diag() << "Invalid TESTSPINLOCK object identifier: " << *spinOid << kendl;
    return -1;
  }
  const std::vector<oid> idName = ParseOidText(idOid->c_str());
  if (idName.empty()) {
    Diag() << "Invalid TESTID object identifier: " << *idOid << kendl;
    return -1;
  }
  netsnmp_pdu* pdu = NewPdu(kSnmpSet);
  if (pdu == nullptr) return -1;
  const std::string spinText = std::to_string(spinLock);
  // The spin lock and the test ID go in one SET, so the agent receives the lock check and the test
  // request together; if either cannot be added the PDU is freed and -1 returned.
  if (snmp_add_var(pdu, spinName.data(), spinName.size(), 'i', spinText.c_str()) != 0 ||
      snmp_add_var(pdu, idName.data(), idName.size(), 'o', testId) != 0) {
    snmp_free_pdu(pdu);
    return -1;
  }

  if (const std::optional<std::string> startOid = GetOidText(kRowUpsTestStartTime)) {
    KT_SnmpValue start;
    // The start time is read and its result not used; a missing OID only adds a trace line.
    Get(startOid->c_str(), start);
  } else {
    Diag() << "KT_SNMP::InitiateBatteryTest() could not get TESTSTARTTIME MIB Entry!\n";
  }
  // Taken before the SET is sent; it is logged later as the request time.
  const time_t requestTime = static_cast<time_t>(platform::Now());

  netsnmp_pdu* response = nullptr;
  const int status = Transact(pdu, &response);
  int result = 0;
  if (status == STAT_TIMEOUT) {
    Diag() << "KT_SNMP::InitiateBatteryTest: No response from " << peer_.value_or("") << kendl;
  } else if (status != STAT_SUCCESS || response == nullptr) {
    Diag() << "KT_SNMP::InitiateBatteryTest: An error occurred, Quitting\n";
  } else if (response->errstat != SNMP_ERR_NOERROR) {
    if (response->errstat == SNMP_ERR_NOSUCHNAME) {
      const netsnmp_variable_list* v = response->variables;
      // errindex counts varbinds from 1, so the loop stops on the one the agent named.
      for (long i = 1; v != nullptr && i < response->errindex; ++i) v = v->next_variable;
      // The name is printed only when the index and the name's length are in range; otherwise an
      // empty text.
      Diag() << "This name doesn't exist: "
             << (response->errindex >= 1 && v != nullptr && v->name_length <= kMaxOidLength ? OidToText(v->name, v->name_length) : "")
             << kendl;
    } else {
      Diag() << "KT_SNMP::InitiateBatteryTest: the adapter refused the test: "
             << snmp_errstring(static_cast<int>(response->errstat)) << kendl;
    }
  } else {
    // The test state is kept only on an accepted SET. A nonzero test_start_time_ keeps
    // UpdateSCPStatus from clearing the battery-test alarm.
    test_spin_lock_ = spinLock;
    test_id_ = testId;
    test_request_time_ = requestTime;
    test_start_time_ = static_cast<time_t>(platform::Now());
    auto lock = image_->Lock();
    image_->upsStatus.SetAlarm(ALARM_BATTERY_TEST);
    result = 1;
  }
  // The response is freed on every path where one came back.
  if (response != nullptr) snmp_free_pdu(response);
  return result;
}

int KT_SNMP::UpdateBatteryTest() {
  Diag() << "KT_SNMP::UpdateBatteryTest\n";
  KT_SnmpValue value;
  const int got = GetRow(kRowUpsTestResultsSummary, value);
  const std::optional<int32_t> outcome = got == 1 ? SnmpInteger(value) : std::nullopt;
  if (!outcome) {
    // Nothing is known of the test: it is neither finished nor logged.
    Diag() << "KT_SNMP::UpdateBatteryTest: the test outcome cannot be read\n";
    return -1;
  }
  // Nothing is logged while the test runs: the agent side gets 1, the other side 4.
  if (*outcome == kOutcomeInProgress) return agent_side_ ? 1 : kOutcomeInProgress - 1;

  uint8_t code = 0;
  switch (*outcome) {
    case kOutcomeDonePass: code = BATTERY_TEST_PASSED; break;
    case kOutcomeDoneWarning:
    case kOutcomeDoneError: code = BATTERY_TEST_FAILED; break;
    case kOutcomeAborted:
    case kOutcomeNoTests: code = BATTERY_TEST_NOT_PERFORMED; break;
    // An outcome outside the six values is logged with code 0.
    default: code = 0; break;
  }

  // Only a test this client started (and the adapter accepted) is logged, and only once.
  if (test_start_time_ != 0 && test_id_) {
    const time_t now = static_cast<time_t>(platform::Now());
    BatteryTestResult record;
    record.description = *test_id_;
    record.value = test_spin_lock_;
    record.number1 = static_cast<int32_t>(test_request_time_);
    record.resultCode = code;
    // Hundredths of a second since the test started: 12 s gives 1200. A clock that went back gives
    // 0.
    const int64_t elapsed = (static_cast<int64_t>(now) - test_start_time_) * 100;
    record.number2 = static_cast<int32_t>(std::clamp<int64_t>(elapsed, 0, INT32_MAX));
    // The queued battery-log entry is deleted before the image lock is taken.
    image_->serial_queue.Delete(BLOCK_BATTERY_LOG, 0);
    auto lock = image_->Lock();
    image_->batteryLog.SetResult(record, static_cast<uint32_t>(test_start_time_), image_->upsInfo.GetManufacturer());
    image_->batteryLog.Branches().Touch(0);
    image_->batteryLog.Branches().Touch(1);
    image_->upsStatus.ClearAlarm(ALARM_BATTERY_TEST);
    test_start_time_ = 0;
    test_id_.reset();
  }

  if (agent_side_) return 0;
  // Pass gives 0, warning 1, error 2, aborted 3 and no tests 5; any other outcome gives -1. The
  // agent side always gets 0.
  return *outcome >= kOutcomeDonePass && *outcome <= kOutcomeNoTests ? *outcome - 1 : -1;
}


// ---- configuration texts ----------------------------------------------------------------------

int KT_SNMP::ReadDevicesAndLocation() {
  KT_SnmpValue value;
  if (Get(kSysLocationOid, value) == 1) {
    if (std::optional<std::string> text = SnmpText(value, static_cast<size_t>(GetMibRow(kRowSysLocation)->maxLength))) {
      // The cached text is what WriteDevicesAndLocation compares against before it writes the
      // location.
      adapter_location_ = *text;
      auto lock = image_->Lock();
      image_->config.SetLocation(text->c_str());
    }
  }
  if (std::optional<std::string> text = GetRowText(kRowUpsIdentAttachedDevices)) {
    adapter_devices_ = *text;
    auto lock = image_->Lock();
    image_->config.SetPoweredDevices(text->c_str());
  }
  auto lock = image_->Lock();
  // Branches 0 to 5 are touched and 1 returned even when neither text could be read.
  for (int branch = 0; branch <= 5; ++branch) image_->config.Branches().Touch(branch);
  return 1;
}

int KT_SNMP::WriteDevicesAndLocation() {
  std::optional<std::string> location;
  std::optional<std::string> devices;
  {
    auto lock = image_->Lock();
    location = image_->config.GetLocation();
    devices = image_->config.GetPoweredDevices();
  }
  const std::optional<std::string> devicesOid = GetOidText(kRowUpsIdentAttachedDevices);
  // Without the devices OID nothing is written, not even the location.
  if (!devicesOid) return -1;
  // Only a text the SET changed goes to the adapter: one that is what the adapter holds (as
  // last read or written) stays, and while the adapter's text is not known the agent held
  // none, so that a console's SET of the block as it read it never empties the adapter's.
  struct Text {
    // The fields refer to the locals above and to the cached adapter texts, so a write that
    // succeeds updates the cache in place.
    const char* oid;
    const std::optional<std::string>& value;
    std::optional<std::string>& adapter;
  };
  int result = 1;
  for (const Text& t : {Text{kSysLocationOid, location, adapter_location_},
                        Text{devicesOid->c_str(), devices, adapter_devices_}}) {
    const std::string wanted = t.value.value_or("");
    // Skipped when the text equals the cached one, or when nothing is cached and the text is
    // empty: a cache of "Lab" and a wanted "Lab" sends nothing.
    if (t.adapter ? wanted == *t.adapter : wanted.empty()) continue;
    KT_SnmpValue value;
    const int r = Set(t.oid, value, 's', wanted.c_str());
    // The cache follows only a write that succeeded, so a failed one is tried again next time.
    if (r == 1) t.adapter = wanted;
    // The first failure is the result, but the later text is still tried.
    if (r != 1 && result == 1) result = r;
  }
  return result;
}

int KT_SNMP::DelayedOff(int flag) {
  int delay = 0;
  // Only a low byte of all ones uses the OS shutdown time: 0x1FF does, 0xFE gives a delay of 0.
  if ((flag & 0xFF) == 0xFF) {
    auto lock = image_->Lock();
    delay = image_->config.GetOsShutdownTime();
  }
  return SetControlDelay(CONTROL_OFF_DELAY, delay);
}
