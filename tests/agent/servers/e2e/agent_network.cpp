/*
 * Helpers for end-to-end tests that run a VigilNT agent and talk to it as a console on UDP port
 * 7010 from another loopback address. The settings helpers write the agent's configuration file,
 * including a shutdown script that appends one line per run so that shutdowns can be counted. Ask
 * and AskAll send request frames and match each reply to its request by key, skipping datagrams
 * that do not decode, until a deadline passes. EventsOf and WaitForAlarm build on Ask to read the
 * event log and the status block. The fixture's SetUp enters a private network before it creates
 * its console.
 */
#include "tests/agent/servers/e2e/agent_network.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>

#include "core/scp/scp_frame.h"
#include "tests/support/private_network.h"

std::vector<std::string> AgentSettings(const std::string& ip) { return {"bind_address = " + ip}; }

KT_Address IpAddressOf(const std::string& dotted) {
  KT_Address a(ADDRESS_IP);
  in_addr in{};
  // If inet_pton cannot parse the string, the zero-initialised in_addr is what gets stored.
  inet_pton(AF_INET, dotted.c_str(), &in);
  a.SetIpAddress(in.s_addr);
  return a;
}

void UseCountingShutdown(AgentProcess& agent, const std::string& ip) {
  const std::string script = agent.File("shutdown.sh");
  // Each run of the script appends "shutdown" to shutdowns.txt, which is what ShutdownsOf counts;
  // the reboot and saver commands are /bin/true, so nothing real is run.
  testing_support::WriteFileText(script, "#!/bin/sh\necho shutdown >>\"" + agent.File("shutdowns.txt") + "\"\n");
  ::chmod(script.c_str(), 0755);
  std::string settings = "snmp_service =\nuser_terminals = no\nreboot_command = /bin/true\nsaver_command = /bin/true\n";
  settings += "shutdown_command = " + script + "\n";
  for (const auto& line : AgentSettings(ip)) settings += line + "\n";
  testing_support::WriteFileText(agent.File("VigilNT.conf"), settings);
}

size_t ShutdownsOf(const AgentProcess& agent) {
  return Count(testing_support::ReadFileText(agent.File("shutdowns.txt")), "shutdown\n");
}

bool WaitUntilServing(AgentProcess& agent) {
  return AgentProcess::WaitFor([&] { return Count(agent.Stderr(), "NETWORK THREAD IS ALIVE") > 0; }, 30000);
}

std::optional<KT_ScpMessage> Ask(testing_support::ScpConsole& console, const std::string& ip,
                                 const std::vector<uint8_t>& request, int timeoutMs) {
  KT_ScpMessage sent;
  // The request is decoded only to learn its key.
  DecodeScpFrame(request.data(), request.size(), sent);
  if (!console.Send(ip, 7010, request)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each Receive waits at most 200 ms, so the deadline is checked at least that often.
    const auto bytes = console.Receive(200);
    if (!bytes) continue;
    const auto m = testing_support::Decode(*bytes);
    if (!m) continue;
    // A push of the status block looks like the answer to a GET [1]; anything else with the
    // request's key is the answer.
    if (m->key == sent.key) return m;
  }
  return std::nullopt;
}

std::vector<std::optional<KT_ScpMessage>> AskAll(testing_support::ScpConsole& console, const std::string& ip,
                                                 const std::vector<std::vector<uint8_t>>& requests,
                                                 int timeoutMs) {
  std::vector<std::optional<KT_ScpMessage>> answers(requests.size());
  std::vector<std::vector<uint8_t>> keys(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    KT_ScpMessage sent;
    DecodeScpFrame(requests[i].data(), requests[i].size(), sent);
    keys[i] = sent.key;
    // If any send fails, the function returns at once, and every answer is still empty.
    if (!console.Send(ip, 7010, requests[i])) return answers;
  }
  size_t missing = requests.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (missing > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto bytes = console.Receive(200);
    if (!bytes) continue;
    const auto m = testing_support::Decode(*bytes);
    if (!m) continue;
    // A reply fills the first unanswered request with the same key, so requests that share a key
    // are answered in the order the replies arrive.
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!answers[i] && keys[i] == m->key) {
        answers[i] = m;
        --missing;
        break;
      }
    }
  }
  return answers;
}

std::vector<uint8_t> SetFrameOf(KT_SCP& image, std::vector<uint8_t> key) {
  std::vector<uint8_t> frame;
  auto lock = image.Lock();
  // key[0] selects the block, so key must not be empty.
  KT_Block* block = image.GetBlock(key[0]);
  if (block == nullptr || block->ConvertMessage(frame, KT_ScpMessage(SCP_GET, key)) < 0 || frame.size() < 4) {
    return {};
  }
  // The frame the block would send as data for a GET becomes a SET carrying the image's current
  // contents. Byte 3 holds the type.
  frame[3] = SCP_SET;
  return frame;
}

size_t EventsOf(testing_support::ScpConsole& console, const std::string& ip, int event) {
  std::optional<KT_ScpMessage> log;
  // Asks up to 20 times until a DATA reply arrives.
  for (int attempt = 0; attempt < 20 && !(log && log->type == SCP_DATA); ++attempt) {
    log = Ask(console, ip, testing_support::GetFrame({BLOCK_EVENT_LOG, 1}));
  }
  EventLogBlock events;
  std::vector<uint8_t> none;
  if (!log || log->type != SCP_DATA || events.ConvertMessage(none, *log) < 0) return 0;
  size_t n = 0;
  // Only records whose data is exactly one byte equal to event are counted. For example, event 5
  // matches {5} but not {5, 0}.
  for (const LogRecord& r : events.Records()) n += r.data == std::vector<uint8_t>{static_cast<uint8_t>(event)};
  return n;
}

bool WaitForAlarm(testing_support::ScpConsole& console, const std::string& ip, int alarm, bool active,
                  int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto m = Ask(console, ip, testing_support::GetFrame({1}, 0));
    if (!m || m->type != SCP_DATA) continue;  // "Get Resend": ask again
    StatusBlock status;
    std::vector<uint8_t> none;
    // True once the alarm's state equals active, whether that means set or cleared.
    if (status.ConvertMessage(none, *m) >= 0 && (status.IsAlarmSet(alarm) == 1) == active) return true;
  }
  return false;
}

void ConsoleNetworkTest::SetUp() {
  std::string error;
  // The console is created only after the private network has been entered.
  if (!testing_support::EnterPrivateNetwork(error)) GTEST_SKIP() << "no network of our own: " << error;
  console_ = std::make_unique<testing_support::ScpConsole>("127.0.0.9");
  ASSERT_TRUE(console_->ok());
}
