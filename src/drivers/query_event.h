// What a driver model tells an observer about the queries it answers besides SCSI commands: the
// generation-4 adapter information query, the generation-5 start-up, controller count and
// controller information queries.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvik::drivers {

struct QueryEvent {
  const char* query;          // "adapter_info", "startup_1", "startup_2", "controller_count", "controller_info"
  int number = -1;            // the port (generation 4) or the controller asked about; -1 for none
  bool ioctl_failed = false;  // the I/O-control call fails
  std::uint32_t status = 0;   // the driver status or request status given
  int count = -1;             // the controller count answered; -1 for none
};

using QueryObserver = std::function<void(const QueryEvent&)>;

}  // namespace tarvik::drivers
