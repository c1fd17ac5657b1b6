#include "capture/page_fields.h"

#include <gtest/gtest.h>

namespace {

struct FieldCase {
  const char* names;
  std::size_t byte;
  std::uint8_t page;
  std::uint8_t changed;
};

const FieldCase kCases[] = {
    {"EER, PER", 2, 0x01, 0x0C},
    {"read retry count", 3, 0x01, 0x01},
    {"recovery time limit", 11, 0x01, 0x80},
    {"demand read retention priority, write retention priority", 3, 0x08, 0x11},
    {"write retention priority", 3, 0x08, 0x01},
    {"WCE, RCD", 2, 0x08, 0x05},
    {"queue algorithm modifier", 3, 0x0A, 0x10},
    {"PERF, DEXCPT", 2, 0x1C, 0x88},
    {"interval timer", 6, 0x1C, 0x01},
    {"report count", 11, 0x1C, 0x01},
    {"buffer full ratio", 2, 0x02, 0xFF},
    {"", 1, 0x08, 0xFF},  // the page length is no field
    {"", 2, 0x21, 0xFF},  // a page the table does not know
};

TEST(PageFields, NamesTheFieldsOfTheChangedBits) {
  for (const FieldCase& c : kCases) {
    EXPECT_EQ(tarvik::capture::field_names(c.page, c.byte, c.changed), c.names)
        << "page " << int{c.page} << " byte " << c.byte;
  }
}

TEST(PageFields, NamesTheCommonPages) {
  EXPECT_EQ(tarvik::capture::page_name(0x08), "caching");
  EXPECT_EQ(tarvik::capture::page_name(0x1C), "informational exceptions control");
  EXPECT_EQ(tarvik::capture::page_name(0x21), "");
}

}  // namespace
