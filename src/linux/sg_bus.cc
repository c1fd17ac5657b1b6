#include "linux/sg_bus.h"

#include <scsi/sg.h>
#include <scsi/sg_pt.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// The driver and host statuses of the Linux SCSI layer that sort an answer.
constexpr int kDriverMask = 0x0f;
constexpr int kDriverTimeout = 0x06;
constexpr int kDriverSense = 0x08;
constexpr int kHostTimedOut = 0x03;  // DID_TIME_OUT
constexpr int kStatusMask = 0x7e;    // the status byte without its obsolete and vendor bits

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

PassThroughOutcome outcome_of(const sg_io_hdr& header) {
  PassThroughOutcome outcome;
  const int driver = header.driver_status & kDriverMask;
  const int status = header.status & kStatusMask;
  if (driver == kDriverTimeout || header.host_status == kHostTimedOut) {
    outcome.result = SCSI_PT_DO_TIMEOUT;
    return outcome;
  }
  outcome.result = SCSI_PT_DO_START_OK;
  if (header.host_status != 0 || (driver != 0 && driver != kDriverSense)) {
    outcome.category = SCSI_PT_RESULT_TRANSPORT_ERR;
  } else if (driver == kDriverSense || status == kCheckCondition || status == kCommandTerminated) {
    outcome.category = SCSI_PT_RESULT_SENSE;
  } else if (status != 0) {
    outcome.category = SCSI_PT_RESULT_STATUS;
  } else {
    outcome.category = SCSI_PT_RESULT_GOOD;
  }
  outcome.scsi_status = header.status;
  outcome.host_status = header.host_status;
  outcome.sense_length = header.sb_len_wr;
  outcome.residual = header.resid;
  return outcome;
}

int submit_and_fetch(int fd, sg_io_hdr* header) {
  // Not tried again on a failure: whether the command went out is not known.
  if (write(fd, header, sizeof *header) < 0) return -errno;
  while (true) {
    pollfd answer{fd, POLLIN, 0};
    if (poll(&answer, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    const ssize_t got = read(fd, header, sizeof *header);
    if (got == static_cast<ssize_t>(sizeof *header)) return 0;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got < 0 ? -errno : -EIO;
  }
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
    std::uint8_t sense[drivers::kBusSenseLength] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.dxfer_direction = SG_DXFER_NONE;
    // The driver only reads the CDB.
    header.cmdp = const_cast<std::uint8_t*>(command.cdb);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    header.cmd_len = static_cast<unsigned char>(command.cdb_length);
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    if (command.direction != BusDirection::kNone && command.data_length > 0) {
      header.dxfer_direction = command.direction == BusDirection::kIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
      header.dxferp = command.data;
      header.dxfer_len = static_cast<unsigned int>(command.data_length);
    }
    // In milliseconds; the longest time-out fits an int.
    header.timeout = command_timeout(command.timeout_seconds, timeout_seconds_) * 1000U;
    PassThroughOutcome outcome;
    outcome.result = submit_and_fetch(device.fd, &header);
    if (outcome.result == 0) outcome = outcome_of(header);
    result = bus_result(outcome, sense, command);
  }
  if (trace_ != nullptr) drivers::write_bus_trace(trace_, command, result);
  return result;
}

}  // namespace tarvik::linux_scsi
