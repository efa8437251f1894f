// Figures for what a master agent sends its client agents: the datagrams a minute with 64
// clients while it repeats a command (an outage, a pending scheduled shutdown, both, the first
// minute after a start with the UPS on line), and how many times a client with a short lead is
// told before the master starts its own scheduled shutdown. The server's turns run on a clock
// of the bench's own (1 and 2 s apart in turn, as the network thread's); its sends are counted,
// never put on a network.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/servers/network_server.h"
#include "core/base/error_status.h"
#include "core/scp/scp.h"
#include "platform/clock.h"

namespace {

constexpr int kClients = 64;

// The kernel's socket calls, but sends are counted instead of made and no wait ever waits.
class CountingOps : public SocketOps {
 public:
  ssize_t SendTo(int, const void*, size_t length, int, const sockaddr*, socklen_t) override {
    ++sent;
    return static_cast<ssize_t>(length);
  }
  int WaitReadable(int, int) override { return 0; }
  long sent = 0;
};

enum Scenario : int64_t {
  ON_BATTERY,        // power-event clients told of an outage
  SCHEDULE_PENDING,  // schedule clients told of a shutdown within their lead
  BOTH,              // clients of both lists, an outage and a pending shutdown
  START_ON_LINE,     // clients of both lists, the first minute after the master started
  SHORT_LEAD,        // schedule clients with no lead: told before the master's own start
};

KT_Address ClientAddress(int i) {
  KT_Address a(ADDRESS_IP);
  a.SetIpAddress(htonl(0x7F000100u + static_cast<uint32_t>(i + 1)));  // 127.0.1.x
  return a;
}

struct Master {
  platform::ManualClock clock{1800000000};
  CountingOps ops;
  KT_SCP scp;
  std::unique_ptr<KT_NetworkServer> server;
  std::string errors;
  bool odd = false;

  Master() {
    platform::SetClock(&clock);
    // The error records of the channels (no IPX here) go to a folder of the bench's own.
    char folder[] = "/tmp/bench_master_commands.XXXXXX";
    if (mkdtemp(folder) != nullptr) errors = folder;
    SetErrorLogFolder(errors);
  }
  ~Master() {
    server.reset();
    platform::SetClock(nullptr);
    SetErrorLogFolder("");
    std::error_code ignored;
    if (!errors.empty()) std::filesystem::remove_all(errors, ignored);
  }
  void Open() {
    server = std::make_unique<KT_NetworkServer>(scp);
    server->Udp().SetSocketOps(&ops);
    server->Open(0);
  }
  void Turn() {
    clock.AdvanceSeconds(odd ? 2 : 1);
    odd = !odd;
    server->Turn(0);
  }
  // Turns for `seconds` of the clock; the datagrams sent meanwhile.
  long Run(int64_t seconds) {
    const long before = ops.sent;
    const int64_t end = clock.Now() + seconds;
    while (clock.Now() < end) Turn();
    return ops.sent - before;
  }
  void Schedule(int64_t ahead) {
    auto lock = scp.Lock();
    schedule_struct e;
    e.startTime = static_cast<uint32_t>(clock.Now() + ahead);
    e.restartValue = 600;
    scp.schedShutdown.SetEntries(1, &e);
  }
};

void BM_MasterDatagrams(benchmark::State& state) {
  const auto scenario = static_cast<Scenario>(state.range(0));
  double figure = 0;
  for (auto _ : state) {
    Master m;
    const bool power = scenario == ON_BATTERY || scenario == BOTH || scenario == START_ON_LINE;
    const bool schedule = scenario != ON_BATTERY;
    {
      auto lock = m.scp.Lock();
      m.scp.config.SetCommMode(COMM_SERIAL_NORMAL);
      m.scp.config.SetOsShutdownTime(120);
      for (int i = 0; i < kClients; ++i) {
        // Warning 2 minutes, shutdown after 2 minutes, 3 minutes of lead: 5 minutes in all.
        const uint8_t lead = scenario == SHORT_LEAD ? 0 : 3;
        const uint8_t warn = scenario == SHORT_LEAD ? 0 : 2;
        if (power) m.scp.config.PowerEventClients().Add(ClientAddress(i), "pw", warn, 2, lead);
        if (schedule) m.scp.config.ScheduledShutdownClients().Add(ClientAddress(i), "pw", warn, 2, lead);
      }
      if (scenario == ON_BATTERY || scenario == BOTH) m.scp.upsStatus.SetAlarm(ALARM_ON_BATTERY);
    }
    if (scenario == START_ON_LINE) {
      m.Open();
      m.clock.AdvanceSeconds(1);
      {
        auto lock = m.scp.Lock();
        m.scp.upsStatus.Branches().Touch(1);  // a status read: the UPS is on line
      }
      figure = static_cast<double>(m.Run(60));
      continue;
    }
    if (scenario == SHORT_LEAD) {
      m.Open();
      m.Run(4);  // the start is over
      m.Schedule(600);
      // Until the master starts its own shutdown (its system shutdown time ahead).
      figure = static_cast<double>(m.Run(600 - 120 - 4)) / kClients;
      continue;
    }
    if (schedule) m.Schedule(270);  // within the lead of 300 s
    m.Open();
    m.Run(20);  // the first commands and the start are over
    figure = static_cast<double>(m.Run(60));
  }
  state.counters[scenario == SHORT_LEAD ? "sends_per_client_before_own_start" : "datagrams_per_minute"] = figure;
}

BENCHMARK(BM_MasterDatagrams)
    ->ArgName("scenario")
    ->Arg(ON_BATTERY)
    ->Arg(SCHEDULE_PENDING)
    ->Arg(BOTH)
    ->Arg(START_ON_LINE)
    ->Arg(SHORT_LEAD)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
