// The simulated rig as a bus: its drives at their addresses, the faults injected into their
// commands, and the trace of every command that reaches a drive.
#pragma once

#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "drivers/bus.h"
#include "sim/drive.h"
#include "sim/rig.h"

namespace tarvik::sim {

class SimulatedBus : public drivers::ScsiBus {
 public:
  explicit SimulatedBus(const Rig& rig);
  drivers::BusResult execute(const drivers::BusCommand& command) override;

  // Appends one JSON object per line for every command that reaches a drive; null for none.
  void set_trace(std::FILE* trace) { trace_ = trace; }

 private:
  struct Device {
    SimDrive drive;
    std::vector<FaultSpec> faults;
  };
  using Address = std::tuple<int, int, int>;

  drivers::BusResult run(Device& device, const drivers::BusCommand& command);
  void write_trace(const drivers::BusCommand& command, const drivers::BusResult& result);

  std::map<Address, Device> devices_;
  std::FILE* trace_ = nullptr;
};

// Which of the utility's commands a CDB is, for fault injection.
ScsiCommandKind classify(const std::uint8_t* cdb, std::size_t cdb_length);

}  // namespace tarvik::sim
