// A rig: which driver is installed, its adapters, and the devices at their addresses, read from
// JSON. The format is described in docs/rig-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/bus_trace.h"
#include "sim/captured_answers.h"

namespace tarvik::sim {

class RigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The commands a fault can be injected into; kAny matches every command.
enum class ScsiCommandKind { kInquiry, kVpdC0, kModeSense, kModeSelect, kOther, kAny };

struct FaultSpec {
  ScsiCommandKind command = ScsiCommandKind::kInquiry;
  enum class Kind { kCheckCondition, kStatus, kDriverStatus, kIoctlFails, kRequestStatus } kind = Kind::kStatus;
  std::uint16_t status = 0;  // kStatus: completion status; kDriverStatus: the driver's status
  std::array<std::uint8_t, 64> sense{};
  std::uint32_t request_status = 0;  // kRequestStatus (generation 5): the record's 32-bit status
  int skip = 0;    // how many matching commands pass unharmed first
  int count = -1;  // how many commands it hits after those; -1 for all
};

struct BlockDescriptor {
  std::uint32_t blocks = 0;
  std::uint32_t block_length = 512;
};

// A mode page: page code (bits 5 to 0 count), page length L, then L bytes.
using ModePage = std::vector<std::uint8_t>;

// What a drive keeps across power cycles: its saved pages and block descriptor.
struct SavedValues {
  std::vector<ModePage> pages;
  std::optional<BlockDescriptor> block_descriptor;
};

struct DeviceSpec {
  std::uint8_t channel = 0;
  std::uint8_t target = 0;
  std::vector<std::uint8_t> inquiry;                           // standard inquiry data, 96 bytes
  std::map<std::uint8_t, std::vector<std::uint8_t>> vpd_pages;  // by page code; others are refused
  std::uint8_t medium_type = 0;
  std::uint8_t device_specific = 0;
  std::optional<BlockDescriptor> block_descriptor;  // as delivered; absent: no block descriptor
  std::uint32_t max_blocks = 0;                     // the native capacity
  std::vector<std::uint32_t> block_lengths;         // the block lengths the drive supports
  std::vector<ModePage> mode_pages;                 // the default values
  std::vector<ModePage> changeable_pages;           // masks the rig gives; others are typical
  std::optional<SavedValues> saved;                 // absent: the defaults are saved
  bool can_save = true;                             // pages can be saved (the PS bit)
  bool lenient = false;  // a bit that cannot change keeps its value instead of a refusal
  std::vector<FaultSpec> faults;
  // A captured drive: the values in effect when it was captured (it starts with them instead of
  // its saved values), refused page controls, PS bits.
  std::optional<SavedValues> current;
  CapturedAnswers captured;
  // Answers given as bytes: a block descriptor of any length (in place of block_descriptor), and
  // the whole answer to every MODE SENSE.
  std::optional<std::vector<std::uint8_t>> block_descriptor_bytes;
  std::optional<std::vector<std::uint8_t>> mode_sense_answer;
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
  // Generation 5: the control call of the count query fails; how the two start-up queries end.
  bool controller_count_ioctl_fails = false;
  struct QueryFailure {
    bool ioctl_fails = false;
    std::uint32_t status = 0;
  };
  std::array<QueryFailure, 2> startup_queries{};
};

// Parses rig JSON; a RigError names the fault (with the line, for a syntax error).
Rig parse_rig(const std::string& text);
nlohmann::ordered_json parse_rig_json(const std::string& text);
Rig rig_from_json(const nlohmann::ordered_json& root);

// The rig that runs when no rig file is given.
extern const char kDefaultRig[];

std::vector<std::uint8_t> parse_hex_bytes(const std::string& text);
using drivers::hex_bytes;

}  // namespace tarvik::sim
