/*
 * Turns the environment and sysfs into a host layout and opens its devices, writing each problem
 * on standard error after the program's name. lay_out_host reads the driver generation and the
 * host list, scans /sys, and warns about listed hosts that hold no SCSI generic device. It then
 * builds the layout with lay_out and prints the channel map, the unreachable devices and the hosts
 * left out. The time-out helpers and open_host_devices are called on their own.
 */
#include "linux/host_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarvik::linux_scsi {

bool lay_out_host(const char* program, Layout* layout) {
  // The default is generation 5, kept when the variable is unset or empty. Only "4" selects
  // generation 4, and any text other than "4" or "5", even "05", is an error.
  int generation = 5;
  if (const char* text = std::getenv("TARVIK_LINUX_DRIVER"); text != nullptr && *text != '\0') {
    if (std::strcmp(text, "4") == 0) {
      generation = 4;
    } else if (std::strcmp(text, "5") != 0) {
      std::fprintf(stderr, "%s: TARVIK_LINUX_DRIVER is neither 4 nor 5: %s\n", program, text);
      return false;
    }
  }
  std::vector<int> hosts;
  if (const char* text = std::getenv("TARVIK_SCSI_HOSTS"); text != nullptr && *text != '\0') {
    if (!parse_host_list(text, &hosts)) {
      std::fprintf(stderr, "%s: TARVIK_SCSI_HOSTS is not a list of SCSI host numbers: %s\n", program, text);
      return false;
    }
  }

  const SysfsScan scan = scan_sysfs("/sys");
  // An empty scan is only a warning: the layout is still built and the function still succeeds.
  if (scan.nodes.empty()) {
    std::fprintf(stderr, "%s: no SCSI generic devices in /sys/class/scsi_generic (is the sg module loaded?)\n",
                 program);
  }
  for (int host : hosts) {
    bool found = false;
    // A listed host with no device is warned about, but it stays in the list passed to lay_out.
    for (const SgNode& node : scan.nodes) found = found || node.address.host == host;
    if (!found) std::fprintf(stderr, "%s: SCSI host %d holds no SCSI generic device\n", program, host);
  }
  *layout = lay_out(scan, generation, hosts);
  for (const std::string& line : channel_map(*layout, scan)) std::fprintf(stderr, "%s: %s\n", program, line.c_str());
  for (const std::string& line : layout->unreachable) {
    std::fprintf(stderr, "%s: not reachable: %s\n", program, line.c_str());
  }
  for (const std::string& host : layout->left_out) {
    std::fprintf(stderr, "%s: SCSI host %s left out: USB-attached (TARVIK_SCSI_HOSTS presents it)\n", program,
                 host.c_str());
  }
  return true;
}

bool parse_timeout(const std::string& text, std::uint32_t* seconds) {
  // At most five digits keeps the value below 100000, so it cannot overflow: "86400" passes, while
  // "86401" and "0" fail.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > kMaxTimeoutSeconds) return false;
  *seconds = value;
  return true;
}

bool read_host_timeout(const char* program, std::uint32_t* seconds) {
  *seconds = 0;
  const char* text = std::getenv("TARVIK_TIMEOUT");
  // Unset or empty means no override: the result is 0 and true.
  if (text == nullptr || *text == '\0') return true;
  if (!parse_timeout(text, seconds)) {
    std::fprintf(stderr, "%s: TARVIK_TIMEOUT is not a whole number of seconds from 1 to %u: %s\n", program,
                 static_cast<unsigned>(kMaxTimeoutSeconds), text);
    return false;
  }
  return true;
}

bool open_host_devices(const char* program, SgBus& bus) {
  bool all_refused = false;
  const std::vector<std::string> failures = bus.open_devices(&all_refused);
  if (all_refused) {
    // With three refused devices, the message names the first and adds " (and 2 more)".
    const std::string more =
        failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : std::string();
    std::fprintf(stderr, "%s: cannot open %s%s: opening SCSI generic devices needs root\n", program,
                 failures.front().c_str(), more.c_str());
    return false;
  }
  // Devices that fail for another reason are only reported; the call still succeeds.
  for (const std::string& line : failures) std::fprintf(stderr, "%s: cannot open %s\n", program, line.c_str());
  return true;
}

}  // namespace tarvik::linux_scsi
