// Adapter discovery on the wire: each request and reply compared with literal bytes, on the
// program's side against a recording driver and on the driver models' side with requests written
// out by hand, so that a field moved on both sides at once still shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "controller/adapters.h"
#include "controller/gen4.h"
#include "controller/gen5.h"
#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "test_util.h"

namespace {

using tarvik::testing::RecordingDriver;
using Placed = std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>;

// Returns a zero-filled area of size bytes with each run of values placed at its offset; at()
// throws if a run goes past the end.
std::vector<std::uint8_t> area(std::size_t size, const Placed& placed) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (const auto& [offset, values] : placed) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes.at(offset + i) = values[i];
  }
  return bytes;
}

// Reads 32 bits little-endian. Only the top byte is widened first, since the lower three shifts
// fit in an int.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The adapter information query: a 124-byte miniport request with opcode 0xA0 and a 64-byte data
// area, on IOCTL_SCSI_MINIPORT.
const Placed kAdapterInfoQuery = {
    {0, {0x1c, 0x00, 0x00, 0x00}},   // HeaderLength 28
    {12, {0x68, 0x01, 0x00, 0x00}},  // Timeout 360
    {24, {0x60, 0x00, 0x00, 0x00}},  // Length: 64 + 32
    {44, {0xa0}},                    // opcode
};

// Each test registers its own device. Clearing before and after keeps registrations from leaking
// between tests.
class DiscoveryBytes : public ::testing::Test {
 protected:
  void SetUp() override { tarvik::standin::clear_devices(); }
  void TearDown() override { tarvik::standin::clear_devices(); }
};

// The program side. scan_adapters_gen4 opens scsi0:, sends one request, and reads the targets and
// channels from bytes 4 and 5 of the data area, which starts at byte 60.
TEST_F(DiscoveryBytes, Gen4QueryOnPortScsi0WithItsColonAndTheCountsTakenFromBytes4And5) {
  RecordingDriver driver;
  tarvik::standin::register_device("\\\\.\\scsi0:", &driver);
  // Returns false for any size other than 124, so a request of the wrong size does not get the
  // counts.
  driver.reply = [](std::uint8_t* r, DWORD size) {
    if (size != 124) return false;
    r[60 + 4] = 7;  // targets per channel
    r[60 + 5] = 1;  // channels
    return true;
  };
  // The scan prints a banner; capturing it keeps it out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(tarvik::scan_adapters_gen4(), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(driver.requests.size(), 1U);
  // The request must equal the literal query byte for byte, so a field set wrongly anywhere else
  // also fails.
  EXPECT_EQ(driver.codes[0], 0x4D008U);
  EXPECT_EQ(driver.requests[0], area(124, kAdapterInfoQuery));
  // After this call, ChannelCount and TargetCount must hold adapter 0's counts from the reply.
  tarvik::select_adapter(0);
  EXPECT_EQ(tarvik::ChannelCount, 1);
  EXPECT_EQ(tarvik::TargetCount, 7);
  // The fixture only clears registrations, so the handle opened by the scan is closed here.
  CloseHandle(tarvik::PortHandles[0]);
}

// The model side. Given the same literal query, the port model must fill bytes 64 and 65 from its
// configuration and leave both status bytes at zero.
TEST_F(DiscoveryBytes, Gen4PortModelAnswersTheQueryInBytes4And5) {
  struct NoBus : tarvik::drivers::ScsiBus {
    tarvik::drivers::BusResult execute(const tarvik::drivers::BusCommand&) override { return {}; }
  } bus;
  tarvik::drivers::Gen4PortConfig config;
  config.channels = 1;
  config.targets = 7;
  tarvik::drivers::Gen4Port port(bus, config);
  std::vector<std::uint8_t> request = area(124, kAdapterInfoQuery);
  DWORD returned = 0;
  ASSERT_TRUE(port.io_control(0x4D008, request.data(), 124, request.data(), 124, &returned));
  EXPECT_EQ(request[30], 0);  // DriverStatus
  EXPECT_EQ(request[32], 0);  // CompletionStatus
  EXPECT_EQ(request[60 + 4], 7);
  EXPECT_EQ(request[60 + 5], 1);
}

// The 68-byte control request for a control code, its record at `record`.
std::vector<std::uint8_t> control_request(std::vector<std::uint8_t> code, std::uint32_t record) {
  // Header length 28, time-out 360, length 296 (0x128), and the code at both byte 40 and byte 60.
  std::vector<std::uint8_t> request = area(68, {{0, {0x1c, 0x00, 0x00, 0x00}},
                                                {12, {0x68, 0x01, 0x00, 0x00}},
                                                {24, {0x28, 0x01, 0x00, 0x00}},
                                                {40, code},
                                                {60, code}});
  // Stores the record address little-endian in bytes 64 to 67.
  for (int i = 0; i < 4; ++i) request[64 + i] = static_cast<std::uint8_t>(record >> (8 * i));
  return request;
}

// The four codes as literal bytes, compared byte by byte in the requests.
const std::vector<std::uint8_t> kStartup1 = {0x0e, 0x44, 0x04, 0x20};
const std::vector<std::uint8_t> kStartup2 = {0x1c, 0x44, 0x20, 0x20};
const std::vector<std::uint8_t> kCountQuery = {0x0f, 0x44, 0x00, 0x21};
const std::vector<std::uint8_t> kInfoQuery = {0x00, 0x44, 0x00, 0x61};

// Generation-5 discovery sends two startup codes, then the count query, then one information query
// per controller. The fake reaches each record through the address at byte 64 and answers the
// count query with 2 in byte 4.
TEST_F(DiscoveryBytes, Gen5QueriesInOrderWithAZeroedInformationRecordAndTheCountsOfBytes60And62) {
  RecordingDriver driver;
  tarvik::standin::register_device("\\\\.\\OrmDevice0", &driver);
  std::vector<std::vector<std::uint8_t>> info_records;
  driver.reply = [&info_records](std::uint8_t* r, DWORD) {
    // driver_pointer turns the 32-bit record address in the request back into a pointer the fake
    // can write through.
    auto* record = static_cast<std::uint8_t*>(tarvik::standin::driver_pointer(le32(r + 64)));
    // The cases compare the code at byte 40 read little-endian, so 0x2100440F matches kCountQuery
    // and 0x61004400 matches kInfoQuery.
    switch (le32(r + 40)) {
      case 0x2100440FU:
        record[4] = 2;
        break;
      case 0x61004400U:
        // Copies each record before answering, to check later that the program zeroed it apart
        // from the controller number in byte 4.
        info_records.emplace_back(record, record + 256);
        // The counts are derived from the controller number, so rows put in the wrong order show
        // up: controller 0 gives 3 and 20, and controller 1 gives 4 and 21.
        record[60] = static_cast<std::uint8_t>(3 + record[4]);   // channels
        record[62] = static_cast<std::uint8_t>(20 + record[4]);  // targets per channel
        record[100] = 0xEE;                                       // a byte the program must clear
        break;
      default:
        break;
    }
    return true;
  };
  // Filling ControllerInfo with 0xEE makes any byte the program fails to clear show up in the
  // recorded records.
  std::memset(tarvik::ControllerInfo, 0xEE, sizeof tarvik::ControllerInfo);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tarvik::scan_adapters_gen5(), 2);
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(driver.requests.size(), 5U);
  const std::vector<std::uint8_t> codes[] = {kStartup1, kStartup2, kCountQuery, kInfoQuery, kInfoQuery};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(driver.codes[i], 0x90000000U);
    // The record address differs between runs, so the expected request takes it from the recorded
    // one; every other byte must match the literal form.
    EXPECT_EQ(driver.requests[i], control_request(codes[i], le32(driver.requests[i].data() + 64))) << i;
  }
  ASSERT_EQ(info_records.size(), 2U);
  EXPECT_EQ(info_records[0], area(256, {{4, {0}}}));
  EXPECT_EQ(info_records[1], area(256, {{4, {1}}}));
  EXPECT_EQ(tarvik::AdapterTable.rows[0].channel_count, 3);
  EXPECT_EQ(tarvik::AdapterTable.rows[0].target_count, 20);
  EXPECT_EQ(tarvik::AdapterTable.rows[1].channel_count, 4);
  EXPECT_EQ(tarvik::AdapterTable.rows[1].target_count, 21);
  CloseHandle(tarvik::ControlDeviceHandle);
}

// The model side. With two controllers and reported_count 2, the count query overwrites the whole
// 256-byte record, filled beforehand with 0xEE, leaving only byte 4 nonzero. The information query
// for controller 1 then adds channels at byte 60 and targets at byte 62 and leaves the rest as it
// was.
TEST_F(DiscoveryBytes, Gen5ControlDeviceModelAnswersTheCountInByte4AndTheCountsInBytes60And62) {
  struct NoBus : tarvik::drivers::ScsiBus {
    tarvik::drivers::BusResult execute(const tarvik::drivers::BusCommand&) override { return {}; }
  } bus;
  tarvik::drivers::Gen5Config config;
  config.controllers.resize(2);
  config.controllers[1].channels = 5;
  config.controllers[1].targets = 33;
  config.reported_count = 2;
  tarvik::drivers::Gen5ControlDevice device(bus, config);
  DWORD returned = 0;

  std::vector<std::uint8_t> summary(256, 0xEE);
  std::vector<std::uint8_t> request = control_request(kCountQuery, driver_address(summary.data()));
  ASSERT_TRUE(device.io_control(0x90000000U, request.data(), 68, request.data(), 68, &returned));
  EXPECT_EQ(summary, area(256, {{4, {2}}}));

  std::vector<std::uint8_t> info = area(256, {{4, {1}}});
  request = control_request(kInfoQuery, driver_address(info.data()));
  ASSERT_TRUE(device.io_control(0x90000000U, request.data(), 68, request.data(), 68, &returned));
  EXPECT_EQ(info, area(256, {{4, {1}}, {60, {5}}, {62, {33}}}));
}

}  // namespace
