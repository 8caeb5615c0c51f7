#pragma once
// The output buffer counts of an open serial line as both downloader ports
// report them.
#include <cstdint>

#include "platform/SerialComm.h"

namespace krt {

// Free room for bytes to send. A full buffer may have drained into the driver
// since it was last pushed, so it is pushed before it is called full.
inline uint16_t OutputRoomAfterPush(SerialComm& port) {
  if (port.OutputFree() == 0) port.PushOutput();
  return static_cast<uint16_t>(port.OutputFree());
}

// Bytes still waiting to go out, at most 65535.
inline uint16_t OutputWaiting(SerialComm& port) {
  const size_t used = port.OutputQueued();
  return static_cast<uint16_t>(used > 0xFFFF ? 0xFFFF : used);
}

}  // namespace krt
