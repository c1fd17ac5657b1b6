// The drives of a Linux host, laid out as tarvik lays them out (the same environment, sysfs scan,
// channel map and SCSI generic bus), so that a captured rig has the addresses tarvik shows.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "capture/sources.h"
#include "linux/host_setup.h"
#include "linux/sg_bus.h"
#include "linux/topology.h"

namespace tarvik::capture {
namespace {

using linux_scsi::Layout;

// Builds the rig description of the layout: the layout's generation under "driver" and, for each
// adapter in layout order, its channel count and its targets value.
nlohmann::ordered_json layout_frame(const Layout& layout) {
  nlohmann::ordered_json frame;
  frame["comment"] = "Captured by tarvik-capture on a Linux host.";
  frame["driver"] = layout.generation;
  frame["adapters"] = nlohmann::ordered_json::array();
  for (const linux_scsi::Adapter& adapter : layout.adapters) {
    nlohmann::ordered_json a;
    a["channels"] = adapter.channels.size();
    a["targets"] = adapter.targets;
    frame["adapters"].push_back(a);
  }
  return frame;
}

// A Source over the host's SCSI generic bus. The constructor registers every route of the layout
// with the bus and records its address in the same order, so addresses() lists the routes as laid
// out and the frame is fixed once at construction.
class HostSource : public Source {
 public:
  explicit HostSource(const Layout& layout) : frame_(layout_frame(layout)) {
    bus_.set_notices(stderr, "tarvik-capture");
    for (const linux_scsi::Route& route : layout.routes) {
      bus_.add_route(route.adapter, route.channel, route.target, route.node, &route.address);
      addresses_.push_back(
          {route.adapter, static_cast<std::uint8_t>(route.channel), static_cast<std::uint8_t>(route.target)});
    }
  }
  drivers::ScsiBus& bus() override { return bus_; }
  const std::vector<Address>& addresses() const override { return addresses_; }
  const nlohmann::ordered_json& frame() const override { return frame_; }
  // Exposes the concrete bus so host_source can set the timeout and open the devices, which the
  // Source interface does not offer.
  linux_scsi::SgBus& sg_bus() { return bus_; }

 private:
  nlohmann::ordered_json frame_;
  linux_scsi::SgBus bus_;
  std::vector<Address> addresses_;
};

}  // namespace

// The order matters: the timeout and layout are read first, the source is built from the layout,
// and the timeout is set before the devices are opened. If any step fails, the result is null with
// an empty error, so this function adds no message of its own.
std::unique_ptr<Source> host_source(std::string* error) {
  std::uint32_t timeout = 0;
  Layout layout;
  if (!linux_scsi::read_host_timeout("tarvik-capture", &timeout) ||
      !linux_scsi::lay_out_host("tarvik-capture", &layout)) {
    error->clear();
    return nullptr;
  }
  auto source = std::make_unique<HostSource>(layout);
  source->sg_bus().set_timeout(timeout);
  if (!linux_scsi::open_host_devices("tarvik-capture", source->sg_bus())) {
    error->clear();
    return nullptr;
  }
  return source;
}

}  // namespace tarvik::capture
