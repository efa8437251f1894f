/*
 * Tests ConfigBlock, which turns the configuration held under SCP key 4 into reply frames on GET
 * and takes SET data back into its fields, its port list and its two client lists. Encode and
 * Decode drive both directions through ConvertMessage. The expected bytes are built by hand, with
 * TextBytes for texts. Peer software version, port-list sources, file-conversion mode and format
 * selector are process or block settings that decide which branches produce bytes, so the fixture
 * resets the process-wide ones around each test. The last group checks log file names and the
 * names a SET would carry.
 */
#include "core/scp/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "core/base/peer_version.h"
#include "core/scp/scp.h"
#include "core/scp/scp_frame.h"
#include "core/scp/ups_info_block.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TempDir;

// Sends a GET for the key, expects ConvertMessage to report 1, decodes the reply frame and returns
// only its data. Failures are non-fatal expectations, so the test goes on comparing whatever data
// was decoded.
Bytes Encode(ConfigBlock& b, Bytes key) {
  Bytes reply;
  EXPECT_EQ(b.ConvertMessage(reply, KT_ScpMessage(SCP_GET, key)), 1);
  KT_ScpMessage m;
  EXPECT_EQ(DecodeScpFrame(reply.data(), reply.size(), m), 0);
  return m.data;
}

// Sends a SET and throws the reply frame away. The tests look only at the sign of the result:
// negative means refused, zero or more means accepted.
int Decode(ConfigBlock& b, Bytes key, const Bytes& data) {
  Bytes reply;
  return b.ConvertMessage(reply, KT_ScpMessage(SCP_SET, key, data));
}

// Builds the length-prefixed text form the encoder writes. The length byte counts the terminating
// zero, so "4Tulip" (six characters) becomes 7, the six characters, then 0.
Bytes TextBytes(const std::string& t) {
  Bytes out;
  out.push_back(static_cast<uint8_t>(t.size() + 1));
  for (char c : t) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return out;
}

// Takes the first vector by value, so the caller's bytes are left unchanged.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Peer software version and port-list sources are process-wide. They are reset before and after
// every test so that one test's setting cannot change what another encodes.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPeerSoftwareVersion(); }
  void TearDown() override {
    ResetPeerSoftwareVersion();
    KT_PortList::SetSources("", "");
  }
  TempDir dir_;
};

TEST_F(ConfigTest, FreshBlockEncodesItsDefaults) {
  ConfigBlock b;
  // The leading 0x0C is the length of "logfile.dat", eleven characters plus the terminator.
  Bytes branch5{0x0C};
  for (char c : std::string("logfile.dat")) branch5.push_back(static_cast<uint8_t>(c));
  branch5.insert(branch5.end(), {0x00, 0x00, 0x64});
  EXPECT_EQ(Encode(b, {4, 5}), branch5);
  EXPECT_EQ(Encode(b, {4, 2}), (Bytes{0, 120, 0, 7, 0, 5, 0, 0, 1, 0}));
  EXPECT_EQ(Encode(b, {4, 6}), (Bytes{10, 12, 'b', 'a', 't', 't', 'l', 'o', 'g', '.', 'd', 'a', 't', 0}));
  EXPECT_EQ(Encode(b, {4, 8}), TextBytes("4Tulip"));
  EXPECT_EQ(Encode(b, {4, 12}), Bytes{});  // peer version 0.37: nothing
  EXPECT_EQ(Encode(b, {4, 13}), (Bytes{0, 0, 0, 1}));
  // Encoding does not mark fields, so a fresh block still reports every field it was asked about
  // as unchanged.
  EXPECT_EQ(b.Branches().GetFieldState(5, 1), FIELD_UNCHANGED);
  EXPECT_EQ(b.Branches().GetFieldState(0, 0), FIELD_UNCHANGED);
}

TEST_F(ConfigTest, CommunicationModesAndTheirTexts) {
  ConfigBlock b;
  // 12 is not an accepted mode, so the block stores 255 and the text lookup falls back to
  // "Unknown".
  b.SetCommMode(12);
  EXPECT_EQ(b.GetCommMode(), 255);
  EXPECT_EQ(b.GetCommModeText(), "Unknown");
  EXPECT_EQ(b.GetCommModeText(255), "Unknown");
  EXPECT_EQ(b.GetCommModeText(5), "Idle, waiting for a command");
  b.SetCommMode(COMM_SNMP_ADAPTER);
  EXPECT_EQ(b.GetCommModeText(), "SNMP Adapter");
  UpsInfoBlock info;
  // Once UPS info is attached, the text for the adapter mode follows its OS type: 0 reads as the
  // NetBCM adapter and 3 as the SNMP adapter. Asking for mode 9 directly gives the NetBCM text.
  b.SetUpsInfo(&info);
  info.SetOsType(0);
  EXPECT_EQ(b.GetCommModeText(), "NetBCM Adapter");
  info.SetOsType(3);
  EXPECT_EQ(b.GetCommModeText(), "SNMP Adapter");
  EXPECT_EQ(b.GetCommModeText(9), "NetBCM Adapter");

  // GetRoute maps a branch to where a SET must go, here 0 to both, 3 to the UPS, 13 to the agent
  // and 14 to refused. It also records FN_GET_ROUTE as the block's last function.
  EXPECT_EQ(b.GetRoute(0), ROUTE_BOTH);
  EXPECT_EQ(b.GetRoute(3), ROUTE_UPS);
  EXPECT_EQ(b.GetRoute(13), ROUTE_AGENT);
  EXPECT_EQ(b.GetRoute(14), ROUTE_REFUSED);
  EXPECT_EQ(b.function, ConfigBlock::FN_GET_ROUTE);
}

TEST_F(ConfigTest, DialogSettersCheckRangesButTheDecoderKeepsWhatItGets) {
  ConfigBlock b;
  // The dialog range for total battery time is 1 to 1800. A refused value sets errorClass and
  // leaves the default of 7 in place.
  EXPECT_EQ(b.SetTotalBatteryTime(0), -1);
  EXPECT_EQ(b.SetTotalBatteryTime(1801), -1);
  EXPECT_EQ(b.errorClass, ERR_CONFIG_BLOCK);
  EXPECT_EQ(b.GetTotalBatteryTime(), 7);
  EXPECT_EQ(b.SetTotalBatteryTime(1800), 1);
  // A successful setter marks its field changed, which is field 2 of branch 2 here.
  EXPECT_EQ(b.Branches().GetFieldState(2, 2), FIELD_CHANGED);
  EXPECT_EQ(b.SetTotalBatteryTime(10), 1);
  // The start delay must be at least 1 and no more than the total battery time, which is 10 at
  // this point.
  EXPECT_EQ(b.SetShutdownStartDelay(11), -1);  // above the total
  EXPECT_EQ(b.SetShutdownStartDelay(10), 1);   // equal passes
  EXPECT_EQ(b.SetShutdownStartDelay(0), -1);
  EXPECT_EQ(b.SetOsShutdownTime(0), -1);
  EXPECT_EQ(b.SetOsShutdownTime(65535), 1);
  EXPECT_EQ(b.SetCommandOnLowBattery(2), -1);
  EXPECT_EQ(b.SetCommandOnLowBattery(1), 1);
  b.ClearTurnOffUps();
  EXPECT_EQ(b.GetTurnOffUps(), 0);
  b.SetRunFileSaver();
  EXPECT_EQ(b.GetRunFileSaver(), 1);

  // A SET (or config.dat) outside the dialogs' ranges is stored as received.
  ASSERT_GE(Decode(b, {4, 2}, Bytes{0xFF, 0xFF, 0x13, 0x88, 0xFF, 0xFF, 0, 7, 0, 9}), 0);
  // The SET fields are read big-endian: 0xFF 0xFF gives 65535 and 0x13 0x88 gives 5000. None of
  // them is range-checked.
  EXPECT_EQ(b.GetOsShutdownTime(), 0xFFFF);
  EXPECT_EQ(b.GetTotalBatteryTime(), 5000);
  EXPECT_EQ(b.GetShutdownStartDelay(), 0xFFFF);
  EXPECT_EQ(b.GetCommandOnLowBattery(), 7);
  EXPECT_EQ(b.GetTurnOffUps(), 0);
  EXPECT_EQ(b.GetRunFileSaver(), 9);
  // With the total unset, the start delay is checked against 1800 only.
  ASSERT_GE(Decode(b, {4, 2, 2}, Bytes{0xFF, 0xFF}), 0);
  // The SET just made addressed only field 2 of branch 2 and stored 0xFFFF there, so 1800 is the
  // bound that applies.
  EXPECT_EQ(b.SetShutdownStartDelay(1800), 1);

  // A null command is refused with code 1.
  EXPECT_EQ(b.SetPreShutdownCommand(nullptr), -1);
  EXPECT_EQ(b.code, 1);
  EXPECT_EQ(b.SetPreShutdownCommand(std::string(255, 'c').c_str()), -1);  // the record could not hold it
  ASSERT_EQ(b.SetPreShutdownCommand("/usr/local/bin/save"), 1);
  // The getter returns an optional, and after ClearPreShutdownCommand it holds no value.
  EXPECT_EQ(b.GetPreShutdownCommand(), std::optional<std::string>("/usr/local/bin/save"));
  b.ClearPreShutdownCommand();
  EXPECT_FALSE(b.GetPreShutdownCommand().has_value());
}

TEST_F(ConfigTest, PortListFromTheTtyClass) {
  // Builds a sysfs-like tty class tree. A port counts only if it has a device subdirectory; if it
  // has a type file, the type must not be 0.
  const std::filesystem::path sys = dir_.path() / "tty";
  auto device = [&](const std::string& name, int type) {
    std::filesystem::create_directories(sys / name / "device");
    if (type >= 0) std::ofstream(sys / name / "type") << type << "\n";
  };
  device("ttyS0", 4);
  device("ttyS1", 0);  // a UART slot with no UART
  device("ttyS10", 4);
  device("ttyS2", 4);
  device("ttyUSB0", -1);
  std::filesystem::create_directories(sys / "tty0");  // a virtual console: no device
  KT_PortList::SetSources(sys.string(), "/dev");

  ConfigBlock b;
  // The first byte is the port count. The names follow in the order ttyS0, ttyS2, ttyS10, ttyUSB0:
  // numeric within the ttyS prefix, with ttyS1 (type 0) and tty0 (no device) left out and ttyUSB0
  // kept without a type file.
  Bytes expected{4};
  for (const char* n : {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}) {
    const Bytes t = TextBytes(n);
    expected.insert(expected.end(), t.begin(), t.end());
  }
  EXPECT_EQ(Encode(b, {4, 11}), expected);
  EXPECT_EQ(b.Ports().Count(), 4);

  // A console keeps the list it receives.
  ConfigBlock console;
  // A decoded list replaces the block's own rather than being rebuilt from the tty tree.
  ASSERT_GE(Decode(console, {4, 11}, expected), 0);
  std::string name;
  console.Ports().ResetCursor();
  ASSERT_EQ(console.Ports().GetNext(name), 1);
  EXPECT_EQ(name, "/dev/ttyS0");
  // A count of 200 with only two bytes after it is refused, and the four ports already held stay.
  EXPECT_LT(Decode(console, {4, 11}, Bytes{200, 1, 0}), 0);
  EXPECT_EQ(console.Ports().Count(), 4);

  // While config.dat is converted, branch 11 is left out.
  b.SetFileConversion(true);
  // During file conversion, branch 11 encodes to no data at all.
  EXPECT_EQ(Encode(b, {4, 11}), Bytes{});
}

TEST_F(ConfigTest, VersionDependentBranches) {
  ConfigBlock b;
  ASSERT_GE(Decode(b, {4, 13, 5}, Bytes{}), 0);  // reserved: accepted, nothing converted
  EXPECT_EQ(b.GetNoLoopbackTest(), 1u);
  // With the peer at version 1.0, branch 12 yields eight bytes, where the default peer version
  // gave none.
  SetPeerSoftwareVersion(1, 0);
  EXPECT_EQ(Encode(b, {4, 12}), (Bytes{0, 0, 0, 0, 0, 0, 0, 120}));
  EXPECT_EQ(Encode(b, {4, 13}), (Bytes{0, 0, 0, 1}));  // format selector 2
  // Format selector 1 suppresses branch 13 entirely; the default of 2 produced four bytes.
  b.SetFormatSelector(1);
  EXPECT_EQ(Encode(b, {4, 13}), Bytes{});
  // File conversion also suppresses branch 12, even for a new-enough peer.
  b.SetFileConversion(true);
  EXPECT_EQ(Encode(b, {4, 12}), Bytes{});
}

TEST_F(ConfigTest, ClientListsRoundTripAndAreBounded) {
  ConfigBlock b;
  KT_Address ip(ADDRESS_IP);
  ip.SetIpAddress(inet_addr("10.0.0.1"));
  ASSERT_TRUE(b.ScheduledShutdownClients().Add(ip, "pw", 3, 255, 0));
  // A second client with the same address is refused whatever its other values.
  EXPECT_FALSE(b.ScheduledShutdownClients().Add(ip, "other", 1, 1, 1));
  KT_Address ipx(ADDRESS_IPX);
  const uint8_t node[kIpxNodeLength] = {1, 2, 3, 4, 5, 6};
  ipx.SetIpAddress(htonl(0x00000042));
  ipx.SetNode(node);
  ipx.SetHostName("nw1");
  // A null password is accepted for a client.
  ASSERT_TRUE(b.ScheduledShutdownClients().Add(ipx, nullptr, 255, 255, 255));

  // The first byte is the client count, followed by the IP client's record and then the IPX one.
  Bytes expected{2, 10, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'p', 'w', 0, 3, 255, 0,
                 0, 0, 0, 0x42, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 0, 255, 255, 255, 4, 'n', 'w', '1', 0};
  EXPECT_EQ(Encode(b, {4, 10}), expected);

  ConfigBlock copy;
  ASSERT_GE(Decode(copy, {4, 10}, expected), 0);
  KT_NetClientList& list = copy.ScheduledShutdownClients();
  ASSERT_EQ(list.Count(), 2);
  KT_NetClient* named = list.FindByName("nw1");
  ASSERT_NE(named, nullptr);
  // The IPX node bytes survive the round trip through the record form.
  EXPECT_EQ(std::memcmp(named->address.Node(), node, kIpxNodeLength), 0);
  EXPECT_EQ(Encode(copy, {4, 10}), expected);
  // Remove reports 1 when a client went and 0 when none matched.
  EXPECT_EQ(list.Remove(ip), 1);
  EXPECT_EQ(list.Remove(ip), 0);

  // A count the bytes cannot hold, or a truncated client, changes nothing.
  EXPECT_LT(Decode(copy, {4, 10}, Bytes{100, 0, 0}), 0);
  // Drops the last byte, which cuts the final client short.
  Bytes truncated(expected.begin(), expected.end() - 1);
  EXPECT_LT(Decode(copy, {4, 10}, truncated), 0);
  // Count is 1 because of the earlier Remove, which shows neither refused SET replaced the list.
  EXPECT_EQ(list.Count(), 1);

  // A client listed twice is kept once.
  Bytes twice{2};
  // Bytes 1 to 21 of expected are the IP client's record. Here it is sent twice under branch 9,
  // which uses the same record form.
  twice.insert(twice.end(), expected.begin() + 1, expected.begin() + 22);
  twice.insert(twice.end(), expected.begin() + 1, expected.begin() + 22);
  ASSERT_GE(Decode(copy, {4, 9}, twice), 0);
  EXPECT_EQ(copy.PowerEventClients().Count(), 1);
}

// A console that sets a client list again must not make the master forget what it sent a
// client that stays listed and still owes it (a restore, a cancellation); a new client starts
// with nothing sent.
TEST_F(ConfigTest, ClientListSetAgainKeepsWhatWasSentToClientsThatStay) {
  // The same scenario runs for branches 9 and 10, each on its own list in the same block.
  ConfigBlock b;
  KT_Address stays(ADDRESS_IP);
  stays.SetIpAddress(inet_addr("10.0.0.1"));
  KT_Address comes(ADDRESS_IP);
  comes.SetIpAddress(inet_addr("10.0.0.3"));
  ConfigBlock image;
  image.PowerEventClients().Add(stays, "new", 4, 5, 6);
  image.PowerEventClients().Add(comes, "pw", 1, 2, 3);
  const Bytes list = Encode(image, {4, 9});
  for (const uint8_t branch : {9, 10}) {
    SCOPED_TRACE(branch);
    KT_NetClientList& now = branch == 9 ? b.PowerEventClients() : b.ScheduledShutdownClients();
    now.Add(stays, "pw", 1, 2, 3);
    KT_NetClient& sent = now.Clients().front();
    // Sets the sending state by hand, as if the master had already dealt with this client.
    sent.lastUR = sent.lastCancel = 100;
    sent.toldShutdown = 5000;
    sent.cancelUntil = 700;
    sent.restoreOwed = true;
    ASSERT_GE(Decode(b, {4, branch}, list), 0);
    ASSERT_EQ(now.Count(), 2);
    const KT_NetClient* kept = now.FindByAddress(stays);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->shut_delay, 5);  // the record's values are the new ones
    EXPECT_EQ(kept->lastUR, 100);
    EXPECT_EQ(kept->toldShutdown, 5000);
    EXPECT_EQ(kept->cancelUntil, 700);
    EXPECT_TRUE(kept->restoreOwed);
    // A client new to the list starts with no shutdown told and no restore owed.
    const KT_NetClient* fresh = now.FindByAddress(comes);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->toldShutdown, 0);
    EXPECT_FALSE(fresh->restoreOwed);
  }
}

TEST_F(ConfigTest, PasswordAndSerialSettingsFromReceivedData) {
  ConfigBlock b;
  // Field 1 of branch 8 sets the password. Six characters are accepted, nine are refused, and so
  // is an empty text, and the stored password is kept after each refusal.
  ASSERT_GE(Decode(b, {4, 8, 1}, TextBytes("secret")), 0);
  EXPECT_EQ(b.Password().Check("secret"), 1);
  EXPECT_LT(Decode(b, {4, 8, 1}, TextBytes("ninechars")), 0);
  EXPECT_LT(Decode(b, {4, 8, 1}, Bytes{0}), 0);
  EXPECT_EQ(b.Password().Check("secret"), 1);

  // The flags tell the agent to reopen its port or connect to its adapter anew: a new device,
  // mode, adapter or community sets its flag; the baud code, the same values again, or what
  // config.dat holds (read at start, or again on request) do not.
  const struct {
    // The rows run in order against one block, so each expectation depends on the values left by
    // the rows before it. file says whether this SET arrives while config.dat is being converted.
    std::vector<uint8_t> key;
    Bytes data;
    bool serial;
    bool adapter;
    bool file = false;
  } kSets[] = {
      {{4, 1, 2}, Bytes{5}, false, false},
      {{4, 1, 3}, Bytes{2}, true, false},
      {{4, 1, 3}, Bytes{2}, false, false},
      {{4, 1, 1}, TextBytes("/dev/ttyS1"), true, false},
      {{4, 1, 1}, TextBytes("/dev/ttyS1"), false, false},
      {{4, 1}, Concat(TextBytes("/dev/ttyS1"), Bytes{3, 2}), false, false},
      {{4, 1}, Concat(TextBytes("/dev/ttyS2"), Bytes{3, 2}), true, false},
      {{4, 1, 1}, Bytes{0}, true, false},  // no device any more
      {{4, 1, 1}, TextBytes("/dev/ttyS3"), false, false, true},
      {{4, 7, 1}, TextBytes("ups-adapter"), false, true},
      {{4, 7}, Concat(TextBytes("ups-adapter"), Concat(Bytes{0}, Bytes{0})), false, false},
      {{4, 7, 3}, TextBytes("private"), false, true},
      {{4, 7, 2}, TextBytes("public"), false, false, true},
  };
  for (const auto& c : kSets) {
    // Both flags are cleared before each row so a row sees only its own effect. Conversion mode is
    // switched off again before the check.
    b.ClearSerialSettingsChanged();
    b.ClearAdapterSettingsChanged();
    b.SetFileConversion(c.file);
    ASSERT_GE(Decode(b, c.key, c.data), 0);
    b.SetFileConversion(false);
    EXPECT_EQ(b.SerialSettingsChanged(), c.serial) << testing::PrintToString(c.key) << testing::PrintToString(c.data);
    EXPECT_EQ(b.AdapterSettingsChanged(), c.adapter) << testing::PrintToString(c.key) << testing::PrintToString(c.data);
  }
  // The SETs on branch 1 stamped its time.
  EXPECT_NE(b.Branches().GetTime(1), 0);
  // Branch 1 has no field 4, so the SET is refused, and code names the branch, not the field.
  EXPECT_LT(Decode(b, {4, 1, 4}, Bytes{1}), 0);
  EXPECT_EQ(b.code, 1);  // the branch of the unknown field
}

TEST_F(ConfigTest, AdapterModeSetOfBranchOneIsNotQueued) {
  // The mode that counts is the one of the process-wide object.
  KT_SCP& scp = GetProcessScp();
  // The process-wide object is shared, so its queues are emptied first. Lines at the end restore
  // defaults and empty the system queue for later tests.
  scp.config.SetCommMode(COMM_SNMP_ADAPTER);
  scp.serial_queue.Clear();
  scp.system_queue.Clear();
  Bytes reply;
  // In adapter mode a SET of branch 1 is answered SET_OK at once, nothing is queued and the mode
  // stays as it was.
  ASSERT_GE(scp.ExecuteCommand(KT_ScpMessage(SCP_SET, {4, 1}, Bytes{0, 5, 8}), reply), 0);
  KT_ScpMessage m;
  ASSERT_EQ(DecodeScpFrame(reply.data(), reply.size(), m), 0);
  EXPECT_EQ(m.data, Bytes{SCP_SET_OK});
  EXPECT_EQ(scp.system_queue.GetCount(), 0);
  EXPECT_EQ(scp.serial_queue.GetCount(), 0);
  EXPECT_EQ(scp.GetCommMode(), COMM_SNMP_ADAPTER);
  // Any other branch is queued for the agent.
  ASSERT_GE(scp.ExecuteCommand(KT_ScpMessage(SCP_SET, {4, 5}, Bytes{0, 0, 50}), reply), 0);
  // The branch 5 SET goes onto the system queue, and the block itself keeps no event log name
  // until the agent applies it.
  EXPECT_GE(scp.system_queue.Find(4, 5), 0);
  EXPECT_FALSE(scp.config.GetEventLogFileName().has_value());
  scp.config.SetDefaults();
  scp.system_queue.Clear();
}

}  // namespace

TEST(ConfigBlockLogNames, OnlyPlainNamesOfTheDataDirectoryAreLogNames) {
  // The cases show 64 characters allowed and 65 refused. Names with path separators, a space or a
  // leading dot are refused, as are the listed reserved names. NOTIFY.DAT is refused even though
  // upper-case letters pass elsewhere, as in Events_2-1.log.
  const std::pair<std::string, bool> kCases[] = {
      {"logfile.dat", true}, {"Events_2-1.log", true},  {"", false},
      {".hidden", false},    {"/var/log/x.dat", false}, {"C:\\logs\\x", false},
      {"a b.dat", false},    {"NOTIFY.DAT", false},     {"config.dat", false},
      {"mail.conf", false},  {"error.dat", false},      {std::string(65, 'a'), false},
      {"VigilNT", false},    {"saver", false},          {"notify.dat.bad", false},
      {"bad.log", true},
  };
  for (const auto& [name, allowed] : kCases) EXPECT_EQ(IsAllowedLogFileName(name), allowed) << name;
  EXPECT_TRUE(IsAllowedLogFileName(std::string(64, 'a')));
}

// The names a SET would give the logs, by the part of the block it addresses; the block the
// SET is meant for is not touched.
TEST(ConfigBlockLogNames, ASetCarriesTheNamesOfThePartItAddresses) {
  TempDir dir;  // the error log of the undecodable SET
  // The image's config supplies the bytes each key would carry, taken from a GET.
  KT_SCP image;
  image.config.SetEventLogFileName("ev.log");
  image.config.SetBatteryLogFileName("bt.log");
  const struct {
    Bytes key;
    bool event;
    bool battery;
  } kCases[] = {
      {{4}, true, true},        {{4, 0}, true, true},      {{4, 5}, true, false},
      {{4, 5, 1}, true, false}, {{4, 5, 2}, false, false}, {{4, 6}, false, true},
      {{4, 6, 2}, false, true}, {{4, 6, 1}, false, false}, {{4, 2}, false, false},
  };
  // Each GET reply is relabelled as a SET. The whole block (key 4 or branch 0) carries both names,
  // branch 5 and its field 1 only the event name, branch 6 and its field 2 only the battery name,
  // and any other part neither.
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    Bytes frame;
    ASSERT_EQ(image.config.ConvertMessage(frame, KT_ScpMessage(SCP_GET, c.key)), 1);
    KT_ScpMessage set;
    ASSERT_EQ(DecodeScpFrame(frame.data(), frame.size(), set), 0);
    set.type = SCP_SET;
    ConfigBlock::LogNamesOfSet names;
    ASSERT_TRUE(ConfigBlock::ReadLogNamesOfSet(set, names));
    EXPECT_EQ(names.event, c.event);
    EXPECT_EQ(names.battery, c.battery);
    EXPECT_EQ(names.eventName, c.event ? std::optional<std::string>("ev.log") : std::nullopt);
    EXPECT_EQ(names.batteryName, c.battery ? std::optional<std::string>("bt.log") : std::nullopt);
  }
  ConfigBlock::LogNamesOfSet names;
  // A text whose length byte 9 runs past the one character present cannot be read, and
  // ReadLogNamesOfSet returns false.
  EXPECT_FALSE(ConfigBlock::ReadLogNamesOfSet(KT_ScpMessage(SCP_SET, {4, 5}, Bytes{9, 'x'}), names));
}
