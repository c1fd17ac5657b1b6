// The simulated rig as a bus: its drives at their addresses, the faults injected into their
// commands, and the trace of every command that reaches a drive.
#pragma once

#include <cstdio>
#include <functional>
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

  // Called when a command changed a drive's saved values, with the drive's adapter and its place
  // in the adapter's list of devices.
  using SaveHandler = std::function<void(std::size_t adapter, std::size_t device, const SavedValues&)>;
  void set_save_handler(SaveHandler handler) { on_saved_ = std::move(handler); }

 private:
  struct Device {
    SimDrive drive;
    std::vector<FaultSpec> faults;
    std::size_t index;  // its place in the adapter's list of devices
  };
  using Address = std::tuple<int, int, int>;

  drivers::BusResult run(Device& device, const drivers::BusCommand& command);

  std::map<Address, Device> devices_;
  std::FILE* trace_ = nullptr;
  SaveHandler on_saved_;
};

// Told when a command enters (true) and leaves (false) the simulated bus. Null, but in the
// benchmarks' allocation-counting build, which counts what the simulator allocates apart from
// what the utility does.
extern void (*bus_probe)(bool entering);

// Which of the utility's commands a CDB is, for fault injection.
ScsiCommandKind classify(const std::uint8_t* cdb, std::size_t cdb_length);

}  // namespace tarvik::sim
