#include "modepages/mode_report.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using tarvik::testing::CapturedStream;

struct Listing {
  std::string text;
  int count;
};

Listing list(std::vector<std::uint8_t> data, std::size_t transferred) {
  data.resize(std::max<std::size_t>(data.size(), 12));
  CapturedStream out;
  const int count = tarvik::list_mode_pages(data.data(), std::min(transferred, data.size()), out.get());
  return {out.text(), count};
}

const char kHead[] = "Block Descriptor: \n00 40 00 00 00 00 02 00 \nMode Pages: \n";

std::vector<std::uint8_t> mode_data(std::vector<std::uint8_t> pages) {
  std::vector<std::uint8_t> data(12 + pages.size(), 0);
  data[3] = 8;
  data[5] = 0x40;
  data[10] = 0x02;
  std::copy(pages.begin(), pages.end(), data.begin() + 12);
  data[0] = static_cast<std::uint8_t>(data.size() - 1);
  return data;
}

TEST(ModeReport, ListsEachPageOnALineWithThePsBitCleared) {
  const Listing l = list(mode_data({0x81, 0x02, 0xaa, 0xbb, 0xC1, 0x00, 0x00, 0x01, 0xcc}), 240);
  EXPECT_EQ(l.text, std::string(kHead) + "01 02 aa bb \n41 00 \n00 01 cc \n");
  EXPECT_EQ(l.count, 3);
}

TEST(ModeReport, NoPageWhenTheDataEndAtTheBlockDescriptor) {
  const Listing l = list(mode_data({}), 240);
  EXPECT_EQ(l.text, kHead);
  EXPECT_EQ(l.count, 0);
}

TEST(ModeReport, TheWalkEndsAtTheModeDataLength) {
  std::vector<std::uint8_t> data = mode_data({0x81, 0x01, 0xaa, 0x82, 0x01, 0xbb});
  data[0] = 14;  // only the first page is counted in
  const Listing l = list(data, 240);
  EXPECT_EQ(l.text, std::string(kHead) + "01 01 aa \n");
  EXPECT_EQ(l.count, 1);
}

TEST(ModeReport, ShowsNoByteBeyondTheTransferredData) {
  // A mode data length of 255 with 240 bytes transferred: pages are listed while they lie wholly
  // within the 240 bytes.
  std::vector<std::uint8_t> pages;
  for (int i = 0; i < 9; ++i) {
    pages.push_back(static_cast<std::uint8_t>(0x80 | (i + 1)));
    pages.push_back(24);
    pages.insert(pages.end(), 24, static_cast<std::uint8_t>(i));
  }
  std::vector<std::uint8_t> data = mode_data(pages);  // 12 + 9 * 26 = 246 bytes
  data[0] = 255;
  data.resize(300, 0xEE);  // what lies past the transfer must never show
  const Listing l = list(data, 240);
  EXPECT_EQ(l.count, 8);  // the ninth page would end at byte 245
  EXPECT_EQ(l.text.find("ee"), std::string::npos);

  // The length byte itself lies beyond the transfer.
  std::vector<std::uint8_t> edge(240, 0);
  edge[0] = 250;
  edge[3] = 8;
  edge[12] = 0x01;
  edge[13] = 225;  // a page of 227 bytes fills bytes 12 to 238; the next page code is byte 239
  edge[239] = 0x02;
  edge.resize(260, 0xEE);
  EXPECT_EQ(list(edge, 240).count, 1);
}

// Mode data with a block descriptor of any length: the descriptor's own bytes are shown and the
// pages are walked from byte 4 + its length.
struct DescriptorCase {
  const char* name;
  std::vector<std::uint8_t> data;  // the mode data length is filled in
  std::size_t transferred;
  const char* text;
  int count;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ModeReportDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ModeReportDescriptorTest, ShowsTheDescriptorSentAndWalksThePagesBehindIt) {
  const DescriptorCase& c = GetParam();
  std::vector<std::uint8_t> data = c.data;
  data[0] = static_cast<std::uint8_t>(data.size() - 1);
  data.resize(300, 0xEE);
  const Listing l = list(data, c.transferred);
  EXPECT_EQ(l.text, c.text);
  EXPECT_EQ(l.count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ModeReportDescriptorTest,
    ::testing::Values(
        DescriptorCase{"None", {0, 0, 0x10, 0, 0x90, 0x02, 0xaa, 0xbb, 0x8a, 0x00}, 240,
                       "Block Descriptor: \n\nMode Pages: \n10 02 aa bb \n0a 00 \n", 2},
        DescriptorCase{"FourBytes", {0, 0, 0, 4, 1, 2, 3, 4, 0x81, 0x01, 0xcc}, 240,
                       "Block Descriptor: \n01 02 03 04 \nMode Pages: \n01 01 cc \n", 1},
        DescriptorCase{"EightBytes", {0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 2, 0, 0x81, 0x01, 0xcc}, 240,
                       "Block Descriptor: \n00 00 00 01 00 00 02 00 \nMode Pages: \n01 01 cc \n", 1},
        DescriptorCase{"SixteenBytes",
                       {0, 0, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x81, 0x01, 0xcc}, 240,
                       "Block Descriptor: \n01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 \nMode Pages: \n"
                       "01 01 cc \n",
                       1},
        // A descriptor that runs past the transferred data: its transferred bytes, and no page.
        DescriptorCase{"BeyondTheTransfer", {0, 0, 0, 250, 1, 2, 3, 4, 5, 6}, 8,
                       "Block Descriptor: \n01 02 03 04 \nMode Pages: \n", 0}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

}  // namespace
