// tarvik on Linux: the utility on the host's real SCSI devices, through the SCSI generic driver.
//
// Environment:
//   TARVIK_LINUX_DRIVER  5 (default): one controller whose channels are the (SCSI host, channel)
//                        pairs holding devices; 4: one SCSI port per host
//   TARVIK_SCSI_HOSTS    host numbers, comma-separated, in the order wanted (default: every host
//                        holding devices, ascending)
//   TARVIK_TRACE         a file to which every command that reached a device is appended
//
// The channel map goes to standard error before the utility starts.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/program.h"
#include "linux/linux_host.h"
#include "linux/topology.h"

namespace {

using namespace tarvik::linux_scsi;

constexpr int kSetupFault = 2;

int setup_fault(const char* what, const char* value) {
  std::fprintf(stderr, "tarvik: %s: %s\n", what, value);
  return kSetupFault;
}

}  // namespace

int main(int argc, char** argv) {
  int generation = 5;
  if (const char* text = std::getenv("TARVIK_LINUX_DRIVER"); text != nullptr && *text != '\0') {
    if (std::strcmp(text, "4") == 0) {
      generation = 4;
    } else if (std::strcmp(text, "5") != 0) {
      return setup_fault("TARVIK_LINUX_DRIVER is neither 4 nor 5", text);
    }
  }
  std::vector<int> hosts;
  if (const char* text = std::getenv("TARVIK_SCSI_HOSTS"); text != nullptr && *text != '\0') {
    if (!parse_host_list(text, &hosts)) {
      return setup_fault("TARVIK_SCSI_HOSTS is not a list of SCSI host numbers", text);
    }
  }

  const SysfsScan scan = scan_sysfs("/sys");
  if (scan.nodes.empty()) {
    std::fputs("tarvik: no SCSI generic devices in /sys/class/scsi_generic (is the sg module loaded?)\n",
               stderr);
  }
  for (int host : hosts) {
    bool found = false;
    for (const SgNode& node : scan.nodes) found = found || node.address.host == host;
    if (!found) std::fprintf(stderr, "tarvik: SCSI host %d holds no SCSI generic device\n", host);
  }
  const Layout layout = lay_out(scan, generation, hosts);
  for (const std::string& line : channel_map(layout, scan)) std::fprintf(stderr, "tarvik: %s\n", line.c_str());
  for (const std::string& line : layout.unreachable) {
    std::fprintf(stderr, "tarvik: not reachable: %s\n", line.c_str());
  }

  // Both live until the process ends: the utility leaves through exit().
  static std::unique_ptr<LinuxHost> host;
  host = std::make_unique<LinuxHost>(layout, std::make_unique<SgBus>());
  bool all_refused = false;
  const std::vector<std::string> failures = host->bus().open_devices(&all_refused);
  if (all_refused) {
    const std::string more =
        failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : std::string();
    std::fprintf(stderr, "tarvik: cannot open %s%s: opening SCSI generic devices needs root\n",
                 failures.front().c_str(), more.c_str());
  } else {
    for (const std::string& line : failures) std::fprintf(stderr, "tarvik: cannot open %s\n", line.c_str());
    host->register_devices();
  }

  if (const char* path = std::getenv("TARVIK_TRACE"); path != nullptr && *path != '\0') {
    std::FILE* trace = std::fopen(path, "a");
    if (trace == nullptr) {
      std::fprintf(stderr, "tarvik: %s: cannot open the trace file: %s\n", path, std::strerror(errno));
      return kSetupFault;
    }
    host->bus().set_trace(trace);
  }
  return tarvik::tarvik_main(argc, argv);
}
