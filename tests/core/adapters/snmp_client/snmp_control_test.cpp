// The adapter client's writes: control delays, the battery test, adapter management, the
// console request path, and the session set-up.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "core/scp/scp_frame.h"
#include "core/adapters/snmp.h"
#include "core/base/ups_identification.h"
#include "tests/core/adapters/snmp_client/client_fixture.h"

namespace {

using ControlTest = AdapterClientTest;
using testing_support::SnmpSetRecord;

// Each accepted delay write returns 1 and leaves one record at the peer, holding its OID, type and
// value in the order sent. ReadControlDelays then reports the two delays through its reference
// arguments, so the 120 and 180 written here come back as shutdown 120 and startup 180.
TEST_F(ControlTest, ControlDelaysAreWrittenWithTheWriteCommunityAndReadBack) {
  std::unique_ptr<KT_SNMP> client = Client();
  EXPECT_EQ(client->SetControlDelay(CONTROL_SHUTDOWN_DELAY, 120), 1);
  EXPECT_EQ(client->SetControlDelay(CONTROL_STARTUP_DELAY, 180), 1);
  std::vector<SnmpSetRecord> sets = peer_.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].oid, ".1.3.6.1.2.1.33.1.8.2.0");
  EXPECT_EQ(sets[0].type, "integer");
  EXPECT_EQ(sets[0].value, "120");
  EXPECT_EQ(sets[1].oid, ".1.3.6.1.2.1.33.1.8.3.0");
  int startup = 0;
  int shutdown = 0;
  EXPECT_EQ(client->ReadControlDelays(startup, shutdown), 1);
  EXPECT_EQ(shutdown, 120);
  EXPECT_EQ(startup, 180);
  // After this write the shutdown delay read back follows it, so the next read gives -1 in the
  // shutdown argument.
  EXPECT_EQ(client->SetControlDelay(CONTROL_OFF_DELAY, -1), 1);  // switches the shutdown off
  EXPECT_EQ(client->ReadControlDelays(startup, shutdown), 1);
  EXPECT_EQ(shutdown, -1);
  // A delay kind the client does not know, such as 7, is refused with -1.
  EXPECT_EQ(client->SetControlDelay(7, 10), -1);

  // The peer is told to lack the startup delay object. The read then returns 0 rather than 1 and
  // leaves -2 in startup, a value distinct from the -1 that an off delay reads as.
  peer_.SetRaw("missing", "[\"1.3.6.1.2.1.33.1.8.3.0\"]");
  EXPECT_EQ(client->ReadControlDelays(startup, shutdown), 0);
  EXPECT_EQ(startup, -2);

  // The read community cannot write (SNMPv1 answers noSuchName).
  std::unique_ptr<KT_SNMP> reader = Client(nullptr, "public", "public");
  // The same peer with "public" as both communities refuses this write, so SetControlDelay returns
  // 0 rather than the -1 of a bad argument.
  EXPECT_EQ(reader->SetControlDelay(CONTROL_SHUTDOWN_DELAY, 30), 0);
  EXPECT_EQ(peer_.Sets().size(), 3u);
}

TEST_F(ControlTest, SleepModeDelays) {
  std::unique_ptr<KT_SNMP> client = Client();
  KT_SCP& image = client->Image();
  // The values sent depend on the manufacturer. Here delays of 120 and 30 send 120 and then 180;
  // further down a Harvan unit with both delays at 0 gets 1 and 1.
  image.upsInfo.SetManufacturer(kManufacturerOwn);
  image.commandBlock.SetShutdownDelay(120);
  image.commandBlock.SetRestartDelay(30);
  EXPECT_EQ(client->StartSleepMode(), 1);
  std::vector<SnmpSetRecord> sets = peer_.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].value, "120");
  EXPECT_EQ(sets[1].value, "180");

  image.upsInfo.SetManufacturer(kManufacturerHarvan);
  image.commandBlock.SetShutdownDelay(0);
  image.commandBlock.SetRestartDelay(0);
  EXPECT_EQ(client->StartSleepMode(), 1);
  sets = peer_.Sets();
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[2].value, "1");
  EXPECT_EQ(sets[3].value, "1");

  // With the shutdown delay refused, StartSleepMode returns -1 and stops. The fifth record is that
  // failed write, and no restart delay follows because the shutdown delay is always written first.
  peer_.SetRaw("set_errors", "{\"1.3.6.1.2.1.33.1.8.2.0\": \"not-writable\"}");
  EXPECT_EQ(client->StartSleepMode(), -1);
  EXPECT_EQ(peer_.Sets().size(), 5u);  // the restart delay is not sent after a failure
}

TEST_F(ControlTest, BatteryTestStartsAndItsOutcomeIsLoggedOnce) {
  // The manual clock lets the test decide when the 8-second test duration has passed. The posted
  // BLOCK_BATTERY_LOG entry lets the test check that logging the outcome removes it from the
  // serial queue.
  testing_support::ScopedManualClock clock(1700000000);
  KT_SCP image;
  std::unique_ptr<KT_SNMP> client = Client(&image);
  peer_.SetInt("test_duration", 8);
  peer_.SetInt("spin_lock", 300);  // the whole value goes back, not its low byte
  image.serial_queue.Post(BLOCK_BATTERY_LOG, 1, 0, 0);

  // Initiation first writes back the spin lock value read from the peer, then writes the test OID.
  // It then raises the battery-test alarm in the image and remembers the test id; that id is what
  // later marks an outcome as this client's own.
  ASSERT_EQ(client->InitiateBatteryTest(), 1);
  std::vector<SnmpSetRecord> sets = peer_.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].oid, ".1.3.6.1.2.1.33.1.7.2.0");
  EXPECT_EQ(sets[0].value, "300");
  EXPECT_EQ(sets[0].result, "DONE");
  EXPECT_EQ(sets[1].oid, ".1.3.6.1.2.1.33.1.7.1.0");
  EXPECT_EQ(sets[1].type, "objectid");
  EXPECT_EQ(sets[1].value, ".1.3.6.1.2.1.33.1.7.7.4");  // quick test for the maker's own UPSes
  EXPECT_EQ(image.upsStatus.IsAlarmSet(ALARM_BATTERY_TEST), 1);
  EXPECT_EQ(client->TestId(), kQuickBatteryTestId);

  // Before the duration has passed the update returns 1. The status poll below, whose alarm table
  // is empty, must not clear alarm 17 while the remembered test is running.
  EXPECT_EQ(client->UpdateBatteryTest(), 1);  // in progress
  // A poll whose alarm table lacks the test alarm keeps alarm 17 while our test runs.
  peer_.SetInt("alarms_present", 0);
  EXPECT_EQ(client->UpdateStatus(), 1);
  EXPECT_EQ(image.upsStatus.IsAlarmSet(ALARM_BATTERY_TEST), 1);
  peer_.Remove("alarms_present");

  // With the peer's uptime and the clock both moved on, the outcome is final. The update returns
  // 0, clears the alarm, drops the queued log request and writes one record. Its duration is 8 s ×
  // 100 = 800.
  peer_.SetUptime(108);
  clock->AdvanceSeconds(8);
  EXPECT_EQ(client->UpdateBatteryTest(), 0);
  EXPECT_EQ(image.upsStatus.IsAlarmSet(ALARM_BATTERY_TEST), 0);
  EXPECT_EQ(image.serial_queue.Find(BLOCK_BATTERY_LOG, 0), -1);
  EXPECT_EQ(image.batteryLog.GetRecordCount(), 1);
  const BatteryTestResult& last = image.batteryLog.LastResult();
  EXPECT_EQ(last.description, kQuickBatteryTestId);
  EXPECT_EQ(last.value, 300);
  EXPECT_EQ(last.resultCode, BATTERY_TEST_PASSED);
  EXPECT_EQ(last.number2, 800);  // hundredths of a second
  EXPECT_EQ(image.batteryLog.GetStatusText(), "Passed Battery Test");

  // The finished test is not logged a second time.
  EXPECT_EQ(client->UpdateBatteryTest(), 0);
  // The remembered id is cleared once the record is written, so the repeated update above found no
  // test of its own and added nothing.
  EXPECT_EQ(image.batteryLog.GetRecordCount(), 1);
  EXPECT_FALSE(client->TestId());
}

TEST_F(ControlTest, RefusedOrUnreadableTestIsNotLogged) {
  KT_SCP image;
  std::unique_ptr<KT_SNMP> client = Client(&image);
  peer_.SetText("test_refuse", "inconsistent-value");
  // A refused start sets no alarm and remembers no test. The next update therefore sees a final
  // state that is not this client's own and logs nothing.
  EXPECT_EQ(client->InitiateBatteryTest(), 0);
  EXPECT_EQ(image.upsStatus.IsAlarmSet(ALARM_BATTERY_TEST), 0);
  EXPECT_EQ(client->UpdateBatteryTest(), 0);  // no tests initiated: final, but not ours
  EXPECT_EQ(image.batteryLog.GetRecordCount(), 0);

  // Without a readable spin lock nothing is sent; without a readable outcome nothing ends.
  peer_.SetRaw("missing", "[\"1.3.6.1.2.1.33.1.7.2.0\", \"1.3.6.1.2.1.33.1.7.3.0\"]");
  // Both records come from the refused start above, the spin lock write and the test OID write. An
  // unreadable spin lock adds no record, and an unreadable outcome makes the update return -1.
  EXPECT_EQ(client->InitiateBatteryTest(), -1);
  EXPECT_EQ(client->UpdateBatteryTest(), -1);
  EXPECT_EQ(peer_.Sets().size(), 2u);
}

TEST_F(ControlTest, ConsoleSeesTheOutcomeOnTheDialogScale) {
  std::unique_ptr<KT_SNMP> client = Client();
  client->Image().upsInfo.SetManufacturer(kManufacturerHarvan);
  peer_.SetInt("test_duration", 5);
  peer_.SetInt("test_outcome", 3);  // done with error
  // The return value is on the dialog's scale: 5 before any test, 4 while it runs, and 2 once the
  // error outcome is logged as BATTERY_TEST_FAILED. An outcome value the client does not know,
  // such as 9, gives -1.
  EXPECT_EQ(client->UpdateBatteryTest(), 5);  // no test yet
  ASSERT_EQ(client->InitiateBatteryTest(), 1);
  EXPECT_EQ(peer_.Sets().back().value, ".1.3.6.1.2.1.33.1.7.7.3");  // general systems test
  EXPECT_EQ(client->UpdateBatteryTest(), 4);
  peer_.SetUptime(106);
  EXPECT_EQ(client->UpdateBatteryTest(), 2);
  EXPECT_EQ(client->Image().batteryLog.LastResult().resultCode, BATTERY_TEST_FAILED);
  peer_.SetRaw("override", "{\"1.3.6.1.2.1.33.1.7.3.0\": {\"type\": \"integer\", \"value\": 9}}");
  EXPECT_EQ(client->UpdateBatteryTest(), -1);
}

TEST_F(ControlTest, AdapterManagement) {
  std::unique_ptr<KT_SNMP> client = Client();
  // ProbeAdapter returns the adapter's description text. ReadAdapterText returns nothing usable
  // while the peer's text is empty, and returns the new text after a write.
  EXPECT_EQ(client->ProbeAdapter(), "UPS 1500");
  EXPECT_FALSE(client->ReadAdapterText());  // empty sysContact
  EXPECT_EQ(client->WriteAdapterText("Ops desk, room 7"), 1);
  EXPECT_EQ(client->ReadAdapterText(), "Ops desk, room 7");
  EXPECT_EQ(client->RestartAdapterAgent(), 1);
  EXPECT_EQ(peer_.Sets().back().oid, ".1.3.6.1.2.1.2.2.1.7.1");
  EXPECT_EQ(peer_.Sets().back().value, "2");

  // The write access probe writes to the object that holds the powered-devices text. That text is
  // "File server" in the peer, as the configuration test below also reads.
  EXPECT_EQ(client->TestWriteAccess(), 1);
  EXPECT_EQ(peer_.Sets().back().oid, ".1.3.6.1.2.1.33.1.1.6.0");
  EXPECT_EQ(peer_.Sets().back().value, "File server");

  // Communities of 1 or 16 characters fail before any request.
  const int packets = peer_.PacketsReceived();
  // Community lengths are checked on the client side. A 1-character read community or a
  // 16-character write community gives -1, and the unchanged packet count shows nothing was sent.
  // A pair of read-only communities reaches the peer and is refused with 0.
  client->SetSession(peer_.host().c_str(), "p", "private", peer_.port());
  EXPECT_EQ(client->TestWriteAccess(), -1);
  client->SetSession(peer_.host().c_str(), "public", std::string(16, 'w').c_str(), peer_.port());
  EXPECT_EQ(client->TestWriteAccess(), -1);
  EXPECT_EQ(peer_.PacketsReceived(), packets);
  std::unique_ptr<KT_SNMP> reader = Client(nullptr, "public", "public");
  EXPECT_EQ(reader->TestWriteAccess(), 0);
}

// Builds the wire bytes of one SCP message, failing the running test if BuildScpFrame does not
// return 1.
std::vector<uint8_t> Frame(int type, std::vector<uint8_t> key, std::vector<uint8_t> data = {}) {
  std::vector<uint8_t> frame;
  EXPECT_EQ(BuildScpFrame(KT_ScpMessage(type, std::move(key), std::move(data)), frame), 1);
  return frame;
}

// The adapter as a console names it: an SNMP address with both communities, whose port the
// service lookup gives as the peer's.
KT_Address ConsoleHost(uint16_t port) {
  // This replaces the class-wide service port lookup. Sessions that leave the port at 0 therefore
  // resolve to the peer, until another test installs a different lookup.
  KT_SNMP::SetServicePortLookup([port](const char*) { return std::optional<uint16_t>(port); });
  KT_Address host(ADDRESS_SNMP);
  host.SetHostName("127.0.0.1");
  host.SetReadCommunity("public");
  host.SetWriteCommunity("private");
  return host;
}

// AnswerPendingRequest returns 0 when nothing is pending. A GET is answered from the client's
// image and queued, with no SNMP session left open, so each answer is collected exactly once.
TEST_F(ControlTest, ConsoleRequestsAreAnsweredFromTheImage) {
  KT_Address host = ConsoleHost(peer_.port());
  KT_SNMP client;
  KT_Address from;
  std::vector<uint8_t> reply;
  EXPECT_EQ(client.AnswerPendingRequest(from, reply), 0);

  peer_.SetRaw("alarms", "[6, 2]");
  std::vector<uint8_t> frame = Frame(SCP_GET, {BLOCK_STATUS});
  ASSERT_EQ(client.SendRequest(host, frame.data(), static_cast<int>(frame.size())), 1);
  EXPECT_FALSE(client.IsSessionOpen());
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  KT_ScpMessage answer;
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.type, SCP_DATA);
  EXPECT_EQ(answer.key, std::vector<uint8_t>{BLOCK_STATUS});
  EXPECT_EQ(from.GetType(), ADDRESS_IP);
  EXPECT_STREQ(from.StoredHostName(), "127.0.0.1");
  EXPECT_EQ(ntohs(from.GetPort()), 7010);
  EXPECT_STREQ(from.GetWriteCommunity(), "private");
  EXPECT_EQ(client.AnswerPendingRequest(from, reply), 0);

  // A meters GET with a branch byte is answered the same way, as SCP_DATA.
  frame = Frame(SCP_GET, {BLOCK_METERS, 1});
  ASSERT_EQ(client.SendRequest(host, frame.data(), static_cast<int>(frame.size())), 1);
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.type, SCP_DATA);

  // A SET of any block but 4 is not sent to the adapter, and the console hears it failed.
  frame = Frame(SCP_SET, {BLOCK_COMMAND, 1}, {1});
  // The refused SET still queues an answer, an SCP_STATUS carrying SCP_SET_FAILED, so the console
  // is not left waiting. The peer records no write.
  EXPECT_EQ(client.SendRequest(host, frame.data(), static_cast<int>(frame.size())), -1);
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.type, SCP_STATUS);
  EXPECT_EQ(answer.data, std::vector<uint8_t>{SCP_SET_FAILED});
  EXPECT_TRUE(peer_.Sets().empty());

  // Frames whose key the bytes do not hold are refused before anything is sent.
  const int packets = peer_.PacketsReceived();
  // Each malformed frame is rejected with -1 before any packet leaves. Unlike the refused SET
  // above, no answer is queued.
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0xC0, 0x00}, {0xC1, 0x00, 0x07, 0x01, 0x00, 0x01, 0x01}, {0xC0, 0x00, 0x07, 0x01, 0x00, 0x05, 0x01},
      {0xC0, 0x00, 0x07, 0x02, 0x09, 0x01}, {0xC0, 0x00, 0x06, 0x01, 0x00, 0x00}};
  for (const std::vector<uint8_t>& b : bad) {
    EXPECT_EQ(client.SendRequest(host, b.empty() ? nullptr : b.data(), static_cast<int>(b.size())), -1);
    EXPECT_EQ(client.AnswerPendingRequest(from, reply), 0);
  }
  EXPECT_EQ(peer_.PacketsReceived(), packets);
}

TEST_F(ControlTest, ConfigurationTextsAndDelayedOff) {
  KT_Address host = ConsoleHost(peer_.port());
  KT_SNMP client;
  KT_Address from;
  std::vector<uint8_t> reply;

  // The GET of branch 4 refreshes the image from the adapter before answering, so the location and
  // powered-devices texts are already in client.Image().
  std::vector<uint8_t> frame = Frame(SCP_GET, {BLOCK_CONFIG, 4});
  ASSERT_EQ(client.SendRequest(host, frame.data(), static_cast<int>(frame.size())), 1);
  EXPECT_EQ(client.Image().config.GetLocation(), "Test bench");
  EXPECT_EQ(client.Image().config.GetPoweredDevices(), "File server");
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  KT_ScpMessage answer;
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.type, SCP_DATA);

  // A console's SET of branch 4 writes both texts to the adapter.
  KT_SCP console;
  // A console-side KT_SCP produces a data frame for branch 4. Overwriting byte 3 with SCP_SET
  // turns that same frame into a SET carrying the console's texts.
  console.config.SetPoweredDevices("Rack 4");
  console.config.SetLocation("Lab 2");
  console.config.Branches().Touch(4);
  ASSERT_EQ(console.ExecuteCommand(KT_ScpMessage(SCP_GET, {BLOCK_CONFIG, 4}), reply), 1);
  reply[3] = SCP_SET;
  ASSERT_EQ(client.SendRequest(host, reply.data(), static_cast<int>(reply.size())), 1);
  std::vector<SnmpSetRecord> sets = peer_.Sets();
  // The location is written first, then the powered-devices text, each to its own object.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].oid, ".1.3.6.1.2.1.1.6.0");
  EXPECT_EQ(sets[0].value, "Lab 2");
  EXPECT_EQ(sets[1].oid, ".1.3.6.1.2.1.33.1.1.6.0");
  EXPECT_EQ(sets[1].value, "Rack 4");
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.data, std::vector<uint8_t>{SCP_SET_OK});

  // Only a text a SET changes goes to the adapter: the same SET again, and the whole block as
  // a GET gave it, write nothing; a new location alone writes the location alone.
  std::vector<uint8_t> same = reply;
  // The client compares each text with the image, so repeating the SET and echoing a whole-block
  // GET as a SET both answer SCP_SET_OK without writing; the record count stays at 2.
  ASSERT_EQ(console.ExecuteCommand(KT_ScpMessage(SCP_GET, {BLOCK_CONFIG, 4}), same), 1);
  same[3] = SCP_SET;
  ASSERT_EQ(client.SendRequest(host, same.data(), static_cast<int>(same.size())), 1);
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  frame = Frame(SCP_GET, {BLOCK_CONFIG});
  ASSERT_EQ(client.SendRequest(host, frame.data(), static_cast<int>(frame.size())), 1);
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  ASSERT_EQ(answer.type, SCP_DATA);
  reply[3] = SCP_SET;
  ASSERT_EQ(client.SendRequest(host, reply.data(), static_cast<int>(reply.size())), 1);
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);
  ASSERT_GE(DecodeScpFrame(reply.data(), reply.size(), answer), 0);
  EXPECT_EQ(answer.data, std::vector<uint8_t>{SCP_SET_OK});
  EXPECT_EQ(peer_.Sets().size(), 2u);
  console.config.SetLocation("Lab 3");
  ASSERT_EQ(console.ExecuteCommand(KT_ScpMessage(SCP_GET, {BLOCK_CONFIG, 4}), same), 1);
  same[3] = SCP_SET;
  ASSERT_EQ(client.SendRequest(host, same.data(), static_cast<int>(same.size())), 1);
  sets = peer_.Sets();
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[2].oid, ".1.3.6.1.2.1.1.6.0");
  EXPECT_EQ(sets[2].value, "Lab 3");
  ASSERT_EQ(client.AnswerPendingRequest(from, reply), 1);

  // Off after the operating system's shutdown time, or at once.
  std::unique_ptr<KT_SNMP> agent = Client();
  // DelayedOff with 0xFF writes the configured operating-system shutdown time (90 here), while 0
  // writes 0. A refused write returns 0.
  agent->Image().config.SetOsShutdownTime(90);
  EXPECT_EQ(agent->DelayedOff(0xFF), 1);
  EXPECT_EQ(peer_.Sets().back().value, "90");
  EXPECT_EQ(agent->DelayedOff(0), 1);
  EXPECT_EQ(peer_.Sets().back().value, "0");
  peer_.SetRaw("set_errors", "{\"1.3.6.1.2.1.33.1.8.2.0\": \"not-writable\"}");
  EXPECT_EQ(agent->DelayedOff(0), 0);  // a refused SET is not a success
}

TEST_F(ControlTest, SessionSetUp) {
  KT_SNMP client;
  // Port 0: the services database's kt-snmp, else 161.
  KT_SNMP::SetServicePortLookup([](const char* name) {
    // DefaultPort asks the lookup for "kt-snmp" and falls back to 161 when the lookup gives
    // nothing.
    return std::string(name) == "kt-snmp" ? std::optional<uint16_t>(16161) : std::nullopt;
  });
  EXPECT_EQ(KT_SNMP::DefaultPort(), 16161);
  KT_SNMP::SetServicePortLookup([](const char*) { return std::optional<uint16_t>(); });
  EXPECT_EQ(KT_SNMP::DefaultPort(), 161);

  // Opening a session to the broadcast address succeeds with 0 and turns broadcast on. A null or
  // empty host cannot be opened and gives -1.
  client.SetSession("255.255.255.255", "public", "private", 162);
  ASSERT_EQ(client.OpenSession(), 0);
  EXPECT_EQ(client.BroadcastEnabled(), 1);
  client.SetSession(nullptr, "public", "private", 0);
  EXPECT_FALSE(client.IsSessionOpen());
  EXPECT_EQ(client.OpenSession(), -1);
  client.SetSession("", "public", "private", 0);
  EXPECT_EQ(client.OpenSession(), -1);

  // Identifiers that do not parse never reach the wire.
  std::unique_ptr<KT_SNMP> open = Client();
  // Requests with an OID or value that does not parse return -1 without sending anything. That
  // covers a null OID, a negative component, the unknown type letter 'q' and integer text with
  // trailing characters. A valid GET returns 1 with an octet-string value.
  KT_SnmpValue value;
  EXPECT_EQ(open->Get(nullptr, value), -1);
  EXPECT_EQ(open->Get("33.1.6.2.1.2.-1", value), -1);
  EXPECT_EQ(open->Set("33.1.8.2.0", value, 'q', "1"), -1);
  EXPECT_EQ(open->Set("33.1.8.2.0", value, 'i', "12x"), -1);
  EXPECT_TRUE(peer_.Sets().empty());
  EXPECT_EQ(open->Get("33.1.1.1.0", value), 1);
  EXPECT_EQ(value.GetType(), ASN_OCTET_STR);
}

}  // namespace
