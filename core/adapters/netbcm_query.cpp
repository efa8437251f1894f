// KT_NetBCM: the one-shot checks the adapter dialogs make -- identification of an adapter by
// name and the access-code check.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "core/base/ktdiag.h"
#include "core/adapters/netbcm.h"
#include "core/scp/scp.h"

namespace {

// Seconds QueryAdapter waits for each of up to three datagrams.
constexpr int kQueryWait = 3;
// The same bound also limits how many datagrams CheckAccessCode examines once a first answer has
// come.
constexpr int kQueryDatagrams = 3;
// The configuration block must reach the adapter version bytes 42 and 43.
constexpr size_t kConfigVersionBytes = 44;
// CheckAccessCode: seconds beyond the adapter time-out for the first wait, the second wait,
// and the pause before the third datagram.
constexpr int kCheckExtraWait = 15;
constexpr int kCheckSecondWait = 25;
constexpr int kCheckPause = 2;
// The shortest acknowledgement: a block with its code and command.
constexpr size_t kAckBytes = kBcmReplyOverhead + 2;
// The channel's last system errors after which a missing answer reads as -1.
constexpr int32_t kNoAnswerErrors[] = {16, 32, 48, 80, 240};

}  // namespace

int KT_NetBCM::QueryAdapter(const char* host, NetBcmAdapterIdentity& out) {
  out = NetBcmAdapterIdentity();
  // ReceiveFrom hands out a held datagram first, so one held from an earlier pause would otherwise
  // be taken as this query's answer.
  held_.clear();
  if (Initialize() <= 0) {
    ShowMessage("TCP/IP Socket not available");
    return 0;
  }
  if (OpenChannel(0) < 0) {
    ShowMessage("Couldn't open socket port");
    return 0;
  }
  const std::string name = host != nullptr ? host : "";
  KT_Address target(ADDRESS_IP);
  target.SetHostName(name.c_str());
  // A port set by SetAdapter is already in network order; only the 7010 default needs htons.
  target.SetPort(adapter_.GetPort() != 0 ? adapter_.GetPort() : htons(static_cast<uint16_t>(kNetBcmAdapterPort)));

  bool any = false;
  bool gotStatus = false;
  bool gotId = false;
  bool gotConfig = false;
  bool configShort = false;
  // The name is looked up once.
  const std::optional<Endpoint> peer = name.empty() ? std::nullopt : EndpointOf(target);
  // With no endpoint this address makes Send fail, so an empty or unresolvable name ends with the
  // "Failed to get any data" message.
  KT_Address to = SendAddress(peer);
  if (!name.empty() && Send(&to, Query(NETBCM_QUERY_IDENTIFICATION)) > 0 && peer) {
    // Each pass waits up to kQueryWait seconds, so a silent adapter costs at most three waits (9 s
    // at 1000 ms per second); the loop stops early once status, identification and configuration
    // have all come.
    for (int i = 0; i < kQueryDatagrams && !(gotStatus && gotId && gotConfig); ++i) {
      if (ReceiveFrom(*peer, static_cast<int64_t>(kQueryWait) * second_ms_) <= 0) continue;
      any = true;
      std::vector<uint8_t> data;
      // The adapter puts the status block in front of the identification block, so a leading
      // status block marks the identification datagram; any other datagram is tried as the
      // configuration reply.
      if (FirstNetBcmBlockType(reply_.data(), reply_.size()) == BCM_REPLY_STATUS) {
        if (ParseNetBcmReply(reply_.data(), reply_.size(), BCM_REPLY_STATUS, data, &counters_) != NETBCM_REPLY_COMPLETE ||
            data.empty()) {
          ShowMessage("Didn't receive a valid Status block from the Cradlenet 5");
          continue;
        }
        out.upsState = data[0];
        if (data.size() > 1) out.upsFlags = data[1];
        gotStatus = true;
        // The identification block must be whole in the same datagram as the status block; a
        // failure here keeps the status already stored.
        if (ParseNetBcmReply(reply_.data(), reply_.size(), BCM_REPLY_IDENTIFICATION, data, &counters_) !=
            NETBCM_REPLY_COMPLETE) {
          ShowMessage("Didn't receive a ID block from the Cradlenet");
          continue;
        }
        NetBcmIdentification id;
        const int stage = ParseNetBcmIdentification(data, id);
        // Stages NETBCM_ID_NO_METERS and NETBCM_ID_NO_ALARMS still leave a valid name and rating,
        // so they are accepted; earlier stages map to message numbers 2 (no data or rating), 3 (no
        // name) and 4 (short name).
        if (stage != NETBCM_ID_COMPLETE && stage < NETBCM_ID_NO_METERS) {
          const int which = stage <= NETBCM_ID_NO_RATING ? 2 : stage == NETBCM_ID_NO_NAME ? 3 : 4;
          ShowMessage("Didn't receive a valid ID block from the Cradlenet " + std::to_string(which));
          continue;
        }
        int64_t va = id.va;
        const NetBcmModelName* model = FindNetBcmModel(id.name);
        // For per-phase models the rating is multiplied by the phase count, 0 phases counting as
        // 1: a rating of 10000 VA with 3 phases gives "30000 VA".
        if (model != nullptr && model->ratingPerPhase) va *= std::max(1, id.phases);
        out.upsText = id.name + " " + std::to_string(va) + " VA";
        gotId = true;
      } else if (ParseNetBcmReply(reply_.data(), reply_.size(), BCM_REPLY_CONFIG, data, &counters_) ==
                 NETBCM_REPLY_COMPLETE) {
        // configShort suppresses the generic Config message after the loop, since a more specific
        // one was already shown.
        if (data.size() < kConfigVersionBytes) {
          ShowMessage("Didn't receive a valid Config block from the Cradlenet 2");
          configShort = true;
          continue;
        }
        char text[64];
        // The bytes are printed in hex so their BCD digits show as written: 0x03 and 0x50 give
        // "Cradlenet version 3.50".
        std::snprintf(text, sizeof text, "Cradlenet version %x.%02x", data[43], data[42]);
        out.adapterText = text;
        gotConfig = true;
      }
    }
  }
  CloseChannel();
  // any is set by any datagram from the adapter, even one that parsed to nothing.
  if (!any) {
    ShowMessage("Failed to get any data from " + name);
    out = NetBcmAdapterIdentity();
    return 0;
  }
  if (!gotStatus) ShowMessage("Didn't receive a valid Status block from the Cradlenet");
  if (!gotConfig && !configShort) ShowMessage("Didn't receive a valid Config block from the Cradlenet");
  // Without a status block the result is 0 and the UPS text is dropped, while an adapter text that
  // came is kept.
  if (!gotStatus) {
    out.upsText.clear();
    return 0;
  }
  return 1;
}

int KT_NetBCM::CheckAccessCode(const char* host) {
  int timeout;
  {
    // The lock is held only to read the time-out, never during the exchange.
    auto lock = scp_->Lock();
    timeout = static_cast<int>(scp_->config.AdapterTimeoutSeconds());
  }
  bool found = false;
  bool tooShort = false;
  held_.clear();
  if (host != nullptr && Open() == 0) {
    KT_Address target(ADDRESS_IP);
    target.SetHostName(host);
    target.SetPort(adapter_.GetPort() != 0 ? adapter_.GetPort() : htons(static_cast<uint16_t>(kNetBcmAdapterPort)));
    std::vector<uint8_t> request;
    AppendSelect(request, kNetBcmUpsIndicator);
    AppendAccess(request);
    AppendPayload(request, {BCM_CMD_CHECK_ACCESS});
    const std::optional<Endpoint> peer = EndpointOf(target);  // the name looked up once
    KT_Address to = SendAddress(peer);
    if (Send(&to, request) > 0 && peer) {
      // First wait: the adapter time-out plus 15 s (25 s for a 10 s time-out), then one more wait
      // of 25 s.
      int ready = ReceiveFrom(*peer, static_cast<int64_t>(timeout + kCheckExtraWait) * second_ms_);
      if (ready <= 0) ready = ReceiveFrom(*peer, static_cast<int64_t>(kCheckSecondWait) * second_ms_);
      // After the first datagram, later ones are read with a zero wait; before the third, a 2 s
      // pause collects the adapter's datagrams.
      for (int i = 0; ready > 0 && i < kQueryDatagrams && !found; ++i) {
        if (i == kQueryDatagrams - 1) HoldReplies(*peer, kCheckPause);
        if (i > 0 && ReceiveFrom(*peer, 0) <= 0) continue;
        std::vector<uint8_t> data;
        if (ParseNetBcmReply(reply_.data(), reply_.size(), BCM_REPLY_ACK, data, &counters_) == NETBCM_REPLY_COMPLETE &&
            !data.empty()) {
          found = true;
        } else if (reply_.size() < kAckBytes) {
          tooShort = true;
        }
      }
    }
  }
  // The error is taken before CloseChannel, so the result reflects what the exchange left.
  const int32_t lastError = systemError;
  CloseChannel();
  if (found) return 1;
  if (tooShort) return -3;
  return std::find(std::begin(kNoAnswerErrors), std::end(kNoAnswerErrors), lastError) != std::end(kNoAnswerErrors)
             ? -1
             : -2;
}
