#include "sim/host.h"

#include <string>

#include "platform/device_namespace.h"
#include "sim/device_trace.h"

namespace tarvik::sim {

SimulatedHost::SimulatedHost(const Rig& rig) : bus_(rig), generation_(rig.driver) {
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
      // Example: the adapter at index 1 is opened as \\.\scsi1:.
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
          adapter.info_failure == AdapterSpec::InfoFailure::kDriverStatus ? adapter.info_status : 0;
      controller.info_ioctl_fails = adapter.info_failure == AdapterSpec::InfoFailure::kIoctlFails;
      config.controllers.push_back(controller);
    }
    config.reported_count = rig.controller_count;
    config.count_status = rig.controller_count_status;
    config.count_ioctl_fails = rig.controller_count_ioctl_fails;
    // Copies each start-up query's failure setting by index; the rig reads exactly two of these
    // from startup_queries.
    for (std::size_t q = 0; q < config.startup.size(); ++q) {
      config.startup[q].ioctl_fails = rig.startup_queries[q].ioctl_fails;
      config.startup[q].status = rig.startup_queries[q].status;
    }
    control_ = std::make_unique<drivers::Gen5ControlDevice>(bus_, std::move(config));
    standin::register_device("\\\\.\\OrmDevice0", control_.get());
  }
}

SimulatedHost::~SimulatedHost() { standin::clear_devices(); }

void SimulatedHost::trace_devices(std::FILE* trace) {
  standin::set_device_observer([trace](const standin::DeviceEvent& event) { write_device_event(trace, event); });
  // Copied out, so the lambda captures only the FILE pointer and the generation, not this.
  const int generation = generation_;
  auto on_query = [trace, generation](const drivers::QueryEvent& event) {
    write_query_event(trace, event, generation);
  };
  for (auto& port : ports_) port->set_query_observer(on_query);
  if (control_) control_->set_query_observer(on_query);
}

}  // namespace tarvik::sim
