// The generation-5 driver's control device "\\.\OrmDevice0": it answers the 68-byte control
// requests with code 0x90000000 for the five driver functions the utility uses, reading and
// writing the record that each request points to (and the data buffer of a pass-through) in the
// caller's memory, and refuses malformed requests.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "drivers/bus.h"
#include "drivers/caller_memory.h"
#include "drivers/query_event.h"
#include "platform/device_namespace.h"

namespace tarvik::drivers {

struct Gen5ControllerConfig {
  int bus_adapter = 0;
  std::uint8_t channels = 2;
  std::uint8_t targets = 16;
  std::uint32_t info_status = 0;  // non-zero: the information query fails with this status
  bool info_ioctl_fails = false;  // the information query's I/O-control call fails
};

// How a query that has no status of its own in the configuration ends.
struct Gen5QueryOutcome {
  bool ioctl_fails = false;
  std::uint32_t status = 0;  // the request status written into the record
};

struct Gen5Config {
  std::vector<Gen5ControllerConfig> controllers;
  std::uint8_t reported_count = 0;  // what the controller count query answers
  std::uint32_t count_status = 0;   // non-zero: the count query fails with this status
  bool count_ioctl_fails = false;   // the count query's I/O-control call fails
  std::array<Gen5QueryOutcome, 2> startup{};  // the two start-up queries
};

// The status that a request for a controller the driver does not have gets.
constexpr std::uint32_t kNoSuchController = 0x0F;

class Gen5ControlDevice : public standin::DeviceDriver {
 public:
  // The caller's memory is the stand-in's own (in_process_memory) unless one is given.
  Gen5ControlDevice(ScsiBus& bus, Gen5Config config, CallerMemory& memory = in_process_memory())
      : bus_(bus), config_(std::move(config)), memory_(&memory), data_(kMaxData) {}
  bool io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer, DWORD out_size,
                  DWORD* bytes_returned) override;

  // Told about every start-up, controller count and controller information query.
  void set_query_observer(QueryObserver observer) { on_query_ = std::move(observer); }
  // Where the records and data buffers that requests point to are read and written from now on.
  void set_caller_memory(CallerMemory& memory) { memory_ = &memory; }

 private:
  bool controller_info(std::uint8_t* record);
  bool pass_through(std::uint8_t* record, std::uint32_t timeout_seconds);
  static constexpr std::size_t kMaxData = 0xFFFF;

  bool startup_query(int which, std::uint8_t* record, std::uint32_t record_size);
  bool count_query(std::uint8_t* record, std::uint32_t record_size);
  void tell(QueryEvent event) const {
    if (on_query_) on_query_(event);
  }

  ScsiBus& bus_;
  Gen5Config config_;
  QueryObserver on_query_;
  CallerMemory* memory_;
  std::vector<std::uint8_t> data_;  // a pass-through's data, copied from and to the caller
};

}  // namespace tarvik::drivers
