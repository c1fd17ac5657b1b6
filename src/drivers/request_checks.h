// Small helpers that the driver models share when they check a request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/bus.h"

namespace tarvik::drivers {

inline bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The two direction bits of a direct-CDB record: 1 data from the drive, 2 data to the drive.
inline BusDirection bus_direction(unsigned bits) {
  return bits == 1 ? BusDirection::kIn : bits == 2 ? BusDirection::kOut : BusDirection::kNone;
}

}  // namespace tarvik::drivers
