// Each command builder through both driver generations: the driver models decode what the
// program built, so the bus below them sees the CDB, the direction and the data as sent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controller/adapters.h"
#include "controller/gen4.h"
#include "controller/gen5.h"
#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "scsi/scsi.h"
#include "test_util.h"

namespace {

using tarvik::drivers::BusCommand;
using tarvik::drivers::BusDirection;
using tarvik::drivers::BusResult;

// What one bus command carried. It is copied inside execute, so later checks do not depend on the
// command's buffers.
struct Seen {
  int adapter;
  int channel;
  int target;
  std::vector<std::uint8_t> cdb;
  BusDirection direction;
  std::vector<std::uint8_t> data_out;
  std::size_t length;
  std::uint32_t timeout;
};

// Records every command. For data in, it copies at most data_length bytes of reply into the buffer
// and leaves the rest untouched. It returns the same result for every command until a test changes
// it.
class RecordingBus : public tarvik::drivers::ScsiBus {
 public:
  std::vector<Seen> seen;
  std::vector<std::uint8_t> reply;
  BusResult result;

  BusResult execute(const BusCommand& c) override {
    Seen s{c.adapter, c.channel, c.target, {c.cdb, c.cdb + c.cdb_length}, c.direction, {}, c.data_length,
           c.timeout_seconds};
    if (c.direction == BusDirection::kOut) s.data_out.assign(c.data, c.data + c.data_length);
    if (c.direction == BusDirection::kIn) std::copy_n(reply.begin(), std::min(reply.size(), c.data_length), c.data);
    seen.push_back(s);
    return result;
  }
};

// Runs each test once for generation 4 and once for generation 5. Generation 4 registers the port
// model as scsi0: and opens it into PortHandles[0]. Generation 5 registers the control device
// model and opens it through open_control_device. Both models sit on the same RecordingBus.
class CommandsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Clearing first means no device left by an earlier test can answer the open.
    tarvik::standin::clear_devices();
    tarvik::DriverGeneration = GetParam();
    tarvik::CurrentAdapter = 0;
    if (GetParam() == 4) {
      tarvik::standin::register_device("\\\\.\\scsi0:", &port_);
      tarvik::PortHandles[0] = CreateFileA("\\\\.\\scsi0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
    } else {
      tarvik::standin::register_device("\\\\.\\OrmDevice0", &control_);
      tarvik::ControlDeviceHandle = tarvik::open_control_device();
    }
  }
  void TearDown() override { tarvik::standin::clear_devices(); }

  RecordingBus bus_;
  // Both configurations begin with 5, and every recorded command is expected to carry adapter 5.
  tarvik::drivers::Gen4Port port_{bus_, tarvik::drivers::Gen4PortConfig{5, 2, 16, {}, 0}};
  tarvik::drivers::Gen5ControlDevice control_{
      bus_, tarvik::drivers::Gen5Config{{tarvik::drivers::Gen5ControllerConfig{5, 2, 16, 0}}, 1, 0}};
};

// Runs five builders in order. Each must return 0, and the bus must see its exact CDB, transfer
// length, channel and target, direction and a 360-second time-out.
TEST_P(CommandsTest, BuildersSendTheirCdbs) {
  std::uint8_t buffer[256] = {};
  bus_.reply = {0x00, 0x11, 0x22};
  // The reply is only three bytes long, so it changes just buffer[0] to buffer[2]. Checking
  // buffer[1] shows that the reply came back through the driver model.
  EXPECT_EQ(tarvik::scsi_inquiry(1, 3, buffer), 0);
  EXPECT_EQ(buffer[1], 0x11);
  EXPECT_EQ(tarvik::scsi_inquiry_vendor_page(1, 3, buffer), 0);
  EXPECT_EQ(tarvik::scsi_mode_sense(0, 2, 0x1C, buffer), 0);
  EXPECT_EQ(tarvik::scsi_mode_sense(0, 2, 0x3F, buffer), 0);
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(tarvik::scsi_mode_select(1, 15, buffer, 16), 0);

  ASSERT_EQ(bus_.seen.size(), 5U);
  // The allocation bytes match the lengths: 0x2C is 44, 0x24 is 36, 0xF0 is 240 and 0x10 is 16.
  const std::vector<std::vector<std::uint8_t>> cdbs = {
      {0x12, 0x00, 0x00, 0x00, 0x2C, 0x00}, {0x12, 0x01, 0xC0, 0x00, 0x24, 0x00},
      {0x1A, 0x00, 0x1C, 0x00, 0xF0, 0x00}, {0x1A, 0x00, 0x3F, 0x00, 0xF0, 0x00},
      {0x15, 0x11, 0x00, 0x00, 0x10, 0x00}};
  const std::size_t lengths[] = {44, 36, 240, 240, 16};
  const int addresses[][2] = {{1, 3}, {1, 3}, {0, 2}, {0, 2}, {1, 15}};
  for (std::size_t i = 0; i < cdbs.size(); ++i) {
    EXPECT_EQ(bus_.seen[i].adapter, 5);
    EXPECT_EQ(bus_.seen[i].cdb, cdbs[i]) << i;
    EXPECT_EQ(bus_.seen[i].length, lengths[i]) << i;
    EXPECT_EQ(bus_.seen[i].channel, addresses[i][0]);
    EXPECT_EQ(bus_.seen[i].target, addresses[i][1]);
    EXPECT_EQ(bus_.seen[i].direction, i == 4 ? BusDirection::kOut : BusDirection::kIn);
    EXPECT_EQ(bus_.seen[i].timeout, 360U) << "the request's time-out reaches the bus";
  }
  // Data out reaches the bus unchanged: the 16 bytes 0 to 15 written into buffer just before the
  // select.
  EXPECT_EQ(bus_.seen[4].data_out, tarvik::testing::bytes_of(buffer, 16));
}

// Status 2 (check condition) copies the bus's sense data into SenseCache, and fetch_sense copies
// 64 bytes of the cache out.
TEST_P(CommandsTest, CheckConditionFillsTheSenseCacheAndFetchSenseCopiesIt) {
  // Zeroed so that a fetch before any failure reads 64 zero bytes.
  std::memset(tarvik::SenseCache, 0, sizeof tarvik::SenseCache);
  std::uint8_t fetched[64];
  tarvik::fetch_sense(fetched);
  EXPECT_EQ(tarvik::testing::bytes_of(fetched, 64), std::vector<std::uint8_t>(64, 0));

  bus_.result.status = 2;
  for (int i = 0; i < 64; ++i) bus_.result.sense[i] = static_cast<std::uint8_t>(i + 1);
  std::uint8_t buffer[240];
  EXPECT_EQ(tarvik::scsi_mode_sense(0, 0, 0x3F, buffer), 2);
  tarvik::fetch_sense(fetched);
  EXPECT_EQ(fetched[0], 1);
  EXPECT_EQ(fetched[63], 64);

  // Another failure leaves the sense data of the last check condition in place.
  bus_.result.status = 8;
  bus_.result.sense[0] = 0xEE;
  // The status goes back to the caller unchanged even though it does not refresh the cache.
  EXPECT_EQ(tarvik::scsi_inquiry(0, 0, buffer), 8);
  tarvik::fetch_sense(fetched);
  EXPECT_EQ(fetched[0], 1);
}

// A driver error passes the bus status 0x21 through unchanged. A transport failure gives a fixed
// code that depends on the generation: 1 for generation 4 and 155 for generation 5.
TEST_P(CommandsTest, DriverFailures) {
  std::uint8_t buffer[44];
  bus_.result.outcome = tarvik::drivers::BusOutcome::kDriverError;
  bus_.result.status = 0x21;
  EXPECT_EQ(tarvik::scsi_inquiry(0, 0, buffer), 0x21);
  bus_.result.outcome = tarvik::drivers::BusOutcome::kTransportFailure;
  EXPECT_EQ(tarvik::scsi_inquiry(0, 0, buffer), GetParam() == 4 ? 1 : 155);
}

// Names the instances Generation4 and Generation5.
INSTANTIATE_TEST_SUITE_P(Generations, CommandsTest, ::testing::Values(4, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Generation" + std::to_string(info.param);
                         });

}  // namespace
