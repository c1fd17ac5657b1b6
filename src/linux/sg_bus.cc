#include "linux/sg_bus.h"

#include <scsi/sg_pt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drivers/bus_trace.h"

namespace tarvik::linux_scsi {
namespace {

using drivers::BusCommand;
using drivers::BusDirection;
using drivers::BusOutcome;
using drivers::BusResult;

constexpr int kCheckCondition = 0x02;

BusResult completed(std::uint16_t status) {
  BusResult result;
  result.status = status;
  return result;
}

BusResult transport_failure() {
  BusResult result;
  result.outcome = BusOutcome::kTransportFailure;
  return result;
}

}  // namespace

std::uint32_t command_timeout(std::uint32_t requested, std::uint32_t chosen) {
  if (chosen != 0) return chosen;
  if (requested == 0) return kDefaultTimeoutSeconds;
  // The pass-through counts milliseconds in an int.
  return std::min<std::uint32_t>(requested, kLongestTimeoutSeconds);
}

BusResult bus_result(const PassThroughOutcome& outcome, const std::uint8_t* sense, const BusCommand& command) {
  if (outcome.result < 0) return transport_failure();
  if (outcome.result == SCSI_PT_DO_TIMEOUT) return completed(kTimedOut);
  if (outcome.result != SCSI_PT_DO_START_OK) return transport_failure();

  // Data that did not come from the device reads as zero, never as what the buffer held before.
  if (command.direction == BusDirection::kIn && command.data != nullptr) {
    const std::size_t residual =
        std::min(command.data_length, static_cast<std::size_t>(std::max(outcome.residual, 0)));
    std::memset(command.data + (command.data_length - residual), 0, residual);
  }

  switch (outcome.category) {
    case SCSI_PT_RESULT_GOOD:
      return completed(0);
    case SCSI_PT_RESULT_SENSE: {
      BusResult result = completed(kCheckCondition);
      const std::size_t length =
          std::min(drivers::kBusSenseLength, static_cast<std::size_t>(std::max(outcome.sense_length, 0)));
      if (sense != nullptr) std::memcpy(result.sense, sense, length);
      return result;
    }
    case SCSI_PT_RESULT_STATUS:
      // A check condition without sense data comes here too: status 2 with zero sense bytes.
      return completed(static_cast<std::uint16_t>(outcome.scsi_status & 0xFF));
    case SCSI_PT_RESULT_TRANSPORT_ERR:
      if (outcome.host_status == 0) return completed(kDriverStatus);
      if (outcome.host_status == 3) return completed(kTimedOut);  // DID_TIME_OUT
      return completed(static_cast<std::uint16_t>(kHostStatusBase + (outcome.host_status & 0xFF)));
    default:
      return transport_failure();
  }
}

SgBus::SgBus(std::string device_directory) : directory_(std::move(device_directory)) {}

SgBus::~SgBus() {
  if (pt_ != nullptr) destruct_scsi_pt_obj(pt_);
  for (auto& [address, device] : devices_) {
    if (device.fd >= 0) scsi_pt_close_device(device.fd);
  }
}

void SgBus::add_route(int adapter, int channel, int target, const std::string& node) {
  devices_[Address{adapter, channel, target}].path = directory_ + "/" + node;
}

std::vector<std::string> SgBus::open_devices(bool* all_refused) {
  std::vector<std::string> failures;
  bool any_opened = false;
  bool any_refused = false;
  for (auto& [address, device] : devices_) {
    if (device.fd >= 0) {
      any_opened = true;
      continue;
    }
    const int fd = scsi_pt_open_device(device.path.c_str(), false, 0);
    if (fd >= 0) {
      device.fd = fd;
      any_opened = true;
      continue;
    }
    const int error = -fd;
    if (error == EACCES || error == EPERM) any_refused = true;
    failures.push_back(device.path + ": " + std::strerror(error));
  }
  *all_refused = any_refused && !any_opened;
  return failures;
}

BusResult SgBus::execute(const BusCommand& command) {
  auto found = devices_.find(Address{command.adapter, command.channel, command.target});
  if (found == devices_.end()) return completed(drivers::kNoDeviceStatus);
  const Device& device = found->second;

  BusResult result;
  if (device.fd < 0) {
    result = transport_failure();
  } else {
    if (pt_ == nullptr) pt_ = construct_scsi_pt_obj();
    if (pt_ == nullptr) return transport_failure();
    clear_scsi_pt_obj(pt_);
    // The object keeps the descriptor of the device it last served: give it this command's.
    if (get_pt_file_handle(pt_) != device.fd && set_pt_file_handle(pt_, device.fd, 0) != 0) {
      result = transport_failure();
      if (trace_ != nullptr) drivers::write_bus_trace(trace_, command, result);
      return result;
    }
    std::uint8_t sense[drivers::kBusSenseLength] = {};
    set_scsi_pt_cdb(pt_, command.cdb, static_cast<int>(command.cdb_length));
    set_scsi_pt_sense(pt_, sense, sizeof sense);
    if (command.direction == BusDirection::kIn && command.data_length > 0) {
      set_scsi_pt_data_in(pt_, command.data, static_cast<int>(command.data_length));
    } else if (command.direction == BusDirection::kOut && command.data_length > 0) {
      set_scsi_pt_data_out(pt_, command.data, static_cast<int>(command.data_length));
    }
    const int timeout = static_cast<int>(command_timeout(command.timeout_seconds, timeout_seconds_));
    PassThroughOutcome outcome;
    outcome.result = do_scsi_pt(pt_, device.fd, timeout, 0);
    if (outcome.result == SCSI_PT_DO_START_OK) {
      outcome.category = get_scsi_pt_result_category(pt_);
      outcome.scsi_status = get_scsi_pt_status_response(pt_);
      outcome.host_status = get_scsi_pt_transport_err(pt_);
      outcome.sense_length = get_scsi_pt_sense_len(pt_);
      outcome.residual = get_scsi_pt_resid(pt_);
    }
    result = bus_result(outcome, sense, command);
  }
  if (trace_ != nullptr) drivers::write_bus_trace(trace_, command, result);
  return result;
}

}  // namespace tarvik::linux_scsi
