/*
 * Copies, hands over send state and matches addresses for one client entry of a master agent. Copy
 * construction and assignment carry the configured record, the send state and `leaveUntil`, but
 * not the base error status. `TakeSendState` is shared by assignment and by the client-list decode
 * in the configuration block, so a client listed again keeps what was sent to it.
 */
#include "core/network/net_client.h"

#include <cstring>

// The base is default-constructed, so the copy starts with a fresh error status; every other field
// comes through `operator=`.
KT_NetClient::KT_NetClient(const KT_NetClient& other) : KT_ErrorStatus() { *this = other; }

KT_NetClient& KT_NetClient::operator=(const KT_NetClient& other) {
  // Self-assignment returns at once, because `CopyAddress` clears its target first and would then
  // read from the address it has just cleared.
  if (this == &other) return *this;
  CopyAddress(address, other.address);
  password = other.password;
  warn_delay = other.warn_delay;
  shut_delay = other.shut_delay;
  time_shut_delay = other.time_shut_delay;
  TakeSendState(other);
  leaveUntil = other.leaveUntil;
  return *this;
}

bool KT_NetClient::HasSendState() const {
  // `lastCancel`, `lowBatterySends`, `lastLBTick` and `failedCommand` do not count here; any one
  // of the other fields being set does.
  return lastUF != 0 || lastLB != 0 || lastSS != 0 || toldShutdown != 0 || cancelUntil != 0 || lastUR != 0 ||
         restoreOwed;
}

// `leaveUntil` is not taken, so an entry keeps its own leaving deadline.
void KT_NetClient::TakeSendState(const KT_NetClient& other) {
  lastUF = other.lastUF;
  lastLB = other.lastLB;
  lastSS = other.lastSS;
  toldShutdown = other.toldShutdown;
  cancelUntil = other.cancelUntil;
  lastCancel = other.lastCancel;
  lastUR = other.lastUR;
  restoreOwed = other.restoreOwed;
  lowBatterySends = other.lowBatterySends;
  lastLBTick = other.lastLBTick;
  failedCommand = other.failedCommand;
}

void KT_NetClient::CopyAddress(KT_Address& to, const KT_Address& from) {
  to.Clear();
  to.SetType(from.GetType());
  to.SetIpAddress(from.GetIpAddress());
  to.SetPort(from.GetPort());
  to.SetNode(from.Node());
  to.SetHostName(from.StoredHostName());
  to.SetAddressString(from.StoredAddressString());
  to.SetReadCommunity(from.GetReadCommunity());
  to.SetWriteCommunity(from.GetWriteCommunity());
}

bool KT_NetClient::SameAddress(const KT_Address& other) const {
  // Port, host name and communities are not compared. For IPX the `kIpxNodeLength` node bytes must
  // also match.
  if (address.GetType() != other.GetType() || address.GetIpAddress() != other.GetIpAddress()) return false;
  if (address.GetType() == ADDRESS_IPX) return std::memcmp(address.Node(), other.Node(), kIpxNodeLength) == 0;
  return true;
}
