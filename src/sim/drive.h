// A simulated drive that answers as a disk of the SPC/SBC family does: INQUIRY with its vital
// product data pages, MODE SENSE(6) of current, changeable, default and saved values, and MODE
// SELECT(6) checked field by field, each refusal with the sense data a drive gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "drivers/bus.h"
#include "sim/rig.h"

namespace tarvik::sim {

struct DriveResult {
  std::uint16_t status = 0;  // 0 good, 2 check condition
  std::array<std::uint8_t, 64> sense{};
};

// Sense-key specific field pointer of an illegal request.
struct FieldPointer {
  bool in_cdb = true;
  std::uint16_t byte = 0;
  int bit = -1;  // -1: no bit pointer
};

DriveResult check_condition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
DriveResult illegal_request(std::uint8_t asc, FieldPointer field);

// The changeable mask of a typical disk for a page the rig gives no mask for.
ModePage typical_changeable_mask(const ModePage& page);

class SimDrive {
 public:
  explicit SimDrive(const DeviceSpec& device);

  DriveResult execute(const std::uint8_t* cdb, std::size_t cdb_length, drivers::BusDirection direction,
                      std::uint8_t* data, std::size_t length);

  // The saved values (valid until the next call), and whether a command changed them since the
  // last call of take_saved_change.
  const SavedValues& saved_values();
  bool take_saved_change();

 private:
  DriveResult inquiry(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length);
  DriveResult mode_sense(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length);
  DriveResult mode_select(const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length);

  std::vector<std::uint8_t> inquiry_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> vpd_pages_;
  std::uint8_t medium_type_;
  std::uint8_t device_specific_;
  std::uint32_t max_blocks_;
  std::vector<std::uint32_t> block_lengths_;
  bool can_save_;
  bool lenient_;

  // The pages in page-code order with page 0 last, each without the PS bit; the four lists
  // hold the same pages in the same order.
  std::vector<ModePage> current_;
  std::vector<ModePage> changeable_;
  std::vector<ModePage> default_;
  std::vector<ModePage> saved_;
  std::optional<BlockDescriptor> current_descriptor_;
  std::optional<BlockDescriptor> default_descriptor_;
  std::optional<BlockDescriptor> saved_descriptor_;
  bool saved_changed_ = false;
  // A captured drive's refused page controls and PS bits.
  std::map<int, std::array<std::uint8_t, 64>> refused_page_controls_;
  std::map<std::uint8_t, bool> ps_bits_;

  // Space that commands reuse, so that a command allocates nothing once the drive has answered
  // one of its kind: MODE SENSE's reply, MODE SELECT's pages as changed and which of them the
  // list carried, the saved values handed out.
  std::vector<std::uint8_t> reply_;
  std::vector<ModePage> selected_;
  std::vector<bool> carried_;
  SavedValues saved_values_;

  // Answers given as bytes by the rig: a block descriptor of any length, sent in place of the
  // 8-byte one, and an answer to every MODE SENSE.
  std::optional<std::vector<std::uint8_t>> raw_descriptor_;
  std::optional<std::vector<std::uint8_t>> mode_sense_answer_;
};

}  // namespace tarvik::sim
