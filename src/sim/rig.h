// A rig: which driver is installed, its adapters, and the devices at their addresses, read from
// JSON. The format is described in docs/rig-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik::sim {

class RigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ScsiCommandKind { kInquiry, kVpdC0, kModeSense, kModeSelect, kOther };

struct FaultSpec {
  ScsiCommandKind command = ScsiCommandKind::kInquiry;
  enum class Kind { kCheckCondition, kStatus, kDriverStatus, kIoctlFails } kind = Kind::kStatus;
  std::uint16_t status = 0;  // kStatus: completion status; kDriverStatus: the driver's status
  std::array<std::uint8_t, 64> sense{};
  int skip = 0;    // how many matching commands pass unharmed first
  int count = -1;  // how many commands it hits after those; -1 for all
};

struct BlockDescriptor {
  std::uint32_t blocks = 0;
  std::uint32_t block_length = 512;
};

struct DeviceSpec {
  std::uint8_t channel = 0;
  std::uint8_t target = 0;
  std::vector<std::uint8_t> inquiry;               // standard inquiry data, 96 bytes
  std::optional<std::vector<std::uint8_t>> vpd_c0;  // absent: the page is refused
  std::uint8_t medium_type = 0;
  std::uint8_t device_specific = 0;
  std::optional<BlockDescriptor> block_descriptor;  // absent: no block descriptor
  std::vector<std::vector<std::uint8_t>> mode_pages;  // as MODE SENSE returns them, in order
  std::vector<FaultSpec> faults;
};

struct AdapterSpec {
  bool kr5200 = true;  // generation 4: false for a port of another kind of adapter
  std::uint8_t channels = 2;
  std::uint8_t targets = 16;
  // Generation 4: how the adapter information query of a port fails, if it does.
  enum class InfoFailure { kNone, kDriverStatus, kIoctlFails } info_failure = InfoFailure::kNone;
  std::uint32_t info_status = 0;  // the failing status (generation-4 driver status, generation-5 request status)
  std::vector<DeviceSpec> devices;
};

struct Rig {
  int driver = 4;  // 4, 5, or 0 for none
  std::vector<AdapterSpec> adapters;
  std::uint8_t controller_count = 0;  // generation 5: what the count query reports
  std::uint32_t controller_count_status = 0;
};

// Parses rig JSON; a RigError names the fault (with the line, for a syntax error).
Rig parse_rig(const std::string& text);

// The rig that runs when no rig file is given.
extern const char kDefaultRig[];

std::vector<std::uint8_t> parse_hex_bytes(const std::string& text);
std::string hex_bytes(const std::uint8_t* data, std::size_t length);

}  // namespace tarvik::sim
