// The host's SCSI devices as the utility sees them: sysfs read from a tree made here, laid out as
// either driver generation would show it.
#include "linux/topology.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvik::linux_scsi::Layout;
using tarvik::linux_scsi::SysfsScan;

// A sysfs tree as the kernel lays it out: class/scsi_generic/sgN/device is a link to the SCSI
// device's directory, named by its address; class/scsi_host/hostH/proc_name names the driver, and
// its device link leads to the host's directory under the device the host hangs from: a PCI
// function, or for a USB bridge a USB interface (subsystem usb) with the bridge's driver.
class FakeSysfs {
 public:
  // mkdtemp fills the XXXXXX of the local array with a unique name and creates that directory.
  // root_ copies the result before the array goes out of scope.
  FakeSysfs() {
    char pattern[] = "/tmp/tarvik-sysfs-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  // Removes the whole temporary tree, links included. Copying is deleted so that two objects
  // cannot both remove the same root.
  ~FakeSysfs() { fs::remove_all(root_); }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  // Makes devices/<address>, with block/<name> under it when a block name is given, and makes
  // class/scsi_generic/<sg>/device a relative link. From class/scsi_generic/<sg> the link climbs
  // three levels, so "../../../devices/2:0:1:0" resolves inside the temporary root.
  void add(const std::string& sg, const std::string& address, const std::string& block = "") {
    const fs::path device = fs::path(root_) / "devices" / address;
    fs::create_directories(device);
    if (!block.empty()) fs::create_directories(device / "block" / block);
    const fs::path node = fs::path(root_) / "class" / "scsi_generic" / sg;
    fs::create_directories(node);
    fs::create_symlink(fs::path("../../../devices") / address, node / "device");
  }
  // The host's directory hangs under a PCI function named after the host number. For host 2 that
  // is pci0000:00/0000:00:02.0/host2. For a USB host it hangs under a USB interface instead. For
  // host 4 that is 0000:00:0a.0/usb1/1-4/1-4:1.0/host4.
  void host(int number, const std::string& name, const std::string& usb_driver = "") {
    const std::string host = "host" + std::to_string(number);
    const fs::path dir = fs::path(root_) / "class" / "scsi_host" / host;
    fs::create_directories(dir);
    std::ofstream(dir / "proc_name") << name << "\n";
    const fs::path parent = fs::path(root_) / "devices" / "pci0000:00" /
                            (usb_driver.empty() ? "0000:00:0" + std::to_string(number) + ".0"
                                                : "0000:00:0a.0/usb1/1-" + std::to_string(number) + "/1-" +
                                                      std::to_string(number) + ":1.0");
    fs::create_directories(parent / host);
    fs::create_symlink(parent / host, dir / "device");
    const std::string bus = usb_driver.empty() ? "pci" : "usb";
    // Nothing under bus is ever created, so the subsystem and driver links dangle and only their
    // target paths carry the bus and driver names.
    fs::create_symlink(fs::path(root_) / "bus" / bus, parent / "subsystem");
    // A PCI host's driver link is named after its proc_name, and a USB host's after usb_driver.
    fs::create_symlink(fs::path(root_) / "bus" / bus / "drivers" / (usb_driver.empty() ? name : usb_driver),
                       parent / "driver");
  }
  SysfsScan scan() const { return tarvik::linux_scsi::scan_sysfs(root_); }

 private:
  std::string root_;
};

// Writes one line per adapter with its target count and its host/channel pairs in channel order.
// Then come the routes as [adapter:channel:target] node, then the unreachable devices, then the
// left-out hosts.
std::string describe(const Layout& layout) {
  std::string text;
  for (std::size_t a = 0; a < layout.adapters.size(); ++a) {
    text += "adapter " + std::to_string(a) + " targets " + std::to_string(layout.adapters[a].targets) + ":";
    for (const auto& c : layout.adapters[a].channels) {
      text += " " + std::to_string(c.host) + "/" + std::to_string(c.channel);
    }
    text += "\n";
  }
  for (const auto& r : layout.routes) {
    text += "[" + std::to_string(r.adapter) + ":" + std::to_string(r.channel) + ":" + std::to_string(r.target) +
            "] " + r.node + "\n";
  }
  for (const auto& u : layout.unreachable) text += "unreachable " + u + "\n";
  for (const auto& h : layout.left_out) text += "left out " + h + "\n";
  return text;
}

// Nodes come back ordered by address, not by sg name: 0:0:0:0, 2:0:0:0 and 2:0:1:0 give sg0, sg2,
// sg1. sg9's directory name is not an address, which leaves three nodes.
TEST(LinuxTopology, ScanReadsAddressesBlockNamesAndDrivers) {
  FakeSysfs sysfs;
  sysfs.add("sg1", "2:0:1:0", "sdb");
  sysfs.add("sg0", "0:0:0:0", "sda");
  sysfs.add("sg2", "2:0:0:0");
  sysfs.add("sg9", "not-an-address");
  sysfs.host(0, "virtio_scsi");
  sysfs.host(2, "scsi_debug");
  const SysfsScan scan = sysfs.scan();
  ASSERT_EQ(scan.nodes.size(), 3U);
  EXPECT_EQ(scan.nodes[0].name, "sg0");
  EXPECT_EQ(scan.nodes[0].block_name, "sda");
  EXPECT_EQ(scan.nodes[1].name, "sg2");
  EXPECT_EQ(scan.nodes[1].block_name, "");
  EXPECT_EQ(scan.nodes[2].name, "sg1");
  EXPECT_EQ(scan.nodes[2].address.target, 1);
  // Host 1 has no scsi_host entry, so at() is asked only for the two hosts that were made.
  EXPECT_EQ(scan.host_names.at(0), "virtio_scsi");
  EXPECT_EQ(scan.host_names.at(2), "scsi_debug");
}

TEST(LinuxTopology, ScanOfATreeWithoutScsiGenericIsEmpty) {
  // A root that does not exist yields an empty scan instead of an error.
  EXPECT_TRUE(tarvik::linux_scsi::scan_sysfs("/nonexistent-sysfs").nodes.empty());
}

// generation is 4 or 5. hosts is the host order passed to lay_out, where empty takes every host in
// ascending order. hosts_in_sysfs adds scsi_host entries, which only the USB cases need.
struct LayoutCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> nodes;  // sg name, address
  int generation;
  std::vector<int> hosts;
  const char* expected;
  struct Host {
    int number;
    std::string proc_name;
    std::string usb_driver;  // the driver of the USB interface it hangs from; empty: not on USB
  };
  std::vector<Host> hosts_in_sysfs = {};
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LinuxLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LinuxLayout, PresentsTheHostsAsTheDriverWould) {
  const LayoutCase& c = GetParam();
  FakeSysfs sysfs;
  // Each pair becomes one device directory and sg link. No block names are needed for layout.
  for (const auto& [sg, address] : c.nodes) sysfs.add(sg, address);
  for (const auto& host : c.hosts_in_sysfs) sysfs.host(host.number, host.proc_name, host.usb_driver);
  EXPECT_EQ(describe(tarvik::linux_scsi::lay_out(sysfs.scan(), c.generation, c.hosts)), c.expected);
}

// Host 0 has targets 0 and 1 on channel 0. Host 3 has targets 0 and 2 on channel 0 and target 5 on
// channel 1, so generation 5 makes channels 0/0, 3/0 and 3/1, and the targets count is 6, the
// highest target 5 plus one.
const std::vector<std::pair<std::string, std::string>> kTwoHosts = {
    {"sg0", "0:0:0:0"}, {"sg1", "0:0:1:0"}, {"sg2", "3:0:0:0"}, {"sg3", "3:1:5:0"}, {"sg4", "3:0:2:0"}};

// One device on each of hosts 0, 3, 4, 5 and 6. Only host 0 is not behind a USB bridge.
const std::vector<std::pair<std::string, std::string>> kUsbHosts = {
    {"sg0", "0:0:0:0"}, {"sg1", "3:0:0:0"}, {"sg2", "4:0:0:0"}, {"sg3", "5:0:0:0"}, {"sg4", "6:0:0:0"}};
// uas gives its hosts no proc_name: sysfs shows "(null)". A host of usb-storage's sub-driver
// ums-realtek, and one whose proc_name alone says usb-storage.
const std::vector<LayoutCase::Host> kUsbDrivers = {{0, "virtio_scsi", ""},
                                                   {3, "usb-storage", "usb-storage"},
                                                   {4, "(null)", "uas"},
                                                   {5, "usb-storage", "ums-realtek"},
                                                   {6, "usb-storage", ""}};

// Generation 5 joins all hosts into adapter 0, with each host/channel pair becoming the next
// channel. Generation 4 makes one adapter per host with its own channels and targets. Naming 3
// twice in {3, 0, 3} lists host 3 once. A named host with no devices gives an empty layout. Under
// generation 5, target 254 raises the targets count to 255. Under generation 4, a lone channel-1
// device still reports both channels of its host.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxLayout,
    ::testing::Values(
        LayoutCase{"Gen5EveryHostChannelPairInOrder", kTwoHosts, 5, {},
                   "adapter 0 targets 6: 0/0 3/0 3/1\n"
                   "[0:0:0] sg0\n[0:0:1] sg1\n[0:1:0] sg2\n[0:1:2] sg4\n[0:2:5] sg3\n"},
        LayoutCase{"Gen5HostsNarrowedAndReordered", kTwoHosts, 5, {3, 0, 3},
                   "adapter 0 targets 6: 3/0 3/1 0/0\n"
                   "[0:0:0] sg2\n[0:0:2] sg4\n[0:1:5] sg3\n[0:2:0] sg0\n[0:2:1] sg1\n"},
        LayoutCase{"Gen5OneHostOnly", kTwoHosts, 5, {0},
                   "adapter 0 targets 2: 0/0\n[0:0:0] sg0\n[0:0:1] sg1\n"},
        LayoutCase{"Gen5HostWithoutDevices", kTwoHosts, 5, {7}, ""},
        LayoutCase{"Gen5NoDevices", {}, 5, {}, ""},
        // USB bridges (usb-storage, uas) are left out unless named.
        LayoutCase{"Gen5UsbHostsLeftOut", kUsbHosts, 5, {},
                   "adapter 0 targets 1: 0/0\n[0:0:0] sg0\nleft out 3 (usb-storage)\nleft out 4 (uas)\n"
                   "left out 5 (ums-realtek)\nleft out 6 (usb-storage)\n",
                   kUsbDrivers},
        LayoutCase{"Gen5UsbHostNamed", kUsbHosts, 5, {3, 0},
                   "adapter 0 targets 1: 3/0 0/0\n[0:0:0] sg1\n[0:1:0] sg0\n", kUsbDrivers},
        LayoutCase{"Gen4UsbHostsLeftOut", kUsbHosts, 4, {},
                   "adapter 0 targets 1: 0/0\n[0:0:0] sg0\nleft out 3 (usb-storage)\nleft out 4 (uas)\n"
                   "left out 5 (ums-realtek)\nleft out 6 (usb-storage)\n",
                   kUsbDrivers},
        LayoutCase{"Gen5LunsAndHighTargetsUnreachable",
                   {{"sg0", "1:0:254:0"}, {"sg1", "1:0:254:1"}, {"sg2", "1:0:255:0"}, {"sg3", "1:2:0:0"}},
                   5, {},
                   "adapter 0 targets 255: 1/0 1/2\n[0:0:254] sg0\n[0:1:0] sg3\n"
                   "unreachable 1:0:254:1 (LUN other than 0)\nunreachable 1:0:255:0 (target id above 254)\n"},
        LayoutCase{"Gen4OnePortPerHost", kTwoHosts, 4, {},
                   "adapter 0 targets 2: 0/0\nadapter 1 targets 6: 3/0 3/1\n"
                   "[0:0:0] sg0\n[0:0:1] sg1\n[1:0:0] sg2\n[1:0:2] sg4\n[1:1:5] sg3\n"},
        LayoutCase{"Gen4HostsReordered", kTwoHosts, 4, {3, 0},
                   "adapter 0 targets 6: 3/0 3/1\nadapter 1 targets 2: 0/0\n"
                   "[0:0:0] sg2\n[0:0:2] sg4\n[0:1:5] sg3\n[1:0:0] sg0\n[1:0:1] sg1\n"},
        LayoutCase{"Gen4ChannelOneAloneStillReportsTwoChannels", {{"sg0", "4:1:3:0"}}, 4, {},
                   "adapter 0 targets 4: 4/0 4/1\n[0:1:3] sg0\n"},
        LayoutCase{"Gen4FourBitTargetsAndTwoChannels",
                   {{"sg0", "0:0:15:0"}, {"sg1", "0:0:16:0"}, {"sg2", "0:2:0:0"}, {"sg3", "0:0:1:3"}}, 4, {},
                   "adapter 0 targets 16: 0/0\n[0:0:15] sg0\n"
                   "unreachable 0:0:1:3 (LUN other than 0)\n"
                   "unreachable 0:0:16:0 (target id above 15 on a generation-4 port)\n"
                   "unreachable 0:2:0:0 (channel above 1 on a generation-4 port)\n"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// 257 hosts with one device each at target 0. Hosts 0 to 254 fill channels 0 to 254, and hosts 255
// and 256 are reported unreachable.
TEST(LinuxLayout, Gen5HasAtMost255Channels) {
  FakeSysfs sysfs;
  for (int host = 0; host < 257; ++host) sysfs.add("sg" + std::to_string(host), std::to_string(host) + ":0:0:0");
  const Layout layout = tarvik::linux_scsi::lay_out(sysfs.scan(), 5, {});
  ASSERT_EQ(layout.adapters.size(), 1U);
  EXPECT_EQ(layout.adapters[0].channels.size(), 255U);
  EXPECT_EQ(layout.routes.size(), 255U);
  EXPECT_EQ(layout.adapters[0].channels.back().host, 254);
  EXPECT_EQ(layout.unreachable,
            (std::vector<std::string>{"255:0:0:0 (more than 255 channels)", "256:0:0:0 (more than 255 channels)"}));
}

// Accepts decimal host numbers separated by commas, with spaces allowed around them. Rejected: an
// empty list, a leading, trailing or doubled comma, another separator, a sign, letters, and
// "99999999".
TEST(LinuxTopology, HostLists) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> hosts;
  };
  const Case cases[] = {
      {"0", true, {0}},          {"2,0", true, {2, 0}}, {" 3 , 1 ", true, {3, 1}}, {"", false, {}},
      {"1,", false, {}},         {",1", false, {}},     {"1;2", false, {}},        {"-1", false, {}},
      {"99999999", false, {}},   {"1,,2", false, {}},   {"a", false, {}},
  };
  for (const Case& c : cases) {
    // Starting with 42 in the vector shows that a successful parse replaces the list rather than
    // appending to it.
    std::vector<int> hosts{42};
    EXPECT_EQ(tarvik::linux_scsi::parse_host_list(c.text, &hosts), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(hosts, c.hosts) << c.text;
    }
  }
}

// Host 2 has no scsi_host entry, so its driver reads "unknown". Generation 5 lines name the
// channel with its host and channel. Generation 4 lines name a port with the \\.\scsiN: path,
// which appears here with its backslashes escaped.
TEST(LinuxTopology, ChannelMapNamesHostChannelAndDriver) {
  FakeSysfs sysfs;
  sysfs.add("sg0", "0:0:0:0");
  sysfs.add("sg1", "2:1:4:0");
  sysfs.host(0, "virtio_scsi");
  const SysfsScan scan = sysfs.scan();
  EXPECT_EQ(tarvik::linux_scsi::channel_map(tarvik::linux_scsi::lay_out(scan, 5, {}), scan),
            (std::vector<std::string>{"channel 0 is SCSI host 0 channel 0 (virtio_scsi)",
                                      "channel 1 is SCSI host 2 channel 1 (unknown)"}));
  EXPECT_EQ(tarvik::linux_scsi::channel_map(tarvik::linux_scsi::lay_out(scan, 4, {2, 0}), scan),
            (std::vector<std::string>{"port 0 (\\\\.\\scsi0:) is SCSI host 2 (unknown)",
                                      "port 1 (\\\\.\\scsi1:) is SCSI host 0 (virtio_scsi)"}));
}

// uas leaves its hosts without a proc_name; a UAS host named in TARVIK_SCSI_HOSTS is shown by its
// USB interface's driver.
TEST(LinuxTopology, ChannelMapNamesAUasHostByItsInterfaceDriver) {
  FakeSysfs sysfs;
  sysfs.add("sg0", "0:0:0:0");
  sysfs.add("sg1", "4:0:0:0");
  sysfs.host(0, "virtio_scsi");
  sysfs.host(4, "(null)", "uas");
  const SysfsScan scan = sysfs.scan();
  // Naming host 4 keeps it from being left out. Its proc_name "(null)" gives way to the interface
  // driver's name "uas".
  EXPECT_EQ(tarvik::linux_scsi::channel_map(tarvik::linux_scsi::lay_out(scan, 5, {0, 4}), scan),
            (std::vector<std::string>{"channel 0 is SCSI host 0 channel 0 (virtio_scsi)",
                                      "channel 1 is SCSI host 4 channel 0 (uas)"}));
}

}  // namespace
