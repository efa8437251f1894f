/*
 * Finds hosts on the local networks by broadcasting requests and gathering the datagrams that come
 * back. SendDiscoveryRequest builds one SCP GET frame and sends it over UDP to each listed subnet,
 * optionally followed by the adapter query and the IPX service queries. CollectReplies is called
 * after it on the same object. It reads UDP and IPX answers until they stop or the overall
 * deadline passes, adds each sender's name to the host list and hands its address to a callback.
 * The subnet list, its cursor and the failed-subnet list are shared with other threads under one
 * recursive mutex; the host list and its cursor are not locked.
 */
#include "core/discovery/discover.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "core/base/ktdiag.h"
#include "core/scp/scp_frame.h"
#include "platform/name_resolver.h"

namespace {

// The 6 data bytes that stand for a network adapter in an answer to the discovery request.
constexpr uint8_t kAdapterAnswerData[] = {0x05, 0x04, 0x00, 0x50, 0x10, 0x24};
constexpr uint8_t kIpxBroadcastNode[kIpxNodeLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

int ParseSapResponse(const uint8_t* data, size_t length, std::vector<KT_SapEntry>& entries) {
  entries.clear();
  if (data == nullptr || length < 2) return 0;
  const uint16_t type = static_cast<uint16_t>(GetBe16(data));
  if (type != kSapGeneralResponse && type != kSapNearestResponse) return 0;
  // A 64-byte slot count taken over the whole datagram, including the 2-byte type. For example, a
  // 130-byte datagram gives 2 slots at offsets 2 and 66, and both are complete because 66 + 64 =
  // 130.
  const size_t count = length / kSapEntryLength;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 2 + kSapEntryLength * i;
    // An entry's fields end 62 bytes after its start; the hop count is read when present.
    if (at + 62 > length) break;
    const uint8_t* e = data + at;
    KT_SapEntry entry;
    // Server type and hop count are converted from big-endian. Network, node and socket are copied
    // raw, so they stay in network byte order.
    entry.serverType = static_cast<uint16_t>(GetBe16(e));
    const char* name = reinterpret_cast<const char*>(e + 2);
    // The name stops at its first zero byte or after 48 bytes, whichever comes first, so an
    // unterminated name never runs into the network field.
    entry.name.assign(name, ::strnlen(name, kSapNameLength));
    std::memcpy(&entry.network, e + 50, 4);
    std::memcpy(entry.node, e + 54, kIpxNodeLength);
    std::memcpy(&entry.socket, e + 60, 2);
    // Hops stays 0 when a final entry ends after the socket field.
    if (at + 64 <= length) entry.hops = static_cast<uint16_t>(GetBe16(e + 62));
    entries.push_back(std::move(entry));
  }
  return type;
}

void SapEntryAddress(const KT_SapEntry& entry, KT_Address& address) {
  address.Clear();
  address.SetType(ADDRESS_IPX);
  address.SetHostName(entry.name.c_str());
  address.SetIpAddress(entry.network);
  address.SetNode(entry.node);
  address.SetPort(entry.socket);
}

int TranslateAdapterReply(const uint8_t* buffer, size_t length, KT_ScpMessage& message) {
  // Only the first byte is checked; the rest of the reply is ignored and the answer data is always
  // the same fixed bytes.
  if (buffer == nullptr || length == 0 || buffer[0] != kAdapterQueryMarker) return 0;
  message.Clear();
  message.type = SCP_DATA;
  message.extraCode = 0;
  message.key = {2, 1, 0};
  message.data.assign(std::begin(kAdapterAnswerData), std::end(kAdapterAnswerData));
  return 1;
}

KT_Discover::KT_Discover() = default;

KT_Discover::KT_Discover(int openSocket) {
  socket_ = openSocket;
  open_ = 1;
  // Broadcast is enabled here because the socket was opened elsewhere; the default constructor
  // leaves this to SendDiscoveryRequest.
  EnableBroadcast();
}

KT_Discover::~KT_Discover() = default;

int KT_Discover::EnableBroadcast() {
  KT_UDP::EnableBroadcast();
  ResetHostCursor();
  ResetSubnetCursor();
  return 0;
}

void KT_Discover::AddUnique(std::list<std::string>& list, const char* text) {
  if (text == nullptr) return;
  if (std::find(list.begin(), list.end(), text) != list.end()) return;
  // New texts go to the head, so the lists are newest first; an equal text already present leaves
  // the list unchanged.
  list.emplace_front(text);
}

void KT_Discover::AddHost(const char* text) {
  AddUnique(hosts_, text);
}

void KT_Discover::AddSubnet(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  AddUnique(subnets_, text);
}

int KT_Discover::RemoveSubnet(const char* text) {
  if (text == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  auto it = std::find(subnets_.begin(), subnets_.end(), text);
  if (it == subnets_.end()) return 0;
  subnets_.erase(it);
  return 1;
}

void KT_Discover::ClearSubnets() {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  subnets_.clear();
}

bool KT_Discover::Next(const std::list<std::string>& list, size_t& cursor, std::string& text) {
  if (cursor >= list.size()) return false;
  auto it = list.begin();
  // The cursor is a position counted from the head, so each call walks the list from its start.
  std::advance(it, static_cast<std::ptrdiff_t>(cursor));
  text = *it;
  ++cursor;
  return true;
}

bool KT_Discover::GetNextHost(std::string& text) {
  return Next(hosts_, host_cursor_, text);
}

int KT_Discover::GetSubnetCount() const {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  return static_cast<int>(subnets_.size());
}

std::vector<std::string> KT_Discover::FailedSubnets() const {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  return failed_subnets_;
}

void KT_Discover::ResetSubnetCursor() {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  subnet_cursor_ = 0;
}

bool KT_Discover::GetNextSubnet(std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  return Next(subnets_, subnet_cursor_, text);
}

void KT_Discover::PrintHost() {
  for (const auto& h : hosts_) Diag() << "KT_Discover::PrintHost: host = " << h << kendl;
}

void KT_Discover::PrintSubnets() {
  for (const auto& s : subnets_) Diag() << "KT_Discover::PrintSubnets: subnet = " << s << kendl;
}

void KT_Discover::SendAdapterQuery(KT_Address* address) {
  uint8_t query[4] = {kAdapterQueryMarker, 0x01, 0x36, 0};
  // Negating the sum makes the four bytes add to 0 modulo 256: 0xAB + 0x01 + 0x36 = 226, and 256 -
  // 226 = 30, so the last byte is 0x1E.
  query[3] = static_cast<uint8_t>(0u - (query[0] + query[1] + query[2]));
  // A failed send is only recorded as an error; the caller's loop goes on with the next subnet.
  if (Send(address, query, sizeof query) < 0) {
    LogError(ERR_ADAPTER_QUERY, ADAPTER_QUERY_FN_SEND, ADAPTER_QUERY_SEND_FAILED, 0);
  }
}

int KT_Discover::SendIpxServiceQueries() {
  // Returning 0 here means no query went out, and the caller does not treat that as a failure when
  // UDP is also searched.
  if (ipx_.Open(0) < 0) return 0;
  ipx_.EnableBroadcast();

  KT_Address to(ADDRESS_IPX);
  to.SetIpAddress(0);
  to.SetNode(kIpxBroadcastNode);
  to.SetPort(htons(kSapSocket));
  // The nearest-server query is sent before the general one; a failure of the first returns before
  // the second is sent.
  for (uint16_t queryType : {kSapNearestQuery, kSapGeneralQuery}) {
    uint8_t query[4];
    PutBe16(query, queryType);
    PutBe16(query + 2, kSapServerType);
    if (ipx_.SendDatagram(&to, query, sizeof query, kIpxDontRoute) < 0) return -1;
  }
  return 1;
}

int KT_Discover::SendDiscoveryRequest(int adapterQuery, int udp, int ipx) {
  KT_Address work(ADDRESS_IP);
  const KT_ScpMessage request(SCP_GET, {2, 1, 0}, {}, 0);

  // This also resets both cursors, so walks started before the search begin again from the head.
  EnableBroadcast();

  std::vector<uint8_t> frame;
  // The frame is built once and reused for every subnet.
  if (BuildScpFrame(request, frame, this) < 0) return -1;

  // The list is held for the whole loop: a dialog may edit it on another thread meanwhile.
  std::lock_guard<std::recursive_mutex> lock(subnet_mutex_);
  failed_subnets_.clear();
  // AddSubnet takes the mutex again on this thread, which is why it is recursive. The broadcast
  // entry then stays in the list for later searches.
  if (subnets_.empty()) AddSubnet(kBroadcastSubnet);
  subnet_cursor_ = 0;

  // A subnet that cannot be sent to (a mistyped name, say) does not keep the others from
  // being asked; the caller learns which failed from FailedSubnets.
  int sent = 0;
  if (udp) {
    for (const auto& subnet : subnets_) {
      work.SetAddressString(subnet.c_str());
      work.SetPort(htons(kScpUdpPort));
      work.SetType(ADDRESS_IP);
      if (Send(&work, frame) < 0) {
        failed_subnets_.push_back(subnet);
      } else {
        ++sent;
        if (adapterQuery) SendAdapterQuery(&work);
      }
      // Clearing the address keeps fields set for one subnet from carrying into the next.
      work.Clear();
    }
  }

  const int ipxResult = ipx ? SendIpxServiceQueries() : 0;
  // A successful IPX send counts as one request out, so a UDP search where every subnet failed
  // still succeeds if the IPX queries went out.
  if (ipxResult > 0) ++sent;
  if (udp && sent == 0) return -1;
  // Without UDP, an IPX channel that could not be opened (result 0) still returns 1; only a failed
  // IPX send is an error.
  if (!udp && ipxResult < 0) return -1;
  return 1;
}

int KT_Discover::CollectReplies(const std::function<void(KT_Address&)>& found, int udp, int ipx,
                                ReplyNames names) {
  KT_Address work(ADDRESS_IP);
  std::vector<uint8_t> buffer;
  // The whole search is bounded: agents that keep answering (or someone who keeps sending)
  // do not hold it beyond the limit, and neither do the names of the agents.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDiscoveryLimitSeconds);
  auto secondsLeft = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Remaining time is rounded up to whole seconds: 1500 ms left gives 2, and 1 ms gives 1. Zero
    // or a past deadline gives 0, which ends both receive loops.
    return left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
  };
  // The wait is 2 s or the seconds left, whichever is smaller, so the loop waits 2 s for a further
  // answer but never past the 6 s deadline.
  auto waitFor = [&] { return std::min(kDiscoveryWaitSeconds, secondsLeft()); };

  if (udp) {
    for (int wait = waitFor(); wait > 0 && WaitForData(wait) > 0; wait = waitFor()) {
      const int r = Receive(&work, buffer);
      if (r < 0) continue;
      if (r > 0) {
        // The sender's name where it comes within the search's time, else its dotted address;
        // with kAddressOnly the dotted address at once (the caller looks the names up itself).
        std::string name;
        // The reverse lookup gets only the milliseconds left before the deadline, clamped at 0, so
        // name lookups cannot extend the search.
        const int waitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (names == ReplyNames::kAddressOnly ||
            platform::NameWithin(work.GetIpAddress(), name, std::max(waitMs, 0)) !=
                platform::LookupAnswer::kFound) {
          const char* dotted = work.GetAddressString();
          name = dotted != nullptr ? dotted : "";
        }
        // An empty name happens only when the address gives no dotted text; such a sender is
        // dropped.
        if (!name.empty()) {
          work.SetHostName(name.c_str());
          AddHost(name.c_str());
          if (found) found(work);
        }
      }
      buffer.clear();
      work.Clear();
    }
  }

  if (ipx) {
    std::vector<KT_SapEntry> entries;
    for (int wait = waitFor(); wait > 0 && ipx_.WaitForData(wait) > 0; wait = waitFor()) {
      const int r = ipx_.Receive(&work, buffer);
      if (r < 0) continue;
      // A datagram that is not a service response returns 0 and is skipped; entries of other
      // server types or with empty names are skipped below.
      if (r > 0 && ParseSapResponse(buffer.data(), buffer.size(), entries) != 0) {
        for (const auto& entry : entries) {
          if (entry.serverType != kSapServerType || entry.name.empty()) continue;
          AddHost(entry.name.c_str());
          if (found) {
            // The same work address is rewritten for each entry before the callback, so a callback
            // that wants to keep it must copy it.
            SapEntryAddress(entry, work);
            found(work);
          }
        }
      }
      buffer.clear();
      work.Clear();
    }
  }
  return 1;
}

int KT_Discover::CollectReplies(KT_NetClientList* list, int udp, int ipx, ReplyNames names) {
  // A null list still runs the search; only the host list is filled.
  if (list == nullptr) return CollectReplies(std::function<void(KT_Address&)>(), udp, ipx, names);
  return CollectReplies([list](KT_Address& found) { list->Add(found, nullptr, 0, 0, 0); }, udp, ipx, names);
}
