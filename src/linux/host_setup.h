// Setting up a Linux host as tarvik and tarvik-capture both see it: the driver generation and the
// SCSI hosts from the environment, the layout read from sysfs, the channel map on standard error,
// then the SCSI generic nodes opened.
//
// Environment:
//   TARVIK_LINUX_DRIVER  5 (default): one controller whose channels are the (SCSI host, channel)
//                        pairs holding devices; 4: one SCSI port per host
//   TARVIK_SCSI_HOSTS    host numbers, comma-separated, in the order wanted (default: every host
//                        holding devices, ascending, but for USB-attached ones)
//   TARVIK_TIMEOUT       the SCSI time-out of every command in seconds, 1 to 86400 (default: the
//                        requests' own, 360 s)
#pragma once

#include <cstdint>
#include <string>

#include "linux/sg_bus.h"
#include "linux/topology.h"

namespace tarvik::linux_scsi {

// Reads the environment and sysfs and writes the channel map (and what cannot be reached) on
// standard error, each line after "PROGRAM: ". False, the fault written, when a variable of the
// environment is not valid.
bool lay_out_host(const char* program, Layout* layout);

// The longest time-out TARVIK_TIMEOUT may set: a day.
constexpr std::uint32_t kMaxTimeoutSeconds = 86400;

// A time-out in seconds as TARVIK_TIMEOUT gives it: decimal digits only, 1 to kMaxTimeoutSeconds.
bool parse_timeout(const std::string& text, std::uint32_t* seconds);

// The time-out TARVIK_TIMEOUT gives, 0 when it is not set. False, the fault written, when it is
// not valid.
bool read_host_timeout(const char* program, std::uint32_t* seconds);

// Opens the routed nodes of the bus, a line on standard error for each that cannot be opened.
// False when none could be opened for want of permission.
bool open_host_devices(const char* program, SgBus& bus);

}  // namespace tarvik::linux_scsi
