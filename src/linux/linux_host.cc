/*
 * Builds the host's driver models from a layout and publishes them under device names. The
 * constructor first gives the bus every route, then builds one Gen4Port per adapter when the
 * generation is 4; for any other generation it builds a single Gen5ControlDevice that lists each
 * adapter as a controller. register_devices must come after construction. It clears the namespace
 * and registers the models, and the destructor clears the namespace again so no name outlives the
 * models it points to.
 */
#include "linux/linux_host.h"

#include <string>

#include "platform/device_namespace.h"

namespace tarvik::linux_scsi {

LinuxHost::LinuxHost(const Layout& layout, std::unique_ptr<SgBus> bus) : bus_(std::move(bus)) {
  // Routes go to the bus before the early return below, so the bus holds them even when no model
  // is built.
  for (const Route& route : layout.routes) bus_->add_route(route.adapter, route.channel, route.target, route.node, &route.address);
  if (layout.adapters.empty()) return;
  if (layout.generation == 4) {
    for (std::size_t i = 0; i < layout.adapters.size(); ++i) {
      drivers::Gen4PortConfig config;
      config.bus_adapter = static_cast<int>(i);
      // The channel and target counts are narrowed to a byte; the layout keeps generation-4 ports
      // to 2 channels and 16 targets.
      config.channels = static_cast<std::uint8_t>(layout.adapters[i].channels.size());
      config.targets = static_cast<std::uint8_t>(layout.adapters[i].targets);
      ports_.push_back(std::make_unique<drivers::Gen4Port>(*bus_, config));
    }
  } else {
    drivers::Gen5Config config;
    for (std::size_t i = 0; i < layout.adapters.size(); ++i) {
      drivers::Gen5ControllerConfig controller;
      controller.bus_adapter = static_cast<int>(i);
      controller.channels = static_cast<std::uint8_t>(layout.adapters[i].channels.size());
      controller.targets = static_cast<std::uint8_t>(layout.adapters[i].targets);
      config.controllers.push_back(controller);
    }
    // The count reported is the number of controllers listed.
    config.reported_count = static_cast<std::uint8_t>(config.controllers.size());
    control_ = std::make_unique<drivers::Gen5ControlDevice>(*bus_, std::move(config));
  }
}

void LinuxHost::register_devices() {
  standin::clear_devices();
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    // Each port is named by its index: port 0 becomes "\\.\scsi0:", the same text channel_map
    // prints for it.
    standin::register_device("\\\\.\\scsi" + std::to_string(i) + ":", ports_[i].get());
  }
  if (control_) standin::register_device("\\\\.\\OrmDevice0", control_.get());
}

// Clearing the namespace here stops the registered names from pointing at models that are about to
// be destroyed.
LinuxHost::~LinuxHost() { standin::clear_devices(); }

}  // namespace tarvik::linux_scsi
