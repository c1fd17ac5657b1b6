// A simulated drive: it answers INQUIRY (standard data and vital product data pages), MODE
// SENSE(6) and MODE SELECT(6) from its rig description, and refuses every other command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

class SimDrive {
 public:
  // Pages are kept in page-code order with page 0 last, as MODE SENSE of all pages returns them.
  explicit SimDrive(DeviceSpec spec);

  DriveResult execute(const std::uint8_t* cdb, std::size_t cdb_length, drivers::BusDirection direction,
                      std::uint8_t* data, std::size_t length);

  const DeviceSpec& spec() const { return spec_; }
  DeviceSpec& spec() { return spec_; }

 private:
  DriveResult inquiry(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length);
  DriveResult mode_sense(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length);
  DriveResult mode_select(const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length);

  DeviceSpec spec_;
};

}  // namespace tarvik::sim
