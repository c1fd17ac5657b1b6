#include "sim/host.h"

#include <string>

#include "platform/device_namespace.h"

namespace tarvik::sim {

SimulatedHost::SimulatedHost(const Rig& rig) : bus_(rig) {
  standin::clear_devices();
  if (rig.driver == 4) {
    for (std::size_t i = 0; i < rig.adapters.size(); ++i) {
      const AdapterSpec& adapter = rig.adapters[i];
      drivers::Gen4PortConfig config;
      config.bus_adapter = static_cast<int>(i);
      config.channels = adapter.channels;
      config.targets = adapter.targets;
      switch (adapter.info_failure) {
        case AdapterSpec::InfoFailure::kNone:
          config.info_query = drivers::Gen4PortConfig::InfoQuery::kAnswers;
          break;
        case AdapterSpec::InfoFailure::kDriverStatus:
          config.info_query = drivers::Gen4PortConfig::InfoQuery::kDriverStatus;
          config.info_driver_status = static_cast<std::uint16_t>(adapter.info_status);
          break;
        case AdapterSpec::InfoFailure::kIoctlFails:
          config.info_query = drivers::Gen4PortConfig::InfoQuery::kIoctlFails;
          break;
      }
      ports_.push_back(std::make_unique<drivers::Gen4Port>(bus_, config));
      standin::register_device("\\\\.\\scsi" + std::to_string(i) + ":", ports_.back().get());
    }
  } else if (rig.driver == 5) {
    drivers::Gen5Config config;
    for (std::size_t i = 0; i < rig.adapters.size(); ++i) {
      const AdapterSpec& adapter = rig.adapters[i];
      drivers::Gen5ControllerConfig controller;
      controller.bus_adapter = static_cast<int>(i);
      controller.channels = adapter.channels;
      controller.targets = adapter.targets;
      controller.info_status =
          adapter.info_failure == AdapterSpec::InfoFailure::kNone ? 0 : adapter.info_status;
      config.controllers.push_back(controller);
    }
    config.reported_count = rig.controller_count;
    config.count_status = rig.controller_count_status;
    control_ = std::make_unique<drivers::Gen5ControlDevice>(bus_, std::move(config));
    standin::register_device("\\\\.\\OrmDevice0", control_.get());
  }
}

SimulatedHost::~SimulatedHost() { standin::clear_devices(); }

}  // namespace tarvik::sim
