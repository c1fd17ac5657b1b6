/*
 * Turns the sysfs view of the host's SCSI generic nodes into the layout the utility addresses.
 * scan_sysfs reads each node's host:channel:target:lun address and sorts the nodes by it, then
 * notes each host's driver name and whether the host hangs from USB. lay_out chooses the hosts
 * through presented_hosts and maps them either to one generation-4 port per host or to a single
 * generation-5 controller whose channels are (host, channel) pairs. A node that does not fit is
 * named in `unreachable` with its reason. parse_host_list reads the host list text, and
 * channel_map renders the layout as lines of text.
 */
#include "linux/topology.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace tarvik::linux_scsi {
namespace {

namespace fs = std::filesystem;

// The limits of the address bytes that the utility sends.
constexpr int kMaxGen5Channels = 255;
constexpr int kMaxGen5Target = 254;
constexpr int kGen4Channels = 2;
constexpr int kGen4Targets = 16;

// "2:0:1:0" -> the address; false for a name of another form.
bool parse_address(const std::string& text, ScsiAddress* address) {
  // Exactly four decimal fields separated by colons: "2:0:1" fails at the missing colon, and
  // "2:0:1:0x" fails at the end check.
  int values[4] = {};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      // Each field stays within int, so "2147483648" is refused rather than wrapped.
      if (value > 0x7FFFFFFF) return false;
      ++at;
    }
    values[i] = static_cast<int>(value);
    if (i < 3) {
      if (at >= text.size() || text[at] != ':') return false;
      ++at;
    }
  }
  if (at != text.size()) return false;
  *address = ScsiAddress{values[0], values[1], values[2], values[3]};
  return true;
}

std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The driver of the USB interface that HOST_DIR's host hangs from ("uas", "usb-storage"), or
// empty for a host that is not on USB. The host's device lies in the interface's directory, whose
// subsystem is "usb".
std::string usb_bridge(const fs::path& host_dir) {
  std::error_code error;
  // The host's device link resolves into the USB interface's directory, so its parent is the
  // interface.
  const fs::path interface = fs::canonical(host_dir / "device", error).parent_path();
  if (error || fs::read_symlink(interface / "subsystem", error).filename() != "usb") return "";
  const std::string driver = fs::read_symlink(interface / "driver", error).filename().string();
  // A host on USB whose driver link cannot be read is still reported, as "usb".
  return error || driver.empty() ? "usb" : driver;
}

std::string text_of(const ScsiAddress& a) {
  return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" + std::to_string(a.target) + ":" +
         std::to_string(a.lun);
}

// The hosts to present, in order; the USB-attached ones left out unless wanted by name.
std::vector<int> presented_hosts(const SysfsScan& scan, const std::vector<int>& wanted, Layout* layout) {
  std::vector<int> order;
  // By default every host holding a node is presented in ascending order, once each; USB hosts go
  // to left_out, for example "6 (uas)".
  if (wanted.empty()) {
    for (const SgNode& node : scan.nodes) order.push_back(node.address.host);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::vector<int> kept;
    for (int host : order) {
      auto found = scan.usb_bridges.find(host);
      if (found != scan.usb_bridges.end()) {
        layout->left_out.push_back(std::to_string(host) + " (" + found->second + ")");
      } else {
        kept.push_back(host);
      }
    }
    order = kept;
  } else {
    // Wanted hosts keep the given order, and only the first of any repeat is kept. A wanted host
    // with no nodes is placed in the order but adds no port and no channel.
    for (int host : wanted) {
      if (std::find(order.begin(), order.end(), host) == order.end()) order.push_back(host);
    }
  }
  return order;
}

std::vector<const SgNode*> nodes_of_host(const SysfsScan& scan, int host) {
  std::vector<const SgNode*> nodes;
  for (const SgNode& node : scan.nodes) {
    if (node.address.host == host) nodes.push_back(&node);
  }
  return nodes;
}

void lay_out_gen5(const SysfsScan& scan, const std::vector<int>& hosts, Layout* layout) {
  Adapter controller;
  for (int host : hosts) {
    // A std::set gives each reachable channel once, in ascending order.
    std::set<int> channels;
    for (const SgNode* node : nodes_of_host(scan, host)) {
      const ScsiAddress& a = node->address;
      if (a.lun != 0) {
        layout->unreachable.push_back(text_of(a) + " (LUN other than 0)");
      } else if (a.target > kMaxGen5Target) {
        layout->unreachable.push_back(text_of(a) + " (target id above 254)");
      } else {
        channels.insert(a.channel);
      }
    }
    for (int channel : channels) {
      // Room is decided per channel: once 255 channels are held, every node of each later channel
      // is listed as unreachable.
      const bool room = static_cast<int>(controller.channels.size()) < kMaxGen5Channels;
      for (const SgNode* node : nodes_of_host(scan, host)) {
        const ScsiAddress& a = node->address;
        if (a.channel != channel || a.lun != 0 || a.target > kMaxGen5Target) continue;
        if (!room) {
          layout->unreachable.push_back(text_of(a) + " (more than 255 channels)");
          continue;
        }
        // The channel index is the position this channel takes when it is pushed below, so routes
        // and channels stay aligned.
        layout->routes.push_back(
            Route{0, static_cast<int>(controller.channels.size()), a.target, node->name, a});
        // targets is one past the highest target on any channel: targets 0 and 5 give 6.
        controller.targets = std::max(controller.targets, a.target + 1);
      }
      if (room) controller.channels.push_back(Channel{host, channel});
    }
  }
  // A controller is added only when a channel was placed, so an empty adapter list means no model
  // is built.
  if (!controller.channels.empty()) layout->adapters.push_back(controller);
}

void lay_out_gen4(const SysfsScan& scan, const std::vector<int>& hosts, Layout* layout) {
  for (int host : hosts) {
    Adapter port;
    // A port's number is the count of ports already added; a host whose nodes are all unreachable
    // takes no number.
    const int number = static_cast<int>(layout->adapters.size());
    for (const SgNode* node : nodes_of_host(scan, host)) {
      const ScsiAddress& a = node->address;
      if (a.lun != 0) {
        layout->unreachable.push_back(text_of(a) + " (LUN other than 0)");
      } else if (a.channel >= kGen4Channels) {
        layout->unreachable.push_back(text_of(a) + " (channel above 1 on a generation-4 port)");
      } else if (a.target >= kGen4Targets) {
        layout->unreachable.push_back(text_of(a) + " (target id above 15 on a generation-4 port)");
      } else {
        layout->routes.push_back(Route{number, a.channel, a.target, node->name, a});
        // Channels are filled up to the highest one used, so a lone node on channel 1 makes
        // channels 0 and 1, both on this host.
        while (static_cast<int>(port.channels.size()) <= a.channel) {
          port.channels.push_back(Channel{host, static_cast<int>(port.channels.size())});
        }
        port.targets = std::max(port.targets, a.target + 1);
      }
    }
    if (!port.channels.empty()) layout->adapters.push_back(port);
  }
}

}  // namespace

SysfsScan scan_sysfs(const std::string& root) {
  SysfsScan scan;
  std::error_code error;
  const fs::path generic = fs::path(root) / "class" / "scsi_generic";
  // A missing directory gives an empty scan. A node is skipped when its device link cannot be read
  // or does not end in an address.
  for (const fs::directory_entry& entry : fs::directory_iterator(generic, error)) {
    const fs::path device = fs::read_symlink(entry.path() / "device", error);
    if (error) continue;
    SgNode node;
    if (!parse_address(device.filename().string(), &node.address)) continue;
    node.name = entry.path().filename().string();
    std::error_code block_error;
    // Only the first entry under device/block is taken; with none, block_name is not set.
    for (const fs::directory_entry& block : fs::directory_iterator(entry.path() / "device" / "block", block_error)) {
      node.block_name = block.path().filename().string();
      break;
    }
    scan.nodes.push_back(node);
  }
  // Sorting by full address makes every later pass see hosts, channels and targets in ascending
  // order.
  std::sort(scan.nodes.begin(), scan.nodes.end(), [](const SgNode& x, const SgNode& y) {
    return std::tie(x.address.host, x.address.channel, x.address.target, x.address.lun) <
           std::tie(y.address.host, y.address.channel, y.address.target, y.address.lun);
  });
  for (const SgNode& node : scan.nodes) {
    const int host = node.address.host;
    if (scan.host_names.count(host) != 0) continue;
    const fs::path host_dir = fs::path(root) / "class" / "scsi_host" / ("host" + std::to_string(host));
    const std::string name = first_line(host_dir / "proc_name");
    std::string bridge = usb_bridge(host_dir);
    // When the sysfs path does not show USB, a USB storage driver name still marks the host as a
    // bridge.
    if (bridge.empty() && (name == "usb-storage" || name == "uas")) bridge = name;
    if (!bridge.empty()) scan.usb_bridges[host] = bridge;
    // A driver without a proc_name shows "(null)".
    if (name.empty() || name == "(null)") {
      scan.host_names[host] = bridge.empty() ? "unknown" : bridge;
    } else {
      scan.host_names[host] = name;
    }
  }
  return scan;
}

Layout lay_out(const SysfsScan& scan, int generation, const std::vector<int>& hosts) {
  Layout layout;
  layout.generation = generation;
  const std::vector<int> order = presented_hosts(scan, hosts, &layout);
  // Generation 4 selects ports; any other value selects the controller, as LinuxHost does.
  if (generation == 4) {
    lay_out_gen4(scan, order, &layout);
  } else {
    lay_out_gen5(scan, order, &layout);
  }
  return layout;
}

bool parse_host_list(const std::string& text, std::vector<int>* hosts) {
  // The list is cleared first, so a failed parse leaves only the values read before the fault.
  // Spaces are allowed around numbers: " 2, 0" gives {2, 0}, while "", "2," and "2,,3" fail.
  hosts->clear();
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      // Host numbers above 0xFFFFF are refused.
      if (value > 0xFFFFF) return false;
      ++at;
    }
    hosts->push_back(static_cast<int>(value));
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) return true;
    if (text[at] != ',') return false;
    ++at;
  }
}

std::vector<std::string> channel_map(const Layout& layout, const SysfsScan& scan) {
  std::vector<std::string> lines;
  auto name_of = [&scan](int host) {
    auto found = scan.host_names.find(host);
    return found == scan.host_names.end() ? std::string("unknown") : found->second;
  };
  // snprintf cuts off a line longer than the buffer.
  char line[160];
  if (layout.generation == 4) {
    for (std::size_t i = 0; i < layout.adapters.size(); ++i) {
      // Every port added has at least one channel, and all of a port's channels carry the same
      // host.
      const int host = layout.adapters[i].channels.front().host;
      std::snprintf(line, sizeof line, "port %zu (\\\\.\\scsi%zu:) is SCSI host %d (%s)", i, i, host,
                    name_of(host).c_str());
      lines.emplace_back(line);
    }
  } else if (!layout.adapters.empty()) {
    const std::vector<Channel>& channels = layout.adapters.front().channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      std::snprintf(line, sizeof line, "channel %zu is SCSI host %d channel %d (%s)", i, channels[i].host,
                    channels[i].channel, name_of(channels[i].host).c_str());
      lines.emplace_back(line);
    }
  }
  return lines;
}

}  // namespace tarvik::linux_scsi
