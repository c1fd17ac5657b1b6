// A simulated host: the rig's bus, with the driver of the rig's generation registered in the
// device namespace under the names the utility opens.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "sim/rig.h"
#include "sim/sim_bus.h"

namespace tarvik::sim {

class SimulatedHost {
 public:
  explicit SimulatedHost(const Rig& rig);
  ~SimulatedHost();
  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  SimulatedBus& bus() { return bus_; }

  // Adds to the trace the device names opened and closed and the queries the drivers answer.
  void trace_devices(std::FILE* trace);

  // Where the generation-5 control device reads and writes the caller's records and buffers (the
  // stand-in's own memory unless told otherwise).
  void set_caller_memory(drivers::CallerMemory& memory) {
    if (control_) control_->set_caller_memory(memory);
  }

 private:
  SimulatedBus bus_;
  std::vector<std::unique_ptr<drivers::Gen4Port>> ports_;
  std::unique_ptr<drivers::Gen5ControlDevice> control_;
  int generation_;
};

}  // namespace tarvik::sim
