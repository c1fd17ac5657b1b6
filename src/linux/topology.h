// How the host's SCSI devices are presented to the utility: read from sysfs which SCSI generic
// node (/dev/sgN) sits at which SCSI address, then lay the hosts out as the driver of one
// generation would show them.
//
// Generation 5 (the default): one controller whose channels are the (SCSI host, channel) pairs
// that hold devices, in host order and then channel order, and whose targets are the SCSI target
// ids. Generation 4: one SCSI port per host, its channels and targets those of the host, at most
// 2 channels and 16 targets (the port's address byte holds the target in four bits). LUN 0 only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvik::linux_scsi {

struct ScsiAddress {
  int host = 0;
  int channel = 0;
  int target = 0;
  int lun = 0;
};

struct SgNode {
  ScsiAddress address;
  std::string name;        // "sg0"
  std::string block_name;  // "sda", or empty for a device without a block device
};

struct SysfsScan {
  std::vector<SgNode> nodes;               // in address order
  std::map<int, std::string> host_names;   // host number -> the host's driver (proc_name)
  std::map<int, std::string> usb_bridges;  // host number -> its USB interface's driver ("uas")
};

// Reads ROOT/class/scsi_generic and ROOT/class/scsi_host (ROOT is "/sys" on a real host). A host
// whose device sits on a USB interface is a USB bridge (usb-storage, uas, or one of usb-storage's
// sub-drivers): the kernel spares such devices what many bridges cannot take (VPD pages, the
// 255-byte MODE SENSE of all pages, which the utility sends), so they are presented only when
// named. The interface's driver names the bridge: uas gives its host no proc_name at all.
SysfsScan scan_sysfs(const std::string& root);

struct Channel {
  int host = 0;
  int channel = 0;
};

struct Adapter {
  std::vector<Channel> channels;  // the utility's channel number is the index
  int targets = 0;                // the target count the adapter reports
};

struct Route {
  int adapter = 0;
  int channel = 0;
  int target = 0;
  std::string node;     // "sg0"
  ScsiAddress address;  // where the node was when sysfs was read
};

struct Layout {
  int generation = 5;
  std::vector<Adapter> adapters;  // generation 5: one controller (none without devices)
  std::vector<Route> routes;
  std::vector<std::string> unreachable;  // "2:0:300:0 (target id above 254)"
  std::vector<std::string> left_out;     // USB-attached hosts not named: "3 (usb-storage)"
};

// Lays the scan out for the driver generation (4 or 5). `hosts` lists the SCSI hosts to present,
// in the order wanted; empty for every host that holds devices, in ascending order, but for the
// USB-attached ones (listed in `left_out`).
Layout lay_out(const SysfsScan& scan, int generation, const std::vector<int>& hosts);

// Reads a comma-separated list of host numbers ("2,0"); false for anything else.
bool parse_host_list(const std::string& text, std::vector<int>* hosts);

// One line per channel (generation 5) or port (generation 4): which SCSI host and channel it is.
std::vector<std::string> channel_map(const Layout& layout, const SysfsScan& scan);

}  // namespace tarvik::linux_scsi
