// The generation-5 driver's control device "\\.\OrmDevice0": it answers the 68-byte control
// requests with code 0x90000000 for the five driver functions the utility uses, reading and
// writing the record that each request points to, and refuses malformed requests.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/bus.h"
#include "platform/device_namespace.h"

namespace tarvik::drivers {

struct Gen5ControllerConfig {
  int bus_adapter = 0;
  std::uint8_t channels = 2;
  std::uint8_t targets = 16;
  std::uint32_t info_status = 0;  // non-zero: the information query fails with this status
};

struct Gen5Config {
  std::vector<Gen5ControllerConfig> controllers;
  std::uint8_t reported_count = 0;  // what the controller count query answers
  std::uint32_t count_status = 0;   // non-zero: the count query fails with this status
};

// The status that a request for a controller the driver does not have gets.
constexpr std::uint32_t kNoSuchController = 0x0F;

class Gen5ControlDevice : public standin::DeviceDriver {
 public:
  Gen5ControlDevice(ScsiBus& bus, Gen5Config config) : bus_(bus), config_(std::move(config)) {}
  bool io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer, DWORD out_size,
                  DWORD* bytes_returned) override;

 private:
  bool controller_info(std::uint8_t* record);
  bool pass_through(std::uint8_t* record, std::uint32_t timeout_seconds);

  ScsiBus& bus_;
  Gen5Config config_;
};

}  // namespace tarvik::drivers
