// MDF files written from a captured drive: named as the utility looks them up, and read back by
// the utility's own reader as the pages they were made from.
#include "capture/mdf_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture/test_devices.h"
#include "modepages/mdf_reader.h"

namespace {

using tarvik::capture::mdf_name;
using tarvik::capture::mdf_text;
using tarvik::capture::testing::captured;

// Page 0x03 cannot change at all (typical mask); page 0x21 is longer than one line of 24 items.
const char kDrive[] = R"({
  "inquiry": {"vendor": "SEAGATE", "product": "SV73A100LC"},
  "block_descriptor": {"blocks": 17783112, "block_length": 512},
  "mode_pages": ["81 0a c0 0b ff 00 00 00 05 00 ff ff",
                 "83 16 1a 8c 00 00 00 00 00 40 01 00 02 00 00 01 00 3c 00 1c 40 00 00 00",
                 "a1 1c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c"],
  "current": {"mode_pages": ["81 0a c0 08 ff 00 00 00 05 00 ff ff"]}
})";

const char kPages[] =
    "81 0a c0 08 ff 00 00 00 05 00 ff ff\n"
    "a1 1c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16\n"
    "17 18 19 1a 1b 1c\n";

TEST(MdfWriter, NamedByTheFirstEightCharactersOfTheProduct) {
  EXPECT_EQ(mdf_name(captured(kDrive)), "SV73A100.mdf");
}

TEST(MdfWriter, CurrentValuesOfThePagesWithChangeableBits) {
  EXPECT_EQ(mdf_text(captured(kDrive), false), kPages);
  EXPECT_EQ(mdf_text(captured(kDrive), true), std::string("01:0f:59:48:00:00:02:00\n") + kPages);
}

TEST(MdfWriter, TheUtilityReadsThePagesBack) {
  const std::string text = mdf_text(captured(kDrive), true);
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  const std::uint8_t drive_descriptor[8] = {};
  std::uint8_t descriptor[8] = {};
  ASSERT_TRUE(tarvik::read_mdf_block_descriptor(file, 8, drive_descriptor, descriptor));
  EXPECT_EQ(descriptor[3], 0x48);
  tarvik::MdfPage page{};
  ASSERT_EQ(tarvik::read_mdf_page(file, &page), tarvik::MdfOutcome::kPage);
  EXPECT_EQ(page.code, 0x01);
  EXPECT_EQ(page.data[1], 0x08);
  ASSERT_EQ(tarvik::read_mdf_page(file, &page), tarvik::MdfOutcome::kPage);
  EXPECT_EQ(page.code, 0x21);
  ASSERT_EQ(page.length, 0x1c);
  EXPECT_EQ(page.data[0x1b], 0x1c);
  EXPECT_EQ(tarvik::read_mdf_page(file, &page), tarvik::MdfOutcome::kEndOfFile);
  std::fclose(file);
}

}  // namespace
