#include "linux/sg_bus.h"

#include <scsi/sg.h>
#include <scsi/sg_pt.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drivers/bus_trace.h"
#include "linux/interrupts.h"
#include "linux/sense_format.h"

namespace tarvik::linux_scsi {
namespace {

using drivers::BusCommand;
using drivers::BusDirection;
using drivers::BusOutcome;
using drivers::BusResult;

constexpr int kCheckCondition = 0x02;
constexpr int kCommandTerminated = 0x22;

// Descriptors left to the rest of the process, beyond those open when the bus is made: the log,
// the trace, an MDF file, and what the C library may open for itself.
constexpr rlim_t kReservedDescriptors = 16;
// The most nodes the bus holds open, whatever the limit.
constexpr rlim_t kMostNodes = 1U << 16;
// The nodes given up when the table of open files is full all the same, so that an MDF file and
// the C library still find room after the bus has opened the node it wanted.
constexpr std::size_t kRoomOnAFullTable = 4;

// The descriptors open below the limit: the standard streams and whatever the parent left open
// (a descriptor at or above the limit takes no room below it).
rlim_t descriptors_open(rlim_t limit) {
  rlim_t count = 0;
  for (rlim_t fd = 0; fd < limit; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

std::size_t default_open_limit() {
  rlimit limit{};
  // So high a limit leaves the most nodes room whatever is open (the descriptors are not counted).
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= 2 * kMostNodes + kReservedDescriptors) {
    return kMostNodes;
  }
  const rlim_t taken = descriptors_open(limit.rlim_cur) + kReservedDescriptors;
  if (limit.rlim_cur <= taken) return 1;
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - taken, kMostNodes));
}

std::string address_text(const ScsiAddress& a) {
  return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" + std::to_string(a.target) + ":" +
         std::to_string(a.lun);
}

bool same_address(const ScsiAddress& a, const ScsiAddress& b) {
  return a.host == b.host && a.channel == b.channel && a.target == b.target && a.lun == b.lun;
}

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
      // The pass-through counts a command as having sense data when the kernel flags it so, whatever
      // the status: a BUSY that outlasted the time-out comes back that way, with no sense bytes.
      // Such a status is the device's own, as any status other than check condition.
      const int status = outcome.scsi_status & 0xFF;
      if (status != 0 && status != kCheckCondition && status != kCommandTerminated)
        return completed(static_cast<std::uint16_t>(status));
      BusResult result = completed(kCheckCondition);
      const std::size_t length =
          std::min(drivers::kBusSenseLength, static_cast<std::size_t>(std::max(outcome.sense_length, 0)));
      if (sense != nullptr) {
        std::memcpy(result.sense, sense, length);
        to_fixed_format(result.sense, length, sizeof result.sense);
      }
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

SgBus::SgBus(std::string device_directory)
    : directory_(std::move(device_directory)), open_limit_(default_open_limit()) {}

SgBus::~SgBus() {
  if (pt_ != nullptr) destruct_scsi_pt_obj(pt_);
  // The nodes are closed here as the host closes them (a derived bus is gone by now).
  while (!held_.empty()) {
    scsi_pt_close_device(held_.front()->fd);
    held_.front()->fd = -1;
    held_.pop_front();
  }
}

bool SgBus::is_open(int adapter, int channel, int target) const {
  auto found = devices_.find(Address{adapter, channel, target});
  return found != devices_.end() && found->second.fd >= 0;
}

int SgBus::open_node_file(const char* path) { return scsi_pt_open_device(path, false, 0); }

void SgBus::close_node_file(int fd) { scsi_pt_close_device(fd); }

bool SgBus::node_address(int fd, ScsiAddress* address) {
  sg_scsi_id id{};
  if (ioctl(fd, SG_GET_SCSI_ID, &id) != 0) return false;
  address->host = id.host_no;
  address->channel = id.channel;
  address->target = id.scsi_id;
  address->lun = id.lun;
  return true;
}

void SgBus::close_oldest() {
  Device* device = held_.front();
  held_.pop_front();
  close_node_file(device->fd);
  device->fd = -1;
}

bool SgBus::same_device(Device& device, int fd) {
  if (!device.checked) return true;
  ScsiAddress now;
  const bool told = node_address(fd, &now);
  if (told && same_address(now, device.address)) return true;
  device.changed = true;
  device.usable = false;
  if (notices_ != nullptr) {
    const std::string found = told ? "SCSI address " + address_text(now) : "no SCSI address";
    std::fprintf(notices_, "%s: %s: the device changed: %s where %s was; its commands fail\n", program_,
                 device.path.c_str(), found.c_str(), address_text(device.address).c_str());
  }
  return false;
}

int SgBus::open_node(Device& device) {
  if (device.changed) return kChanged;
  while (!held_.empty() && held_.size() >= open_limit_) close_oldest();
  while (true) {
    const int fd = open_node_file(device.path.c_str());
    if (fd >= 0) {
      if (!same_device(device, fd)) {
        close_node_file(fd);
        return kChanged;
      }
      device.fd = fd;
      device.usable = true;
      held_.push_back(&device);
      return 0;
    }
    // The process's or the system's table of open files is full: more is open than the limit was
    // made for. Nodes of ours are given up, enough to leave room for a few files once this one is
    // open, and the bus keeps that many fewer from now on.
    if ((-fd != EMFILE && -fd != ENFILE) || held_.empty()) return -fd;
    const std::size_t keep = held_.size() > kRoomOnAFullTable ? held_.size() - kRoomOnAFullTable : 0;
    while (held_.size() > keep) close_oldest();
    open_limit_ = keep + 1;
  }
}

void SgBus::add_route(int adapter, int channel, int target, const std::string& node,
                      const ScsiAddress* scsi_address) {
  Device& device = devices_[Address{adapter, channel, target}];
  device.path = directory_ + "/" + node;
  device.checked = scsi_address != nullptr;
  if (scsi_address != nullptr) device.address = *scsi_address;
}

std::vector<std::string> SgBus::open_devices(bool* all_refused) {
  std::vector<std::string> failures;
  bool any_opened = false;
  bool any_refused = false;
  for (auto& [address, device] : devices_) {
    if (device.usable) {
      any_opened = true;
      continue;
    }
    const int error = open_node(device);
    if (error == 0) {
      any_opened = true;
      continue;
    }
    if (error == EACCES || error == EPERM) any_refused = true;
    // A device that changed has been named already.
    if (error != kChanged) failures.push_back(device.path + ": " + std::strerror(error));
  }
  *all_refused = any_refused && !any_opened;
  return failures;
}

BusResult SgBus::execute(const BusCommand& command) {
  // A signal that ends the run lets the command complete and be traced first.
  hold_interrupts();
  const BusResult result = execute_held(command);
  release_interrupts();
  return result;
}

BusResult SgBus::execute_held(const BusCommand& command) {
  auto found = devices_.find(Address{command.adapter, command.channel, command.target});
  if (found == devices_.end()) return completed(drivers::kNoDeviceStatus);
  Device& device = found->second;

  BusResult result;
  // A node closed to make room is opened again; one that never opened stays unusable.
  if (device.fd < 0 && device.usable) open_node(device);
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
