// The identification line of one device, for the device listing.
#pragma once

#include <cstdint>

#include "scsi/scsi.h"

namespace tarvik {

// Prints "[c:t]: " and the inquiry identification (with the vendor page text of Seagate drives);
// silent for an address without a device (status 14).
CommandStatus report_device_info(std::uint8_t channel, std::uint8_t target);

// True when the vendor identification begins with "SEAGAT", case-sensitively.
bool is_seagate(const std::uint8_t* inquiry);

}  // namespace tarvik
