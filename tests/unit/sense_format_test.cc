// Descriptor-format sense data from a drive with D_SENSE set, handed on in the fixed format that the
// utility reads.
#include "linux/sense_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct FormatCase {
  const char* name;
  Bytes given;
  Bytes wanted;  // the first bytes of the 64-byte buffer; the rest read as zero
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SenseFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SenseFormat, FixedFormatComesOut) {
  const FormatCase& c = GetParam();
  std::uint8_t sense[64];
  std::fill(std::begin(sense), std::end(sense), 0xEE);
  std::copy(c.given.begin(), c.given.end(), sense);
  const std::size_t length = tarvik::linux_scsi::to_fixed_format(sense, c.given.size(), sizeof sense);
  Bytes want = c.wanted;
  if (want == c.given) {
    // Left alone: the bytes past the valid ones are not touched either.
    EXPECT_EQ(length, c.given.size());
    EXPECT_EQ(tarvik::testing::bytes_of(sense, want.size()), want);
    EXPECT_EQ(sense[want.size()], 0xEE);
    return;
  }
  EXPECT_EQ(length, 18U);
  want.resize(64, 0);
  EXPECT_EQ(tarvik::testing::bytes_of(sense, 64), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenseFormat,
    ::testing::Values(
        // scsi_debug's aborted command with dsense=1: no descriptors.
        FormatCase{"no_descriptors",
                   {0x72, 0x0b, 0x4b, 0x03, 0, 0, 0, 0},
                   {0x70, 0, 0x0b, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x4b, 0x03, 0, 0, 0, 0}},
        // A MODE SELECT refused: the field pointer moves to bytes 15-17.
        FormatCase{"field_pointer",
                   {0x72, 0x05, 0x26, 0x00, 0, 0, 0, 0x08, 0x02, 0x06, 0, 0, 0xc0, 0x00, 0x0e, 0},
                   {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x26, 0x00, 0, 0xc0, 0x00, 0x0e}},
        // A field pointer whose SKSV is clear is not valid, and is not carried.
        FormatCase{"field_pointer_not_valid",
                   {0x72, 0x05, 0x26, 0x00, 0, 0, 0, 0x08, 0x02, 0x06, 0, 0, 0x40, 0x00, 0x0e, 0},
                   {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x26, 0x00, 0, 0, 0, 0}},
        // A descriptor cut off by the sense length is not read past it.
        FormatCase{"field_pointer_cut_off",
                   {0x72, 0x05, 0x26, 0x00, 0, 0, 0, 0x08, 0x02, 0x06, 0, 0, 0xc0},
                   {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x26, 0x00, 0, 0, 0, 0}},
        // The information field, with its VALID bit, when it fits in the fixed format's 32 bits.
        FormatCase{"information",
                   {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0c, 0x00, 0x0a, 0x80, 0,
                    0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78},
                   {0xf0, 0, 0x03, 0x12, 0x34, 0x56, 0x78, 0x0a, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
        FormatCase{"information_too_wide",
                   {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0c, 0x00, 0x0a, 0x80, 0,
                    0, 0, 0, 0x01, 0x12, 0x34, 0x56, 0x78},
                   {0x70, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
        // Exactly 32 bits wide: still fits.
        FormatCase{"information_all_ones",
                   {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0c, 0x00, 0x0a, 0x80, 0,
                    0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
                   {0xf0, 0, 0x03, 0xff, 0xff, 0xff, 0xff, 0x0a, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
        // Information descriptors cut off by the sense length (the bytes past it are the buffer's
        // 0xEE): not read past the valid bytes, and not carried.
        FormatCase{"information_cut_off",
                   {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 0x0c, 0x00, 0x0a, 0x80, 0, 0, 0, 0, 0},
                   {0x70, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
        FormatCase{"command_specific_cut_off",
                   {0x72, 0x01, 0x5d, 0x00, 0, 0, 0, 0x0c, 0x01, 0x0a, 0, 0, 0, 0, 0, 0},
                   {0x70, 0, 0x01, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x5d, 0x00, 0, 0, 0, 0}},
        FormatCase{"command_specific_information",
                   {0x72, 0x01, 0x5d, 0x00, 0, 0, 0, 0x0c, 0x01, 0x0a, 0, 0,
                    0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef},
                   {0x70, 0, 0x01, 0, 0, 0, 0, 0x0a, 0xde, 0xad, 0xbe, 0xef, 0x5d, 0x00, 0, 0, 0, 0}},
        FormatCase{"deferred",
                   {0x73, 0x04, 0x44, 0x00, 0, 0, 0, 0},
                   {0x71, 0, 0x04, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x44, 0x00, 0, 0, 0, 0}},
        // Fixed format, and what is neither, stay as they came.
        FormatCase{"fixed",
                   {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x00, 0, 0xc0, 0x00, 0x02},
                   {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x00, 0, 0xc0, 0x00, 0x02}},
        FormatCase{"vendor_specific", {0x7f, 0x05, 0x24, 0x00}, {0x7f, 0x05, 0x24, 0x00}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

}  // namespace
