/*
 * Tests the reader of mode data files. Each file has a block descriptor line followed by page
 * records, each record a page code, a length and that many hex bytes spread over lines. read_all
 * drives the reader as a caller would: descriptor first, then pages until end of file or a format
 * error. LogStream is redirected into a capture so that error messages follow the read items.
 * Further tests cover the file name made from inquiry product bytes, names that would leave the
 * directory, and names Windows reserves for devices.
 */
#include "modepages/mdf_reader.h"
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "console/program.h"
#include "scsi/scsi.h"
#include "test_util.h"

namespace {

using tarvik::MdfOutcome;
using tarvik::MdfPage;
using tarvik::testing::CapturedStream;

// The drive's own descriptor. Files without a colon-separated first line expect these bytes back
// unchanged.
constexpr std::uint8_t kDriveDescriptor[8] = {0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7};

// Two-digit lowercase hex bytes separated by single spaces. n of 0 gives an empty string.
std::string hex(const std::uint8_t* data, std::size_t n) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    text += (i == 0 ? "" : " ");
    text += digits;
  }
  return text;
}

// Reads a whole file as apply_mdf_file does and describes what came out, one item a line, with
// the log's messages in between.
std::string read_all(const std::string& file_text, std::size_t bdl = 8) {
  // LogStream is swapped for the capture and put back after the file is closed, so only this
  // file's messages are collected.
  CapturedStream log;
  std::FILE* const saved = tarvik::LogStream;
  tarvik::LogStream = log.get();
  std::FILE* file = tarvik::testing::file_with(file_text);
  std::string out;
  // 255 bytes holds any descriptor length that fits in a byte.
  std::uint8_t descriptor[255] = {};
  if (!tarvik::read_mdf_block_descriptor(file, bdl, kDriveDescriptor, descriptor)) {
    out += "descriptor unreadable\n";
  } else {
    out += "descriptor " + hex(descriptor, bdl) + "\n";
    // The loop stops after 100 items at most, so a reader that never reports an end still lets the
    // test finish.
    for (int guard = 0; guard < 100; ++guard) {
      MdfPage page{};
      const MdfOutcome outcome = tarvik::read_mdf_page(file, &page);
      if (outcome == MdfOutcome::kPage) {
        out += "page " + hex(&page.code, 1) + " " + hex(&page.length, 1) + ": " + hex(page.data, page.length) + "\n";
        continue;
      }
      // A skipped record was bad and has been passed over, and reading goes on with the next
      // record.
      if (outcome == MdfOutcome::kSkipped) {
        out += "skipped\n";
        continue;
      }
      // Either outcome ends the reading. A format error also stops any later records from being
      // read.
      out += outcome == MdfOutcome::kEndOfFile ? "end\n" : "format error\n";
      break;
    }
  }
  std::fclose(file);
  tarvik::LogStream = saved;
  return out + log.text();
}

struct MdfCase {
  const char* name;
  std::string file;
  std::string expected;
  std::size_t bdl = 8;
};

void PrintTo(const MdfCase& c, std::ostream* os) { *os << c.name; }

class MdfReaderTest : public ::testing::TestWithParam<MdfCase> {};

// Each case compares the full description, log text included, so both the items read and the exact
// messages are pinned.
TEST_P(MdfReaderTest, ReadsTheFile) { EXPECT_EQ(read_all(GetParam().file, GetParam().bdl), GetParam().expected); }

// kItems22 starts with a space and holds 22 items, 01 to 16. Appended after "02 16" it is a whole
// record of length 22 on one line. std::string(kItems22, 6) drops the first 6 characters " 01 02",
// so " 01 zz" plus that substring is still 22 items with one bad.
const std::string kItems22 = " 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16";
// 24 items, 18 to 2f. A record of 46 is 22 bytes on its first line and 24 on the second. A record
// of 47 needs a third line holding one byte.
const std::string kItems24 = "18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f";
// The tail of every message logged for an unreadable data byte.
const char kDataError[] = "Aborting MODE SELECT for this page.\n";

// In WorkedExample, page code 0x81 is read as 01 and length 0x1c is 28 bytes: 22 on the first
// line, after the code and length, and 6 on the next. The 79-character cases use "0a 01 07", which
// is 8 characters, plus 71 spaces. Its line feed is left over as a blank line, which is a format
// error, while 70 spaces still fit with the line feed. The NUL case passes 20 as the length to
// keep the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Files, MdfReaderTest,
    ::testing::Values(
        MdfCase{"WorkedExample",
                "00:80:00:00:00:00:02:00\n"
                "81 0a c0 08 00 00 00 00 08 00 ff ff\n"
                "00 1c 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15\n"
                "16 17 18 19 1a 1b\n"
                "07 00\n",
                "descriptor 00 80 00 00 00 00 02 00\n"
                "page 01 0a: c0 08 00 00 00 00 08 00 ff ff\n"
                "page 00 1c: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b\n"
                "page 07 00: \n"
                "end\n"},
        MdfCase{"NoColonRereadsTheFirstLine", "8a 02 0e 0f",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 02: 0e 0f\nend\n"},
        MdfCase{"EmptyFile", "", "descriptor d0 d1 d2 d3 d4 d5 d6 d7\nend\n"},
        MdfCase{"ColonAfterTheItemsAndOneDigitItems", "00  1 02 03 04 05 06 07: note\n",
                "descriptor 00 01 02 03 04 05 06 07\nend\n"},
        MdfCase{"UnreadableDescriptorItem", "00:01:02:03:04:05:06\n",
                "descriptor unreadable\nError in reading Block Descriptor data. Aborting MODE SELECT for this page.\n"},
        MdfCase{"DescriptorLengthZeroTakesAnyColonLine", "this line: no items\n", "descriptor \nend\n", 0},
        MdfCase{"DescriptorLengthFour", "01:02:03:04\n", "descriptor 01 02 03 04\nend\n", 4},
        MdfCase{"PageCodeBitsCleared", "c1 01 ff\n81 01 ee\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 01 01: ff\npage 01 01: ee\nend\n"},
        MdfCase{"Length22FillsOneLine", "02 16" + kItems22 + "\n07 00\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\n"
                "page 02 16: 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16\n"
                "page 07 00: \nend\n"},
        MdfCase{"Length23TakesASecondLine", "02 17" + kItems22 + "\n17\n07 00\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\n"
                "page 02 17: 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17\n"
                "page 07 00: \nend\n"},
        MdfCase{"ShortOneLineRecord", "08 14 01 02 03 04 05 06 07 08 09 0a\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x08. " + kDataError},
        MdfCase{"ShortFirstLineOfATwoLineRecord", "00 28 01 02\n18 19 1a\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x00. " + kDataError},
        // A bad byte on the first line of a record passes over exactly the rest of that record.
        MdfCase{"BadByteInARecordOf23", "02 17 01 zz" + std::string(kItems22, 6) + "\n17\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x02. " + kDataError},
        MdfCase{"BadByteInARecordOf47", "02 2f 01 zz" + std::string(kItems22, 6) + "\n" + kItems24 + "\n2f\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x02. " + kDataError},
        MdfCase{"BadByteInARecordOf22", "02 16 01 zz" + std::string(kItems22, 6) + "\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x02. " + kDataError},
        MdfCase{"BadByteInARecordOf46", "02 2e 01 zz" + std::string(kItems22, 6) + "\n" + kItems24 + "\n0a 01 07\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0a 01: 07\nend\n") +
                    "Error in reading data on page 0x02. " + kDataError},
        MdfCase{"RecordEndsWithTheFile", "00 28" + kItems22 + "\n",
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\nend\n") +
                    "Error in reading data on page 0x00. " + kDataError},
        MdfCase{"BlankLineEndsTheReading", "0a 01 07\n\n0b 01 07\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 01: 07\nformat error\n"
                "Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"},
        MdfCase{"OneNumberOnly", "0a\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\nformat error\n"
                "Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"},
        MdfCase{"CrLfLineEnds", "00:01:02:03:04:05:06:07\r\n0a 01 07\r\n",
                "descriptor 00 01 02 03 04 05 06 07\npage 0a 01: 07\nend\n"},
        // One read takes 79 characters, the line feed included.
        MdfCase{"LineOf79CharactersLeavesItsLineFeedAsABlankLine", "0a 01 07" + std::string(71, ' ') + "\n0b 01 07\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 01: 07\nformat error\n"
                "Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"},
        MdfCase{"TheRestAfter79CharactersIsALineOfItsOwn", "0a 01 07" + std::string(71, ' ') + "0b 01 07\n0c 01 07\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 01: 07\npage 0b 01: 07\npage 0c 01: 07\nend\n"},
        MdfCase{"LineOf80CharactersSplits",
                "0a 01 07" + std::string(71, ' ') + "x\n0b 01 07\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 01: 07\nformat error\n"
                "Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"},
        MdfCase{"LineOf78CharactersDoesNot", "0a 01 07" + std::string(70, ' ') + "\n0b 01 07\n",
                "descriptor d0 d1 d2 d3 d4 d5 d6 d7\npage 0a 01: 07\npage 0b 01: 07\nend\n"},
        MdfCase{"NulByteIsUnreadable", std::string("0a 02 07 \0\n0b 01 07\n", 20),
                std::string("descriptor d0 d1 d2 d3 d4 d5 d6 d7\nskipped\npage 0b 01: 07\nend\n") +
                    "Error in reading data on page 0x0a. " + kDataError}),
    [](const ::testing::TestParamInfo<MdfCase>& info) { return std::string(info.param.name); });

// Inquiry data whose product identification begins with the given bytes.
std::vector<std::uint8_t> inquiry_with_product(const std::string& product) {
  // A zeroed inquiry buffer whose product identification starts at byte 16, as standard INQUIRY
  // data lays it out.
  std::vector<std::uint8_t> inquiry(tarvik::kInquiryBufferSize, 0);
  std::copy(product.begin(), product.end(), inquiry.begin() + 16);
  return inquiry;
}

// Eight product bytes are taken with trailing spaces kept. A NUL ends the name early, so "QX"
// gives "QX.mdf".
TEST(MdfFileName, TakesEightProductBytesUpToANul) {
  EXPECT_STREQ(tarvik::mdf_file_name(inquiry_with_product("DISK1234567").data()), "DISK1234.mdf");
  EXPECT_STREQ(tarvik::mdf_file_name(inquiry_with_product("AB12        ").data()), "AB12    .mdf");
  EXPECT_STREQ(tarvik::mdf_file_name(inquiry_with_product(std::string("QX\0ZZZZZ", 8)).data()), "QX.mdf");
}

// A slash, a backslash or a drive colon in the product bytes means no file is opened.
TEST(MdfFileName, ANameThatWouldLeaveTheDirectoryOpensNothing) {
  for (const char* product : {"AB/CD123", "..\\x.mdf", "C:DISK12"}) {
    // Starting at -1 shows that error is written, and 0 marks "no file" rather than a failed open.
    int error = -1;
    EXPECT_EQ(tarvik::open_mdf_file(inquiry_with_product(product).data(), &error), nullptr) << product;
    EXPECT_EQ(error, 0) << product << ": no file, not a failure";
  }
}

}  // namespace

namespace {

struct DeviceNameCase {
  const char* name;
  bool device;
};

void PrintTo(const DeviceNameCase& c, std::ostream* os) { *os << c.name; }

class WindowsDeviceNameTest : public ::testing::TestWithParam<DeviceNameCase> {};

// The reserved names are CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, matched in any case,
// with spaces or an extension allowed after them. The whole base name must match, so CONSOLE,
// ACON, a leading space, COM0, COM and LPT10 do not count.
TEST_P(WindowsDeviceNameTest, IsRecognised) {
  EXPECT_EQ(tarvik::is_windows_device_name(GetParam().name), GetParam().device) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsDeviceNameTest,
    ::testing::Values(DeviceNameCase{"CON.mdf", true}, DeviceNameCase{"con.mdf", true},
                      DeviceNameCase{"CON     .mdf", true}, DeviceNameCase{"Prn", true},
                      DeviceNameCase{"AUX.mdf", true}, DeviceNameCase{"NUL  .mdf", true},
                      DeviceNameCase{"COM1.mdf", true}, DeviceNameCase{"com9    .mdf", true},
                      DeviceNameCase{"LPT1.mdf", true}, DeviceNameCase{"LPT9", true},
                      DeviceNameCase{"COM0.mdf", false}, DeviceNameCase{"LPT10.mdf", false},
                      DeviceNameCase{"CONSOLE.mdf", false}, DeviceNameCase{"ACON.mdf", false},
                      DeviceNameCase{" CON.mdf", false}, DeviceNameCase{"NV2200FD.mdf", false},
                      DeviceNameCase{".mdf", false}, DeviceNameCase{"COM.mdf", false}));

}  // namespace
