/*
 * Builds the request-kind sets that the UPS-side workers serve from serial_queue: one fixed set
 * for the serial worker, one for the adapter workers, and a per-protocol narrowing of the serial
 * set.
 */
#include "agent/engine/worker_drivers.h"

#include "core/scp/scp_base.h"
#include "core/scp/ups_info_block.h"

KT_RequestKinds SerialWorkerRequests() {
  return KT_RequestKinds()
      .Reads({BLOCK_STATUS, BLOCK_UPS_INFO, BLOCK_METERS, BLOCK_CONFIG, BLOCK_BATTERY_LOG, BLOCK_ALARM_QUEUE,
              BLOCK_WAVEFORM, BLOCK_BATTERY_TEST})
      .Sets({BLOCK_CONFIG, BLOCK_BATTERY_TEST, BLOCK_COMMAND});
}

KT_RequestKinds SerialProtocolRequests(int protocol) {
  KT_RequestKinds kinds = SerialWorkerRequests();
  if (protocol == PROTOCOL_BCM) return kinds;
  // Every protocol but BCM loses the waveform entry; contact closure also drops meters, alarm
  // queue and the configuration entry with 1, the others only the configuration entry with 0.
  kinds.Without(BLOCK_WAVEFORM, 0);
  if (protocol == PROTOCOL_CONTACT_CLOSURE) {
    kinds.Without(BLOCK_METERS, 0).Without(BLOCK_ALARM_QUEUE, 0).Without(BLOCK_CONFIG, 1);
  } else {
    kinds.Without(BLOCK_CONFIG, 0);
  }
  return kinds;
}

KT_RequestKinds AdapterWorkerRequests() {
  return KT_RequestKinds()
      .Reads({BLOCK_STATUS, BLOCK_UPS_INFO, BLOCK_METERS, BLOCK_CONFIG, BLOCK_BATTERY_LOG, BLOCK_BATTERY_TEST})
      .Sets({BLOCK_CONFIG, BLOCK_BATTERY_TEST, BLOCK_COMMAND});
}
