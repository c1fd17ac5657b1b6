// The rig loader on arbitrary JSON: a clear error or a rig whose drives power on, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/rig.h"
#include "sim/sim_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const tarvik::sim::Rig rig = tarvik::sim::parse_rig(text);
    tarvik::sim::SimulatedBus bus(rig);
    // Every drive answers the utility's MODE SENSE.
    for (std::size_t a = 0; a < rig.adapters.size(); ++a) {
      for (const tarvik::sim::DeviceSpec& device : rig.adapters[a].devices) {
        std::uint8_t cdb[6] = {0x1A, 0, 0x3F, 0, 240, 0};
        std::uint8_t buffer[240];
        tarvik::drivers::BusCommand command;
        command.adapter = static_cast<int>(a);
        command.channel = device.channel;
        command.target = device.target;
        command.cdb = cdb;
        command.cdb_length = 6;
        command.direction = tarvik::drivers::BusDirection::kIn;
        command.data = buffer;
        command.data_length = sizeof buffer;
        bus.execute(command);
      }
    }
  } catch (const tarvik::sim::RigError&) {
  }
  return 0;
}
