// Every block and branch a console may ask for, read and then written back with the very value
// the read gave, on every kind of agent at once: Smart-UPS, BCM, Varnis II and contact-closure
// UPSes on simulated serial ports, the SNMP and network BCM adapters, an idle agent and a
// network client, each on a loopback address of the test's own network. No request may be
// left for ever without an answer, what the agent reads from its UPS is never taken from a
// console, no alarm is raised by it, the queue of work stays open for the next change, and a
// mains failure after it all is seen within a pass or two.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/engine/daemon.h"
#include "core/scp/scp.h"
#include "platform/record_file.h"
#include "tests/agent/e2e/agent_process.h"
#include "tests/support/private_network.h"
#include "tests/support/scp_console.h"
#include "tests/support/simulated_ups.h"
#include "tests/support/snmp_peer.h"
#include "tools/netbcm_adapter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::SimulatedUps;

constexpr const char* kAccessCode = "Zq9x2p";

// One kind of agent under test.
struct Kind {
  std::string name;
  std::vector<std::string> args;
  std::string ready;                 // the trace line that says it watches (or waits)
  std::function<bool()> mainsFail;   // empty: no UPS to fail
  std::function<bool()> mainsBack;
  std::unique_ptr<AgentProcess> agent;
  std::string address;
};

// What one key got.
struct Answer {
  Bytes key;
  int code = -1;  // a reply code, or SCP_GET_OK for data
  Bytes data;
};

// Every key a console may address: each block whole and each of its branches.
std::vector<Bytes> AllKeys() {
  KT_SCP image;
  std::vector<Bytes> keys;
  for (int id = 1; id < 256; ++id) {
    KT_Block* block = image.GetBlock(id);
    if (block == nullptr) continue;
    keys.push_back({static_cast<uint8_t>(id)});
    for (const auto& e : block->Branches().Entries()) {
      if (e.branch != 0) keys.push_back({static_cast<uint8_t>(id), static_cast<uint8_t>(e.branch)});
    }
  }
  return keys;
}

std::string KeyText(const Bytes& key) {
  std::string s = "[";
  for (size_t i = 0; i < key.size(); ++i) s += (i ? "," : "") + std::to_string(key[i]);
  return s + "]";
}

// The answer a frame got: a reply code, or SCP_GET_OK with the data.
void Take(const std::vector<uint8_t>& bytes, std::map<Bytes, Answer>& answers) {
  const auto m = testing_support::Decode(bytes);
  if (!m) return;
  Answer a;
  a.key = m->key;
  if (m->type == SCP_DATA) {
    a.code = SCP_GET_OK;
    a.data = m->data;
  } else if (m->type == SCP_STATUS && !m->data.empty()) {
    a.code = m->data[0];
  } else {
    return;
  }
  answers[a.key] = a;
}

// Sends every frame (key and frame) at once, as one turn of the agent's network thread serves
// many, and collects the answers by key (the console never registers, so nothing else comes).
// A frame not answered yet, or answered "Get Resend" (a read asked of a worker comes within a
// pass or two), is sent again a little later until the bound runs out; what is still "Get
// Resend" then stays so.
std::vector<Answer> Exchange(testing_support::ScpConsole& console, const std::string& address,
                             const std::vector<std::pair<Bytes, Bytes>>& frames) {
  std::map<Bytes, Answer> answers;
  std::vector<std::pair<Bytes, Bytes>> pending = frames;
  // A bound that leaves a loaded machine room.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pending.empty() && std::chrono::steady_clock::now() < end) {
    for (const auto& [key, frame] : pending) {
      answers.erase(key);
      console.Send(address, 7010, frame);
    }
    const auto turn = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto answered = [&] {
      for (const auto& f : pending) {
        if (!answers.count(f.first)) return false;
      }
      return true;
    };
    while (!answered() && std::chrono::steady_clock::now() < turn) {
      if (const auto bytes = console.Receive(500)) Take(*bytes, answers);
    }
    std::vector<std::pair<Bytes, Bytes>> again;
    for (const auto& f : pending) {
      const auto a = answers.find(f.first);
      if (a == answers.end() || a->second.code == SCP_GET_RESEND) again.push_back(f);
    }
    pending = std::move(again);
    if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::vector<Answer> out;
  for (const auto& [key, frame] : frames) {
    const auto a = answers.find(key);
    if (a != answers.end()) {
      out.push_back(a->second);
    } else {
      Answer none;
      none.key = key;
      out.push_back(none);
    }
  }
  return out;
}

// Writes back what a read gave. Left out: the commands (block 27), which act rather than
// keep a value, and the serial and adapter settings (block 4 branches 1 and 7), whose SET sets
// the link to the UPS up anew.
bool WrittenBack(const Bytes& key) {
  if (key[0] == BLOCK_COMMAND) return false;
  return !(key[0] == BLOCK_CONFIG && key.size() > 1 && (key[1] == 1 || key[1] == 7));
}

bool FromUpsOnly(int id) {
  return id == BLOCK_STATUS || id == BLOCK_UPS_INFO || id == BLOCK_METERS || id == BLOCK_ALARM_QUEUE ||
         id == BLOCK_WAVEFORM;
}

const std::string kSoftwareError = std::string(GetAlarmText(ALARM_SOFTWARE_ERROR)) + " set at";
const std::string kOnBattery = std::string(GetAlarmText(ALARM_ON_BATTERY)) + " set at";
const std::string kLowBattery = std::string(GetAlarmText(ALARM_LOW_BATTERY)) + " set at";

TEST(AgentRequestSweep, EveryRequestOnEveryKindOfAgentIsAnsweredAndLeavesTheAgentWatching) {
  std::string error;
  testing_support::EnterPrivateNetwork(error);
  SimulatedUps apc("apc"), bcm("bcm"), varnis("varnis"), contact("contact");
  ASSERT_TRUE(apc.ok() && bcm.ok() && varnis.ok() && contact.ok());
  testing_support::SnmpAdapterPeer snmp;
  snmp.SetUptime(100);
  ASSERT_TRUE(snmp.Start()) << snmp.error();
  netbcmsim::AdapterOptions options;
  options.port = 0;
  netbcmsim::NetBcmAdapter netbcm(options);
  ASSERT_EQ(netbcm.Start(&error), 0) << error;
  ASSERT_TRUE(netbcm.Do(std::string("set access ") + kAccessCode));
  const std::string netbcmName = "127.0.0.1:" + std::to_string(netbcm.port());

  auto serial = [](SimulatedUps& ups) {
    return std::make_pair([&ups] { return ups.Do("mains fail"); }, [&ups] { return ups.Do("mains ok"); });
  };
  std::vector<Kind> kinds;
  for (auto [name, ups] : {std::pair<const char*, SimulatedUps*>{"apc", &apc}, {"bcm", &bcm}, {"varnis", &varnis},
                           {"contact", &contact}}) {
    auto [fail, back] = serial(*ups);
    kinds.push_back({name, {"-d", ups->device()}, "Inside SERIAL thread", fail, back, nullptr, ""});
  }
  kinds.push_back({"snmp",
                   {"-x", "8", "-c", snmp.peerName(), "-g", "public", "-s", "private"},
                   "SNMP THREAD updating status",
                   [&] { snmp.SetBool("on_battery", true); return true; },
                   [&] { snmp.SetBool("on_battery", false); return true; },
                   nullptr,
                   ""});
  kinds.push_back({"netbcm",
                   {"-x", "9", "-c", netbcmName, "-s", kAccessCode},
                   "NetBCMThread updating status",
                   [&] { return netbcm.Do("mains fail"); },
                   [&] { return netbcm.Do("mains ok"); },
                   nullptr,
                   ""});
  kinds.push_back({"idle", {"-x", "5"}, "NETWORK THREAD IS ALIVE", nullptr, nullptr, nullptr, ""});
  kinds.push_back({"client", {"-x", "6"}, "NETWORK THREAD IS ALIVE", nullptr, nullptr, nullptr, ""});

  for (size_t i = 0; i < kinds.size(); ++i) {
    Kind& k = kinds[i];
    k.address = "127.0.0." + std::to_string(i + 2);
    k.agent = std::make_unique<AgentProcess>(std::vector<std::string>{"bind_address = " + k.address});
    if (k.name == "snmp") {
      ASSERT_TRUE(k.agent->InstallShippedMib());
    }
    std::vector<std::string> args{"-b"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ASSERT_TRUE(k.agent->Start(args)) << k.name;
  }
  for (Kind& k : kinds) {
    ASSERT_TRUE(AgentProcess::WaitFor([&] { return Contains(k.agent->Stderr(), k.ready); }, 120000))
        << k.name << "\n" << k.agent->TraceDump();
    if (k.mainsFail) {
      // Identified: the UPS information is there to be read.
      ASSERT_TRUE(AgentProcess::WaitFor(
          [&] { return platform::RecordFile::Exists(k.agent->File(kNotifyFileName)); }, 60000))
          << k.name << "\n" << k.agent->TraceDump();
    }
  }

  // All agents at once, each by a console of its own.
  std::map<std::string, std::vector<Answer>> reads, writes;
  {
    std::vector<std::thread> sweeps;
    for (Kind& k : kinds) {
      reads[k.name];
      writes[k.name];
    }
    for (Kind& k : kinds) {
      sweeps.emplace_back([&k, &r = reads[k.name], &w = writes[k.name]] {
        testing_support::ScpConsole console("127.0.0.1");
        if (!console.ok()) return;
        std::vector<std::pair<Bytes, Bytes>> gets;
        for (const Bytes& key : AllKeys()) gets.emplace_back(key, testing_support::GetFrame(key));
        r = Exchange(console, k.address, gets);
        std::vector<std::pair<Bytes, Bytes>> sets;
        for (const Answer& a : r) {
          if (a.code == SCP_GET_OK && WrittenBack(a.key)) {
            sets.emplace_back(a.key, testing_support::SetFrame(a.key, a.data));
          }
        }
        w = Exchange(console, k.address, sets);
        // On battery and low battery, as a console of its choosing might say.
        const Bytes forged[][2] = {{{1}, {2, 2, 1, 2, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}},
                                   {{1, 1}, {2, 2, 1, 2}}};
        for (const auto& f : forged) {
          const auto a = Exchange(console, k.address, {{f[0], testing_support::SetFrame(f[0], f[1])}});
          w.insert(w.end(), a.begin(), a.end());
        }
      });
    }
    for (std::thread& t : sweeps) t.join();
  }

  for (Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(reads[k.name].empty());
    for (const Answer& a : reads[k.name]) {
      EXPECT_TRUE(a.code == SCP_GET_OK || a.code == SCP_NOT_AVAILABLE)
          << "GET " << KeyText(a.key) << " answered " << a.code;
    }
    for (const Answer& a : writes[k.name]) {
      if (FromUpsOnly(a.key[0])) {
        EXPECT_EQ(a.code, SCP_NOT_AVAILABLE) << "SET " << KeyText(a.key);
      } else {
        EXPECT_TRUE(a.code == SCP_SET_OK || a.code == SCP_SET_FAILED || a.code == SCP_NOT_AVAILABLE)
            << "SET " << KeyText(a.key) << " answered " << a.code;
      }
    }
  }

  // Values outside what a console's dialog offers, "unset" marks included, are refused on every
  // kind of agent: the adapter timing of all ones (which would stop the polling) and UPS options
  // of all ones (which no UPS takes). The mains failure below is still seen.
  {
    testing_support::ScpConsole console("127.0.0.1");
    ASSERT_TRUE(console.ok());
    for (Kind& k : kinds) {
      SCOPED_TRACE(k.name);
      for (const Bytes& key : {Bytes{BLOCK_CONFIG, 12}, Bytes{BLOCK_CONFIG, 3}}) {
        const Bytes ones(key[1] == 12 ? 8 : 2, 0xFF);
        const auto set = Exchange(console, k.address, {{key, testing_support::SetFrame(key, ones)}});
        ASSERT_EQ(set.size(), 1u);
        EXPECT_TRUE(set[0].code == SCP_SET_FAILED || (key[1] == 3 && set[0].code == SCP_NOT_AVAILABLE))
            << "SET " << KeyText(key) << " answered " << set[0].code;
      }
    }
  }

  // A pass or two later: no alarm came of it, and the UPS is still watched.
  std::vector<size_t> marks;
  for (Kind& k : kinds) {
    marks.push_back(k.agent->Stderr().size());
    if (k.mainsFail) {
      ASSERT_TRUE(k.mainsFail()) << k.name;
    }
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    Kind& k = kinds[i];
    SCOPED_TRACE(k.name);
    if (k.mainsFail) {
      EXPECT_TRUE(AgentProcess::WaitFor(
          [&] { return k.agent->Stderr().find(kOnBattery, marks[i]) != std::string::npos; }, 30000))
          << k.agent->TraceDump();
    }
    const std::string before = k.agent->Stderr().substr(0, marks[i]);
    EXPECT_FALSE(Contains(before, kOnBattery)) << k.agent->TraceDump();
    EXPECT_FALSE(Contains(k.agent->Stderr(), kLowBattery)) << k.agent->TraceDump();
    EXPECT_FALSE(Contains(k.agent->Stderr(), kSoftwareError)) << k.agent->TraceDump();
  }
  for (Kind& k : kinds) {
    if (k.mainsBack) {
      EXPECT_TRUE(k.mainsBack()) << k.name;
    }
  }

  // The queues are not full of work nobody does: the whole configuration can still be set.
  testing_support::ScpConsole console("127.0.0.1");
  ASSERT_TRUE(console.ok());
  for (Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes key{BLOCK_CONFIG};
    const auto read = Exchange(console, k.address, {{key, testing_support::GetFrame(key)}});
    ASSERT_EQ(read.at(0).code, SCP_GET_OK);
    const auto set = Exchange(console, k.address, {{key, testing_support::SetFrame(key, read.at(0).data)}});
    EXPECT_EQ(set.at(0).code, SCP_SET_OK);
  }

  for (Kind& k : kinds) k.agent->Signal(SIGTERM);
  for (Kind& k : kinds) EXPECT_EQ(k.agent->Wait(60000), 0) << k.name << "\n" << k.agent->TraceDump();
}

}  // namespace
