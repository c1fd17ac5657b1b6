// The generation-5 control device reaches the caller's records and data buffers only through its
// caller-memory interface (the stand-in's own memory, or another process's behind the Wine relay):
// here a memory of two regions at fixed addresses, which no pointer of this process names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "drivers/caller_memory.h"
#include "drivers/gen5_control.h"

namespace {

// Fixed caller-side addresses. control_request carries kRecordAt, and pass_through carries the
// data address.
constexpr std::uint32_t kRecordAt = 0x00401000;
constexpr std::uint32_t kDataAt = 0x00408000;
constexpr std::uint32_t kLength = 8;

// Caller memory kept as a map from start address to bytes. A read or write succeeds only at the
// exact start of a region that holds at least length bytes, so an address inside a region, such as
// kDataAt + 4, fails.
class RegionMemory : public tarvik::drivers::CallerMemory {
 public:
  std::map<std::uint32_t, std::vector<std::uint8_t>> regions;
  // Counts successful writes only; a refused write leaves it unchanged.
  int writes = 0;
  bool read(std::uint32_t address, std::uint8_t* to, std::size_t length) override {
    auto found = regions.find(address);
    if (found == regions.end() || found->second.size() < length) return false;
    std::copy(found->second.begin(), found->second.begin() + static_cast<std::ptrdiff_t>(length), to);
    return true;
  }
  bool write(std::uint32_t address, const std::uint8_t* from, std::size_t length) override {
    auto found = regions.find(address);
    if (found == regions.end() || found->second.size() < length) return false;
    std::copy(from, from + length, found->second.begin());
    ++writes;
    return true;
  }
};

// Reads fill the data with 0xA0, 0xA1, ...; writes are kept.
class PatternBus : public tarvik::drivers::ScsiBus {
 public:
  std::vector<std::uint8_t> sent;
  int commands = 0;
  // Checks neither the CDB nor the target and returns a default BusResult, so in these cases only
  // the device's own checks can make a request fail.
  tarvik::drivers::BusResult execute(const tarvik::drivers::BusCommand& command) override {
    ++commands;
    if (command.direction == tarvik::drivers::BusDirection::kIn) {
      for (std::size_t i = 0; i < command.data_length; ++i) command.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    } else if (command.direction == tarvik::drivers::BusDirection::kOut) {
      // sent keeps only the last data-out transfer.
      sent.assign(command.data, command.data + command.data_length);
    }
    return {};
  }
};

// Builds a 68-byte control request: header length 28 at byte 0, time-out 360 at byte 12, length
// 296 at byte 24, the same code value at bytes 40 and 60, and the caller address of the record at
// byte 64.
std::vector<std::uint8_t> control_request() {
  std::vector<std::uint8_t> request(68, 0);
  tarvik::put_le32(request.data() + 0, 28);
  tarvik::put_le32(request.data() + 12, 360);
  tarvik::put_le32(request.data() + 24, 296);
  tarvik::put_le32(request.data() + 40, 0x60704414);
  tarvik::put_le32(request.data() + 60, 0x60704414);
  tarvik::put_le32(request.data() + 64, kRecordAt);
  return request;
}

// A pass-through of kLength bytes to or from channel 0, target 1 of controller 0.
std::vector<std::uint8_t> pass_through(std::uint8_t direction, std::uint32_t data_at) {
  // Byte 4 and bytes 22 and 34 carry kLength, byte 8 the data address, byte 14 the target and byte
  // 16 the direction. The CDB from byte 30 uses MODE SENSE(6) (0x1A) for direction 1 and MODE
  // SELECT(6) (0x15) otherwise, with kLength in its byte 4.
  std::vector<std::uint8_t> record(112, 0);
  tarvik::put_le32(record.data() + 4, kLength);
  tarvik::put_le32(record.data() + 8, data_at);
  record[14] = 1;
  record[16] = direction;
  record[20] = 0x01;
  record[21] = static_cast<std::uint8_t>(0x90 | direction);
  tarvik::put_le16(record.data() + 22, kLength);
  record[28] = 6;
  record[29] = 64;
  record[30] = direction == 1 ? 0x1A : 0x15;
  record[34] = kLength;
  return record;
}

// In pass_through, direction 1 is data in and 2 is data out. When record_readable is false, no
// region is placed at kRecordAt, so the device cannot read the record.
struct Case {
  const char* name;
  std::uint8_t direction;
  std::uint32_t data_at;       // where the record says the data are
  bool record_readable;
  bool succeeds;
  int bus_commands;
  std::vector<std::uint8_t> data_after;  // the caller's data buffer after the call
  std::vector<std::uint8_t> sent;        // what reached the drive
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CallerMemoryTest : public ::testing::TestWithParam<Case> {};

// The caller's buffer starts as 1 to 8 in each case. For data in, the device must copy the drive's
// bytes into it; for data out, it must send it unchanged. When the record or the data cannot be
// read, it must touch neither the bus nor the buffer.
TEST_P(CallerMemoryTest, RecordAndDataGoThroughTheInterface) {
  const Case& c = GetParam();
  RegionMemory memory;
  if (c.record_readable) memory.regions[kRecordAt] = pass_through(c.direction, c.data_at);
  memory.regions[kDataAt] = {1, 2, 3, 4, 5, 6, 7, 8};
  PatternBus bus;
  tarvik::drivers::Gen5Config config;
  config.controllers.resize(1);
  tarvik::drivers::Gen5ControlDevice device(bus, config, memory);
  std::vector<std::uint8_t> request = control_request();
  DWORD returned = 0;
  // io_control returns nonzero on success. The one request vector serves as both the 68-byte input
  // and the 68-byte output buffer.
  EXPECT_EQ(device.io_control(0x90000000U, request.data(), 68, request.data(), 68, &returned) != 0, c.succeeds);
  EXPECT_EQ(bus.commands, c.bus_commands);
  EXPECT_EQ(memory.regions[kDataAt], c.data_after);
  EXPECT_EQ(bus.sent, c.sent);
  if (c.succeeds) {
    // On success the device writes the record back through the interface, and the 16-bit field at
    // record byte 18 must then read zero.
    EXPECT_EQ(tarvik::get_le16(memory.regions[kRecordAt].data() + 18), 0U);
  }
}

const std::vector<std::uint8_t> kCallerData = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<std::uint8_t> kDriveData = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// DataUnreadable points the record at kDataAt + 4. That address is inside the data region but not
// at its start, so RegionMemory refuses it and the device fails before any bus command.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallerMemoryTest,
    ::testing::Values(Case{"DataInWrittenBack", 1, kDataAt, true, true, 1, kDriveData, {}},
                      Case{"DataOutReadFromTheCaller", 2, kDataAt, true, true, 1, kCallerData, kCallerData},
                      Case{"RecordUnreadable", 1, kDataAt, false, false, 0, kCallerData, {}},
                      Case{"DataUnreadable", 1, kDataAt + 4, true, false, 0, kCallerData, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
