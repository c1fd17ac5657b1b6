// Setting up a Linux host as tarvik and tarvik-capture both see it: the driver generation and the
// SCSI hosts from the environment, the layout read from sysfs, the channel map on standard error,
// then the SCSI generic nodes opened.
//
// Environment:
//   TARVIK_LINUX_DRIVER  5 (default): one controller whose channels are the (SCSI host, channel)
//                        pairs holding devices; 4: one SCSI port per host
//   TARVIK_SCSI_HOSTS    host numbers, comma-separated, in the order wanted (default: every host
//                        holding devices, ascending)
#pragma once

#include "linux/sg_bus.h"
#include "linux/topology.h"

namespace tarvik::linux_scsi {

// Reads the environment and sysfs and writes the channel map (and what cannot be reached) on
// standard error, each line after "PROGRAM: ". False, the fault written, when a variable of the
// environment is not valid.
bool lay_out_host(const char* program, Layout* layout);

// Opens the routed nodes of the bus, a line on standard error for each that cannot be opened.
// False when none could be opened for want of permission.
bool open_host_devices(const char* program, SgBus& bus);

}  // namespace tarvik::linux_scsi
