// The bus under the driver models: it runs one CDB at (adapter, channel, target) and returns the
// status, the data and the sense data. The simulated rig is one bus; a host's SCSI generic
// driver can be another. Driver models know nothing else of what is behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::drivers {

enum class BusDirection { kNone, kIn, kOut };

struct BusCommand {
  int adapter = 0;
  std::uint8_t channel = 0;
  std::uint8_t target = 0;
  const std::uint8_t* cdb = nullptr;
  std::size_t cdb_length = 0;
  BusDirection direction = BusDirection::kNone;
  std::uint8_t* data = nullptr;  // read into for kIn, sent from for kOut
  std::size_t data_length = 0;
  std::uint32_t timeout_seconds = 0;  // the request's time-out; 0: the bus's own
};

enum class BusOutcome {
  kCompleted,         // the command ran; status is its completion status (0, 2, 14, ...)
  kDriverError,       // the driver refused the request; status is the driver's error
  kTransportFailure,  // the request never got through: the I/O-control call fails
};

constexpr std::size_t kBusSenseLength = 64;

struct BusResult {
  BusOutcome outcome = BusOutcome::kCompleted;
  std::uint16_t status = 0;
  std::uint8_t sense[kBusSenseLength] = {};  // with status 2
  // kDriverError under a generation-5 control device: the 32-bit request status, when not 0
  // (status then holds its low 16 bits).
  std::uint32_t request_status = 0;
};

// The completion status of an address where no device answers (selection time-out).
constexpr std::uint16_t kNoDeviceStatus = 14;

class ScsiBus {
 public:
  virtual ~ScsiBus() = default;
  virtual BusResult execute(const BusCommand& command) = 0;
};

}  // namespace tarvik::drivers
