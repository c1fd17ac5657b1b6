// Captured devices for the tests: a device of a rig, captured through the simulated bus.
#pragma once

#include <string>

#include "capture/capture.h"
#include "sim/rig.h"
#include "sim/sim_bus.h"

namespace tarvik::capture::testing {

inline CapturedDevice captured(const std::string& device_json) {
  sim::SimulatedBus bus(sim::parse_rig(R"({"driver": 4, "adapters": [{"devices": [)" + device_json + "]}]}"));
  return capture_devices(bus, {{0, 0, 0}}).devices.at(0);
}

}  // namespace tarvik::capture::testing
