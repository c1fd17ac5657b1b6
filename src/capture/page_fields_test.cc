#include "capture/page_fields.h"

#include <gtest/gtest.h>

namespace {

struct FieldCase {
  std::uint8_t page;
  std::size_t byte;
  std::uint8_t changed;
  const char* names;
};

const FieldCase kCases[] = {
    {0x01, 2, 0x0C, "EER, PER"},
    {0x01, 3, 0x01, "read retry count"},
    {0x01, 11, 0x80, "recovery time limit"},
    {0x08, 3, 0x11, "demand read retention priority, write retention priority"},
    {0x08, 3, 0x01, "write retention priority"},
    {0x08, 2, 0x05, "WCE, RCD"},
    {0x0A, 3, 0x10, "queue algorithm modifier"},
    {0x1C, 2, 0x88, "PERF, DEXCPT"},
    {0x1C, 6, 0x01, "interval timer"},
    {0x1C, 11, 0x01, "report count"},
    {0x02, 2, 0xFF, "buffer full ratio"},
    {0x08, 1, 0xFF, ""},  // the page length is no field
    {0x21, 2, 0xFF, ""},  // a page the table does not know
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
