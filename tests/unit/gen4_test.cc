// The generation-4 requests as bytes: what the program sends, and what it takes from the reply.
#include "controller/gen4.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "controller/adapters.h"
#include "scsi/scsi.h"
#include "test_util.h"

namespace {

using tarvik::testing::RecordingDriver;

// Registers driver_ under the scsi0 name and then opens that name into PortHandles[0], so the
// generation-4 calls for port 0 land in driver_. SenseCache is zeroed so that each test can tell
// whether sense bytes were copied.
class Gen4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvik::standin::clear_devices();
    tarvik::standin::register_device("\\\\.\\scsi0:", &driver_);
    tarvik::PortHandles[0] = CreateFileA("\\\\.\\scsi0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    std::memset(tarvik::SenseCache, 0, sizeof tarvik::SenseCache);
  }
  void TearDown() override {
    // The handle is closed before the devices are cleared, so the next test starts with no
    // registered device.
    CloseHandle(tarvik::PortHandles[0]);
    tarvik::standin::clear_devices();
  }
  // The last request recorded; it may only be used after a call that actually sent one.
  const std::vector<std::uint8_t>& request() const { return driver_.requests.back(); }

  RecordingDriver driver_;
};

// 151 bytes = 148 fixed + 3 data-out bytes, with Length = 3 + 120. Flags are 0x92 here, where the
// data-in request in the refusal tests uses 0x91. The data is copied into the request at offset
// 148.
TEST_F(Gen4Test, DirectCdbRequestBytes) {
  const std::uint8_t cdb[6] = {0x15, 0x11, 0, 0, 3, 0};
  std::uint8_t data[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(tarvik::direct_cdb_gen4(0, 1, 9, tarvik::kDataOut, cdb, 6, data, 3), 0);
  ASSERT_EQ(driver_.codes.back(), 0x4D008U);
  std::vector<std::uint8_t> want(151, 0);
  tarvik::put_le32(want.data() + 0, 28);
  tarvik::put_le32(want.data() + 12, 360);
  tarvik::put_le32(want.data() + 24, 3 + 120);
  want[44] = 4;
  want[60] = 0x19;  // channel 1, target 9
  want[61] = 0x92;
  tarvik::put_le16(want.data() + 62, 3);
  want[68] = 6;
  want[69] = 64;
  std::memcpy(want.data() + 70, cdb, 6);
  std::memcpy(want.data() + 148, data, 3);
  EXPECT_EQ(request(), want);
}

// The reply writes at 60 + 4 and 60 + 5, and the test expects them at info[4] and info[5], so info
// is filled from offset 60 of the reply. The request is 60 + 64 = 124 bytes, and its Length is 124
// - 28 = 96 = 64 + 32.
TEST_F(Gen4Test, AdapterCommandRequestBytesAndReply) {
  driver_.reply = [](std::uint8_t* r, DWORD) {
    r[60 + 4] = 16;
    r[60 + 5] = 3;
    return true;
  };
  std::uint8_t info[64] = {};
  ASSERT_EQ(tarvik::adapter_command_gen4(0, 0xA0, info, 64), 0);
  std::vector<std::uint8_t> want(124, 0);
  tarvik::put_le32(want.data() + 0, 28);
  tarvik::put_le32(want.data() + 12, 360);
  tarvik::put_le32(want.data() + 24, 64 + 32);
  want[44] = 0xA0;
  EXPECT_EQ(request(), want);
  EXPECT_EQ(info[4], 16);
  EXPECT_EQ(info[5], 3);
}

// With no data the requests are their fixed prefixes: 148 bytes for a direct CDB and 60 for an
// adapter command.
TEST_F(Gen4Test, ZeroLengthRequestsAreExactlyTheirPrefix) {
  const std::uint8_t cdb[6] = {0x00};
  EXPECT_EQ(tarvik::direct_cdb_gen4(0, 0, 0, tarvik::kDataIn, cdb, 6, nullptr, 0), 0);
  EXPECT_EQ(request().size(), 148U);
  EXPECT_EQ(tarvik::adapter_command_gen4(0, 0xA0, nullptr, 0), 0);
  EXPECT_EQ(request().size(), 60U);
}

// Only 12 of the 16 CDB bytes are copied to 70..81, so byte 82, where the sense area starts, stays
// zero.
TEST_F(Gen4Test, ACdbLongerThanTwelveBytesIsCut) {
  std::uint8_t cdb[16];
  for (int i = 0; i < 16; ++i) cdb[i] = static_cast<std::uint8_t>(0x40 + i);
  tarvik::direct_cdb_gen4(0, 0, 0, tarvik::kDataIn, cdb, 16, nullptr, 0);
  EXPECT_EQ(request()[68], 12);
  EXPECT_EQ(tarvik::testing::bytes_of(request().data() + 70, 12), tarvik::testing::bytes_of(cdb, 12));
  EXPECT_EQ(request()[82], 0);  // the sense area after the CDB field is untouched
}

// (2 << 4) | (0x13 & 0xF) = 0x20 | 0x03 = 0x23.
TEST_F(Gen4Test, TargetsAboveFifteenLoseTheirUpperBits) {
  const std::uint8_t cdb[6] = {0x12};
  tarvik::direct_cdb_gen4(0, 2, 0x13, tarvik::kDataIn, cdb, 6, nullptr, 0);
  EXPECT_EQ(request()[60], 0x23);
}

struct ReplyCase {
  const char* name;
  bool ioctl_ok;
  std::uint16_t driver_status;
  std::uint16_t completion;
  tarvik::DataDirection direction;
  tarvik::CommandStatus expected;
  bool data_copied;
  bool sense_copied;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Gen4ReplyTest : public Gen4Test, public ::testing::WithParamInterface<ReplyCase> {};

// The reply sets the driver status at 30 and the completion at 32, fills the data area at 148 and
// the sense area at 82. Buffer and SenseCache start as 1 and 0, so any copy shows.
TEST_P(Gen4ReplyTest, StatusDataAndSense) {
  const ReplyCase& c = GetParam();
  driver_.reply = [&c](std::uint8_t* r, DWORD) {
    tarvik::put_le16(r + 30, c.driver_status);
    tarvik::put_le16(r + 32, c.completion);
    std::memset(r + 148, 0xDA, 4);   // reply data
    std::memset(r + 82, 0x5E, 64);   // sense data
    return c.ioctl_ok;
  };
  const std::uint8_t cdb[6] = {0x1A};
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(tarvik::direct_cdb_gen4(0, 0, 0, c.direction, cdb, 6, buffer, 4), c.expected);
  EXPECT_EQ(buffer[0], c.data_copied ? 0xDA : 1);
  EXPECT_EQ(tarvik::SenseCache[0], c.sense_copied ? 0x5E : 0);
  EXPECT_EQ(tarvik::SenseCache[63], c.sense_copied ? 0x5E : 0);
}

// A nonzero driver status is returned ahead of the completion and stops the data copy; 2 from
// either status copies sense. A failed ioctl gives 1, and a data-out request never copies data
// back.
INSTANTIATE_TEST_SUITE_P(
    Replies, Gen4ReplyTest,
    ::testing::Values(ReplyCase{"Good", true, 0, 0, tarvik::kDataIn, 0, true, false},
                      ReplyCase{"CheckConditionStillCopiesData", true, 0, 2, tarvik::kDataIn, 2, true, true},
                      ReplyCase{"OtherCompletion", true, 0, 14, tarvik::kDataIn, 14, true, false},
                      ReplyCase{"DriverStatusCopiesNothing", true, 7, 0, tarvik::kDataIn, 7, false, false},
                      ReplyCase{"DriverStatus2FillsSense", true, 2, 0, tarvik::kDataIn, 2, false, true},
                      ReplyCase{"IoctlFails", false, 0, 2, tarvik::kDataIn, 1, false, false},
                      ReplyCase{"WriteNeverCopiesBack", true, 0, 0, tarvik::kDataOut, 0, false, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A completion of 9 is returned and nothing is copied into info; a failed ioctl returns 0xFFFF.
TEST_F(Gen4Test, AdapterCommandFailures) {
  std::uint8_t info[64] = {};
  driver_.reply = [](std::uint8_t* r, DWORD) {
    tarvik::put_le16(r + 32, 9);
    r[60] = 0xAB;
    return true;
  };
  EXPECT_EQ(tarvik::adapter_command_gen4(0, 0xA0, info, 64), 9);
  EXPECT_EQ(info[0], 0);  // nothing copied
  driver_.reply = [](std::uint8_t*, DWORD) { return false; };
  EXPECT_EQ(tarvik::adapter_command_gen4(0, 0xA0, info, 64), 0xFFFF);
}

// A 256-byte data area is refused with 1 before any request reaches the driver.
TEST_F(Gen4Test, ADataAreaLargerThanTheRequestIsNeverSent) {
  const std::uint8_t cdb[6] = {0x15};
  std::vector<std::uint8_t> big(256);
  EXPECT_EQ(tarvik::direct_cdb_gen4(0, 0, 0, tarvik::kDataOut, cdb, 6, big.data(), 256), 1);
  EXPECT_TRUE(driver_.requests.empty());
}

}  // namespace
