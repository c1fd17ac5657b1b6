/*
 * Tests that report_sense turns a fixed-format sense buffer into its text report: the sense key
 * and its name, the ASC and ASCQ with their meaning, and, for an ILLEGAL REQUEST whose byte 15 has
 * bit 0x80 set, the byte and perhaps the bit in error. Each case builds a 64-byte buffer with
 * sense_data, captures what report_sense writes through report, and compares the whole text. A
 * last test checks that every sense key name fits its table row.
 */
#include "scsi/sense_report.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <string>

#include "test_util.h"

namespace {

using tarvik::testing::CapturedStream;

// Builds a buffer with response code 0x70 in byte 0. The field is stored big-endian in bytes 16
// and 17, so 0x0102 becomes 0x01, 0x02 and is reported as Byte #258.
std::array<std::uint8_t, 64> sense_data(int byte2, int asc, int ascq, int byte15, int field) {
  std::array<std::uint8_t, 64> sense{};
  sense[0] = 0x70;
  sense[2] = static_cast<std::uint8_t>(byte2);
  sense[12] = static_cast<std::uint8_t>(asc);
  sense[13] = static_cast<std::uint8_t>(ascq);
  sense[15] = static_cast<std::uint8_t>(byte15);
  sense[16] = static_cast<std::uint8_t>(field >> 8);
  sense[17] = static_cast<std::uint8_t>(field);
  return sense;
}

// report_sense takes only a pointer, so the buffer must hold every byte it reads. The 64-byte
// array, zeroed by sense_data, covers that.
std::string report(const std::array<std::uint8_t, 64>& sense) {
  CapturedStream out;
  tarvik::report_sense(sense.data(), out.get());
  return out.text();
}

// One case: a readable name, the sense bytes, and the exact report expected.
struct SenseCase {
  const char* name;
  std::array<std::uint8_t, 64> sense;
  const char* expected;
};

// Lets gtest print just the case name in failure messages instead of dumping 64 bytes.
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

class SenseReportTest : public ::testing::TestWithParam<SenseCase> {};

// The comparison is exact, so the space after each code and the doubled period after messages
// ending in '.' are part of what is checked. Per the cases, byte 15 with 0x40 points at the CDB
// and without it at the parameter list. A set 0x08 adds the bit number from the low three bits
// (0xCB gives Bit #3). Only the low four bits of byte 2 form the key, so 0x25 is read as 0x05.
TEST_P(SenseReportTest, WritesTheReport) { EXPECT_EQ(report(GetParam().sense), GetParam().expected); }

// Each case is named after its name field, so names must be unique and valid in test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SenseReportTest,
    ::testing::Values(
        SenseCase{"CdbFieldWithBit", sense_data(0x05, 0x24, 0x00, 0xCB, 0x0002),
                  "\nSense Key: 0x05 (i.e. ILLEGAL REQUEST).\n"
                  "Additional Sense Code (ASC): 0x24 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate INVALID FIELD IN CDB.\n"
                  "Error in CDB: Byte #2, Bit #3 is in error.\n"},
        SenseCase{"ParameterListWithoutBit", sense_data(0x05, 0x26, 0x00, 0x80, 0x0102),
                  "\nSense Key: 0x05 (i.e. ILLEGAL REQUEST).\n"
                  "Additional Sense Code (ASC): 0x26 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate INVALID FIELD IN PARAMETER LIST.\n"
                  "Error in Parameter List: Byte #258 is in error.\n"},
        SenseCase{"FlagsAboveTheKeyAreIgnored", sense_data(0x25, 0x20, 0x00, 0xC0, 0),
                  "\nSense Key: 0x05 (i.e. ILLEGAL REQUEST).\n"
                  "Additional Sense Code (ASC): 0x20 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate INVALID COMMAND OPERATION CODE.\n"
                  "Error in CDB: Byte #0 is in error.\n"},
        SenseCase{"IllegalRequestWithoutSksv", sense_data(0x05, 0x24, 0x00, 0x4B, 2),
                  "\nSense Key: 0x05 (i.e. ILLEGAL REQUEST).\n"
                  "Additional Sense Code (ASC): 0x24 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate INVALID FIELD IN CDB.\n"},
        SenseCase{"SksvOnAnotherKey", sense_data(0x02, 0x04, 0x01, 0xCB, 2),
                  "\nSense Key: 0x02 (i.e. NOT READY).\n"
                  "Additional Sense Code (ASC): 0x04 \n"
                  "ASC Qualifier (ASCQ): 0x01 \n"
                  "ASC & ASCQ indicate LOGICAL UNIT IS IN PROCESS OF BECOMING READY.\n"},
        SenseCase{"AllZero", std::array<std::uint8_t, 64>{},
                  "\nSense Key: 0x00 (i.e. NO SENSE).\n"
                  "Additional Sense Code (ASC): 0x00 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate NO ADDITIONAL SENSE INFORMATION.\n"},
        SenseCase{"MessageEndingInAPeriod", sense_data(0x06, 0x29, 0x01, 0, 0),
                  "\nSense Key: 0x06 (i.e. UNIT ATTENTION).\n"
                  "Additional Sense Code (ASC): 0x29 \n"
                  "ASC Qualifier (ASCQ): 0x01 \n"
                  "ASC & ASCQ indicate Power On Occurred..\n"},
        SenseCase{"VendorSpecificKey", sense_data(0x09, 0x80, 0x00, 0, 0),
                  "\nSense Key: 0x09 (i.e. Vendor Specific).\n"
                  "Additional Sense Code (ASC): 0x80 \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate VENDOR UNIQUE (refer device data manual)..\n"},
        SenseCase{"ReservedKey", sense_data(0x0F, 0x0B, 0x00, 0, 0),
                  "\nSense Key: 0x0f (i.e. RESERVED).\n"
                  "Additional Sense Code (ASC): 0x0b \n"
                  "ASC Qualifier (ASCQ): 0x00 \n"
                  "ASC & ASCQ indicate Reserved Code. Hence ASC/ASCQ may be illegal..\n"}),
    [](const ::testing::TestParamInfo<SenseCase>& info) { return std::string(info.param.name); });

TEST(SenseKeyNames, FitTheirSixteenByteRows) {
  // A name of at most 15 characters plus its terminating null fills a 16-byte row.
  for (const auto& name : tarvik::SenseKeyNames) EXPECT_LE(std::string(name).size(), 15U);
  EXPECT_STREQ(tarvik::SenseKeyNames[9], "Vendor Specific");
}

}  // namespace
