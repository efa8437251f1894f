/*
 * Helpers shared by the adapter worker threads keep the agent's view of a network adapter link. An
 * answer stamps the time the adapter was heard and clears the link problem. A silent adapter sets
 * the lost-communication alarm and resets the meters, and a host that cannot be used turns the
 * agent idle with a message box. Retry and status-read timing use the configured adapter polling
 * seconds, read under the SCP lock.
 */
#include <algorithm>

#include "agent/engine/agent.h"
#include "agent/engine/os_services.h"
#include "agent/workers/ups_worker.h"
#include "agent/workers/worker_threads.h"
#include "core/adapters/adapter_name.h"
#include "core/base/ktdiag.h"
#include "core/scp/scp.h"
#include "platform/clock.h"

void AdapterAnswered(KT_Agent& agent) {
  agent.adapterHeard.store(platform::Now());
  agent.NoteLinkProblem(std::string());
}

// Only status requests count. A failed status read while communication is already marked lost also
// resets the meters.
void AdapterServed(KT_Agent& agent, int type, int outcome) {
  if (type != BLOCK_STATUS) return;
  if (outcome == REQUEST_DONE) {
    AdapterAnswered(agent);
    return;
  }
  KT_SCP& scp = agent.Scp();
  auto lock = scp.Lock();
  if (outcome == REQUEST_FAILED && scp.upsStatus.IsAlarmSet(ALARM_LOST_UPS_COMM) == 1) scp.meters.Reset();
}

// Always returns ADAPTER_LINK_ENDED, so the calling thread stops trying this adapter.
AdapterLink AdapterThreadGiveUp(KT_Agent& agent, const char* thread, const char* why) {
  Diag() << thread << " cannot run: " << why << kendl;
  agent.GoIdleAdapterUnreachable();
  agent.NoteLinkProblem(why);
  agent.Services().PopupMessage(why, kAgentMessageCaption, kMessageBoxAgentStyle);
  return ADAPTER_LINK_ENDED;
}

AdapterLink AdapterSilent(KT_Agent& agent, const char* thread, const std::string& adapter) {
  KT_SCP& scp = agent.Scp();
  uint32_t interval;
  {
    auto lock = scp.Lock();
    scp.upsStatus.SetAlarm(ALARM_LOST_UPS_COMM);
    scp.meters.Reset();
    interval = std::max<uint32_t>(1, scp.config.AdapterPollingSeconds());
  }
  Diag() << thread << ": the network adapter " << adapter << " does not answer; asked again in " << interval
         << " s\n";
  agent.TellAdapterSilent(adapter);
  return ADAPTER_LINK_SILENT;
}

bool AdapterRetryDue(KT_Agent& agent, int64_t lastTry) {
  uint32_t interval;
  {
    KT_SCP& scp = agent.Scp();
    auto lock = scp.Lock();
    // A polling setting of 0 still spaces retries one second apart.
    interval = std::max<uint32_t>(1, scp.config.AdapterPollingSeconds());
  }
  const int64_t now = platform::Now();
  // A clock that went back counts as due. For example, with an interval of 10 and lastTry 100, a
  // retry is due from 110.
  return now < lastTry || now - lastTry >= static_cast<int64_t>(interval);
}

bool StatusReadDue(KT_Agent& agent, int64_t lastRead) {
  uint32_t interval;
  {
    KT_SCP& scp = agent.Scp();
    auto lock = scp.Lock();
    interval = scp.config.AdapterPollingSeconds();
  }
  const int64_t now = platform::Now();
  // A lastRead of 0 means never read. The test is strict: with an interval of 5 and lastRead 100,
  // a read is due from 106.
  return lastRead == 0 || now < lastRead || now - lastRead > static_cast<int64_t>(interval);
}

AdapterLink CheckAdapterHostFor(KT_Agent& agent, const char* thread, const std::string& adapter,
                                const char* incorrect) {
  // A name service that does not answer is retried later. A malformed or unknown host ends the
  // thread.
  switch (CheckAdapterHost(SplitAdapterName(adapter).host)) {
    case ADAPTER_HOST_USABLE:
      return ADAPTER_LINK_UP;
    case ADAPTER_HOST_NO_ANSWER:
      Diag() << thread << ": the name service does not answer for " << adapter << kendl;
      return AdapterSilent(agent, thread, adapter);
    case ADAPTER_HOST_MALFORMED:
    case ADAPTER_HOST_UNKNOWN:
      break;
  }
  Diag() << thread << ": " << adapter << " names no host\n";
  return AdapterThreadGiveUp(agent, thread, incorrect);
}
