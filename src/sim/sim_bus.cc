/*
 * Builds one simulated drive per rig device, keyed by adapter, channel and target, and answers
 * each bus command from it. `execute` finds the drive at the command's address; an empty address
 * gets `kNoDeviceStatus` and is neither traced nor counted as a save. Otherwise `run` lets the
 * first armed matching fault answer in place of the drive. After that the command is traced, and
 * any change to the drive's saved values goes to the save handler. `bus_probe` brackets every
 * `execute`.
 */
#include "sim/sim_bus.h"

#include <algorithm>

#include "drivers/bus_trace.h"

namespace tarvik::sim {

using drivers::BusCommand;
using drivers::BusDirection;
using drivers::BusOutcome;
using drivers::BusResult;

// Opcodes are the standard SCSI ones: 0x12 INQUIRY, 0x1A MODE SENSE(6) and 0x15 MODE SELECT(6).
ScsiCommandKind classify(const std::uint8_t* cdb, std::size_t cdb_length) {
  if (cdb_length == 0) return ScsiCommandKind::kOther;
  switch (cdb[0]) {
    case 0x12:
      // With EVPD clear, or a CDB too short to hold a page code, this is a plain INQUIRY; with
      // EVPD set, only page 0xC0 has its own kind.
      if (cdb_length < 3 || (cdb[1] & 0x01) == 0) return ScsiCommandKind::kInquiry;
      return cdb[2] == 0xC0 ? ScsiCommandKind::kVpdC0 : ScsiCommandKind::kOther;
    case 0x1A: return ScsiCommandKind::kModeSense;
    case 0x15: return ScsiCommandKind::kModeSelect;
    default: return ScsiCommandKind::kOther;
  }
}

// `d` is kept as the device's index for the save handler; a later device at an address already
// taken is not added, since `emplace` keeps the first.
SimulatedBus::SimulatedBus(const Rig& rig) {
  for (std::size_t a = 0; a < rig.adapters.size(); ++a) {
    const std::vector<DeviceSpec>& specs = rig.adapters[a].devices;
    for (std::size_t d = 0; d < specs.size(); ++d) {
      devices_.emplace(Address{static_cast<int>(a), specs[d].channel, specs[d].target},
                       Device{SimDrive(specs[d]), specs[d].faults, d});
    }
  }
}

void (*bus_probe)(bool entering) = nullptr;

namespace {

struct BusProbe {
  BusProbe() {
    if (bus_probe != nullptr) bus_probe(true);
  }
  ~BusProbe() {
    if (bus_probe != nullptr) bus_probe(false);
  }
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;
};

}  // namespace

BusResult SimulatedBus::execute(const BusCommand& command) {
  // Made first so that the lookup, the drive, the trace and the save handler all fall between the
  // probe's enter and leave.
  const BusProbe probe;
  auto found = devices_.find(Address{command.adapter, command.channel, command.target});
  if (found == devices_.end()) {
    BusResult nobody;
    nobody.status = drivers::kNoDeviceStatus;
    return nobody;
  }
  Device& device = found->second;
  BusResult result = run(device, command);
  if (trace_ != nullptr) drivers::write_bus_trace(trace_, command, result);
  // `take_saved_change` is called before `on_saved_` is tested, so the flag is cleared even when
  // no handler is set.
  if (device.drive.take_saved_change() && on_saved_) {
    on_saved_(static_cast<std::size_t>(command.adapter), device.index, device.drive.saved_values());
  }
  return result;
}

BusResult SimulatedBus::run(Device& device, const BusCommand& command) {
  BusResult result;
  const ScsiCommandKind kind = classify(command.cdb, command.cdb_length);
  for (FaultSpec& fault : device.faults) {
    // A fault with count 0 is spent; a negative count never reaches 0, so such a fault fires on
    // every matching command.
    if ((fault.command != kind && fault.command != ScsiCommandKind::kAny) || fault.count == 0) continue;
    // Skipped commands fall through to later faults or the drive; with skip 2 and count 1, the
    // third matching command fails.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.count > 0) --fault.count;
    switch (fault.kind) {
      case FaultSpec::Kind::kIoctlFails:
        result.outcome = BusOutcome::kTransportFailure;
        break;
      case FaultSpec::Kind::kDriverStatus:
        result.outcome = BusOutcome::kDriverError;
        result.status = fault.status;
        break;
      case FaultSpec::Kind::kCheckCondition:
        std::copy(fault.sense.begin(), fault.sense.end(), result.sense);
        // Status 2 is CHECK CONDITION, with the fault's sense bytes as its sense data.
        result.status = 2;
        break;
      case FaultSpec::Kind::kStatus:
        result.status = fault.status;
        break;
      case FaultSpec::Kind::kRequestStatus:
        result.outcome = BusOutcome::kDriverError;
        result.request_status = fault.request_status;
        result.status = static_cast<std::uint16_t>(fault.request_status);
        std::copy(fault.sense.begin(), fault.sense.end(), result.sense);
        break;
    }
    // A faulted command never reaches the drive, so its state and saved values stay as they were.
    return result;
  }
  const DriveResult answer =
      device.drive.execute(command.cdb, command.cdb_length, command.direction, command.data,
                           command.data_length);
  result.status = answer.status;
  std::copy(answer.sense.begin(), answer.sense.end(), result.sense);
  return result;
}

}  // namespace tarvik::sim
