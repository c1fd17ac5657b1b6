// The generation-5 requests as bytes: the 68-byte control request and the records it points to.
#include "controller/gen5.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "scsi/scsi.h"
#include "test_util.h"

namespace {

using tarvik::testing::RecordingDriver;

class Gen5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvik::standin::clear_devices();
    tarvik::standin::register_device("\\\\.\\OrmDevice0", &driver_);
    tarvik::ControlDeviceHandle = tarvik::open_control_device();
    std::memset(tarvik::SenseCache, 0, sizeof tarvik::SenseCache);
  }
  void TearDown() override {
    CloseHandle(tarvik::ControlDeviceHandle);
    tarvik::standin::clear_devices();
  }
  // Reads the 32-bit value at offset 64 of the request and resolves it with driver_pointer back to
  // the record's memory. This lets a reply lambda read or write the record that a request points
  // to.
  static std::uint8_t* record_of(const std::uint8_t* request) {
    return static_cast<std::uint8_t*>(tarvik::standin::driver_pointer(tarvik::get_le32(request + 64)));
  }

  RecordingDriver driver_;
};

// The code appears at both 40 and 60. The address at 64 is taken from the sent bytes, since its
// value is not fixed in advance, and record_of then checks that it resolves to the caller's
// record.
TEST_F(Gen5Test, ControlRequestBytes) {
  std::uint8_t record[4] = {};
  EXPECT_EQ(tarvik::control_request_gen5(tarvik::ControlDeviceHandle, 0x2004440E, record), 0U);
  ASSERT_EQ(driver_.codes.back(), 0x90000000U);
  const std::vector<std::uint8_t>& r = driver_.requests.back();
  ASSERT_EQ(r.size(), 68U);
  std::vector<std::uint8_t> want(68, 0);
  tarvik::put_le32(want.data() + 0, 28);
  tarvik::put_le32(want.data() + 12, 360);
  tarvik::put_le32(want.data() + 24, 296);
  tarvik::put_le32(want.data() + 40, 0x2004440E);
  tarvik::put_le32(want.data() + 60, 0x2004440E);
  tarvik::put_le32(want.data() + 64, tarvik::get_le32(r.data() + 64));
  EXPECT_EQ(r, want);
  EXPECT_EQ(record_of(r.data()), record);
}

// The result is the record's first 32 bits as the reply left them; a failed ioctl gives 155.
TEST_F(Gen5Test, ControlRequestStatus) {
  std::uint8_t record[4] = {};
  driver_.reply = [](std::uint8_t* r, DWORD) {
    tarvik::put_le32(record_of(r), 0x1234);
    return true;
  };
  EXPECT_EQ(tarvik::control_request_gen5(tarvik::ControlDeviceHandle, 0x2004440E, record), 0x1234U);
  driver_.reply = [](std::uint8_t*, DWORD) { return false; };
  EXPECT_EQ(tarvik::control_request_gen5(tarvik::ControlDeviceHandle, 0x2004440E, record), 155U);
}

// The reply lambda copies the record while the request is being handled. The request carries
// control code 0x60704414, the same code the refusal tests accept. The data address at 8 must
// resolve back to buffer.
TEST_F(Gen5Test, PassThroughRecordBytes) {
  std::vector<std::uint8_t> seen;
  driver_.reply = [&seen](std::uint8_t* r, DWORD) {
    seen.assign(record_of(r), record_of(r) + 112);
    return true;
  };
  const std::uint8_t cdb[6] = {0x1A, 0, 0x3F, 0, 0xF0, 0};
  std::uint8_t buffer[240];
  ASSERT_EQ(tarvik::pass_through_gen5(3, 1, 17, tarvik::kDataIn, cdb, 6, buffer, 240), 0);
  EXPECT_EQ(tarvik::get_le32(driver_.requests.back().data() + 40), 0x60704414U);
  std::vector<std::uint8_t> want(112, 0);
  tarvik::put_le32(want.data() + 4, 240);
  tarvik::put_le32(want.data() + 8, tarvik::get_le32(seen.data() + 8));
  want[12] = 3;
  want[13] = 1;
  want[14] = 17;
  want[16] = 1;
  want[20] = 0x11;  // (1 << 4) | 17: the target is not masked to four bits
  want[21] = 0x91;
  tarvik::put_le16(want.data() + 22, 240);
  want[28] = 6;
  want[29] = 64;
  std::memcpy(want.data() + 30, cdb, 6);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(tarvik::standin::driver_pointer(tarvik::get_le32(seen.data() + 8)), buffer);
}

// The address byte is (channel << 4) | target, the target unmasked.
struct AddressCase {
  std::uint8_t channel;
  std::uint8_t target;
  std::uint8_t address;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << "channel " << int{c.channel} << " target " << int{c.target};
}

class Gen5AddressTest : public Gen5Test, public ::testing::WithParamInterface<AddressCase> {};

// Worked values from the cases below: (1, 17) gives 0x10 | 0x11 = 0x11, the same byte as (0, 17),
// because target bit 4 overlaps the channel; (2, 0x40) gives 0x20 | 0x40 = 0x60.
TEST_P(Gen5AddressTest, AddressByte) {
  const AddressCase& c = GetParam();
  std::uint8_t address = 0;
  driver_.reply = [&address](std::uint8_t* r, DWORD) {
    address = record_of(r)[20];
    return true;
  };
  const std::uint8_t cdb[6] = {0x12};
  tarvik::pass_through_gen5(0, c.channel, c.target, tarvik::kDataIn, cdb, 6, nullptr, 0);
  EXPECT_EQ(address, c.address);
}

INSTANTIATE_TEST_SUITE_P(Addresses, Gen5AddressTest,
                         ::testing::Values(AddressCase{1, 9, 0x19}, AddressCase{1, 17, 0x11},
                                           AddressCase{0, 17, 0x11}, AddressCase{1, 0x21, 0x31},
                                           AddressCase{2, 0x40, 0x60}),
                         [](const ::testing::TestParamInfo<AddressCase>& info) {
                           // std::to_string receives the uint8_t promoted to an integer type, so
                           // names read in decimal, e.g. Channel1Target33.
                           return "Channel" + std::to_string(info.param.channel) + "Target" +
                                  std::to_string(info.param.target);
                         });

struct PassThroughCase {
  const char* name;
  bool ioctl_ok;
  // Written over the record's first 32 bits, while command_status goes at offset 18.
  std::uint32_t request_status;
  std::uint16_t command_status;
  tarvik::CommandStatus expected;
  bool sense_copied;
};

void PrintTo(const PassThroughCase& c, std::ostream* os) { *os << c.name; }

class Gen5ReplyTest : public Gen5Test, public ::testing::WithParamInterface<PassThroughCase> {};

// The reply fills the record's sense area at 42..105 with 0x5E.
TEST_P(Gen5ReplyTest, Status) {
  const PassThroughCase& c = GetParam();
  driver_.reply = [&c](std::uint8_t* r, DWORD) {
    std::uint8_t* record = record_of(r);
    tarvik::put_le32(record, c.request_status);
    tarvik::put_le16(record + 18, c.command_status);
    std::memset(record + 42, 0x5E, 64);
    return c.ioctl_ok;
  };
  const std::uint8_t cdb[6] = {0x12};
  std::uint8_t buffer[44];
  EXPECT_EQ(tarvik::pass_through_gen5(0, 0, 0, tarvik::kDataIn, cdb, 6, buffer, 44), c.expected);
  EXPECT_EQ(tarvik::SenseCache[0], c.sense_copied ? 0x5E : 0);
}

// A request status with nonzero low 16 bits is returned in place of the command status, e.g.
// 0x10009 gives 9. Low bits of zero with a nonzero status give 0xFFFE. A result of 2 from either
// status copies sense, and a failed ioctl gives 155.
INSTANTIATE_TEST_SUITE_P(
    Replies, Gen5ReplyTest,
    ::testing::Values(PassThroughCase{"Good", true, 0, 0, 0, false},
                      PassThroughCase{"CheckCondition", true, 0, 2, 2, true},
                      PassThroughCase{"RequestStatusWins", true, 0x30, 0, 0x30, false},
                      PassThroughCase{"RequestStatusLow16Bits", true, 0x10009, 0, 9, false},
                      PassThroughCase{"RequestStatusWithoutLow16BitsIsNoSuccess", true, 0xC0000000U, 0,
                                      0xFFFE, false},
                      PassThroughCase{"RequestStatus0x10000IsNoSuccess", true, 0x10000, 0, 0xFFFE, false},
                      PassThroughCase{"RequestStatusGivingTwoCopiesSense", true, 0x10002, 0, 2, true},
                      PassThroughCase{"OtherCommandStatus", true, 0, 14, 14, false},
                      PassThroughCase{"IoctlFails", false, 0, 2, 155, false}),
    [](const ::testing::TestParamInfo<PassThroughCase>& info) { return std::string(info.param.name); });

// Only 12 CDB bytes reach 30..41, so byte 41 holds cdb[11] = 0x40 + 11 = 0x4B, and byte 42, the
// start of the sense area, stays zero.
TEST_F(Gen5Test, ACdbLongerThanTwelveBytesIsCut) {
  std::vector<std::uint8_t> seen;
  driver_.reply = [&seen](std::uint8_t* r, DWORD) {
    seen.assign(record_of(r), record_of(r) + 112);
    return true;
  };
  std::uint8_t cdb[16];
  for (int i = 0; i < 16; ++i) cdb[i] = static_cast<std::uint8_t>(0x40 + i);
  tarvik::pass_through_gen5(0, 0, 0, tarvik::kDataIn, cdb, 16, nullptr, 0);
  EXPECT_EQ(seen[28], 12);
  EXPECT_EQ(seen[41], 0x4B);
  EXPECT_EQ(seen[42], 0);  // the sense area after the CDB field is untouched
}

}  // namespace
