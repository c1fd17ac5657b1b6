/*
 * Checks the field table and its lookups against fixed cases. The tests cover the names
 * field_names gives for changed bits, the page names, each field's layout as found by name, and
 * that each page's fields have names and descriptions and never overlap. They also check that
 * writing a value changes only that field's bits and reads back unchanged, and how find_field
 * resolves or refuses names. Each test walks a table of cases and tags any failure with the case,
 * so a mismatch names the entry that produced it.
 */
#include "capture/page_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One case gives the changed bits of one byte of one page, and the names expected for it, joined
// with ", " in table order.
struct FieldCase {
  const char* names;
  std::size_t byte;
  std::uint8_t page;
  std::uint8_t changed;
};

// Byte 11 of page 0x01 is the second byte of the 2-byte recovery time limit, so any bit there
// names it. Page 0x08 byte 3 with bits 0x11 names both retention priorities: 0x10 lies in the
// demand read priority's 0xF0. Byte 1 is the page length, so no field claims it.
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

// The page is printed as an int so that the failure message shows a number, not a character.
TEST(PageFields, NamesTheFieldsOfTheChangedBits) {
  for (const FieldCase& c : kCases) {
    EXPECT_EQ(tarvik::capture::field_names(c.page, c.byte, c.changed), c.names)
        << "page " << int{c.page} << " byte " << c.byte;
  }
}

// A code missing from the table gives an empty name.
TEST(PageFields, NamesTheCommonPages) {
  EXPECT_EQ(tarvik::capture::page_name(0x08), "caching");
  EXPECT_EQ(tarvik::capture::page_name(0x1C), "informational exceptions control");
  EXPECT_EQ(tarvik::capture::page_name(0x21), "");
}

// Layouts as the SCSI standards (SBC, SPC) give them: page, first byte, bytes, bits.
struct LayoutCase {
  const char* name;  // qualified where the name is not unique
  std::uint8_t page;
  std::uint8_t byte;
  std::uint8_t bytes;
  std::uint8_t bits;
};

// The names go through find_field, so the list also tests qualified forms: by code ("0x01.EER")
// and by page name with hyphens ("read-write error recovery.DCR"). Every multi-byte field has bits
// 0xFF.
const LayoutCase kLayouts[] = {
    {"0x01.EER", 0x01, 2, 1, 0x08},
    {"read-write error recovery.DCR", 0x01, 2, 1, 0x01},
    {"AWRE", 0x01, 2, 1, 0x80},
    {"read retry count", 0x01, 3, 1, 0xFF},
    {"write retry count", 0x01, 8, 1, 0xFF},
    {"recovery time limit", 0x01, 10, 2, 0xFF},
    {"maximum burst size", 0x02, 10, 2, 0xFF},
    {"DTDC", 0x02, 12, 1, 0x07},
    {"sectors per track", 0x03, 10, 2, 0xFF},
    {"SURF", 0x03, 20, 1, 0x10},
    {"number of cylinders", 0x04, 2, 3, 0xFF},
    {"number of heads", 0x04, 5, 1, 0xFF},
    {"medium rotation rate", 0x04, 20, 2, 0xFF},
    {"0x07.PER", 0x07, 2, 1, 0x04},
    {"verify retry count", 0x07, 3, 1, 0xFF},
    {"verify recovery time limit", 0x07, 10, 2, 0xFF},
    {"WCE", 0x08, 2, 1, 0x04},
    {"RCD", 0x08, 2, 1, 0x01},
    {"demand read retention priority", 0x08, 3, 1, 0xF0},
    {"DRA", 0x08, 12, 1, 0x20},
    {"number of cache segments", 0x08, 13, 1, 0xFF},
    {"cache segment size", 0x08, 14, 2, 0xFF},
    {"TST", 0x0A, 2, 1, 0xE0},
    {"D_SENSE", 0x0A, 2, 1, 0x04},
    {"GLTSD", 0x0A, 2, 1, 0x02},
    {"QErr", 0x0A, 3, 1, 0x06},
    {"UA_INTLCK_CTRL", 0x0A, 4, 1, 0x30},
    {"busy timeout period", 0x0A, 8, 2, 0xFF},
    {"extended self-test completion time", 0x0A, 10, 2, 0xFF},
    {"PERF", 0x1C, 2, 1, 0x80},
    {"DEXCPT", 0x1C, 2, 1, 0x08},
    {"TEST", 0x1C, 2, 1, 0x04},
    {"MRIE", 0x1C, 3, 1, 0x0F},
    {"interval timer", 0x1C, 4, 4, 0xFF},
    {"report count", 0x1C, 8, 4, 0xFF},
};

TEST(FieldTable, LaysFieldsOutAsTheStandardsDo) {
  for (const LayoutCase& c : kLayouts) {
    std::string error;
    const tarvik::capture::Field* field = tarvik::capture::find_field(c.name, &error);
    // ASSERT ends the test at the first name that fails to resolve, since the checks below
    // dereference the field.
    ASSERT_NE(field, nullptr) << c.name << ": " << error;
    EXPECT_EQ(field->page, c.page) << c.name;
    EXPECT_EQ(field->byte, c.byte) << c.name;
    EXPECT_EQ(field->bytes, c.bytes) << c.name;
    EXPECT_EQ(field->bits, c.bits) << c.name;
  }
}

TEST(FieldTable, FieldsOfAPageNeverOverlapAndEachHasANameAndADescription) {
  for (const tarvik::capture::PageEntry& page : tarvik::capture::page_table()) {
    // taken records the bits already claimed in each byte of the page; a field's bits must not
    // meet any of them.
    std::uint8_t taken[64] = {};
    std::set<std::string> names;
    const auto fields = tarvik::capture::page_fields(page.code);
    EXPECT_FALSE(fields.empty()) << page.name;
    for (const tarvik::capture::Field* field : fields) {
      EXPECT_GE(field->byte, 2) << field->name;  // the page code and length are no fields
      // Only a one-byte field may have a partial mask, and no field has an empty one.
      EXPECT_TRUE(field->bytes == 1 || field->bits == 0xFF) << field->name;
      EXPECT_NE(field->bits, 0) << field->name;
      // Names must be unique within a page, compared exactly rather than folded.
      EXPECT_TRUE(names.insert(field->name).second) << page.name << " has two fields " << field->name;
      EXPECT_NE(std::string(field->description), "") << field->name;
      for (std::size_t byte = field->byte; byte < std::size_t{field->byte} + field->bytes; ++byte) {
        const std::uint8_t bits = tarvik::capture::field_bits_at(*field, byte);
        EXPECT_EQ(taken[byte] & bits, 0) << page.name << " byte " << byte << ": " << field->name << " overlaps";
        taken[byte] |= bits;
      }
    }
  }
  // Every field's page must appear in the page table, so page_name gives a nonempty name for any
  // field.
  for (const tarvik::capture::Field& field : tarvik::capture::field_table()) {
    EXPECT_NE(tarvik::capture::page_name(field.page), "") << field.name << " is in no page of the table";
  }
}

// Reading and writing a field touches its bits and no other: the page before and after, `size`
// bytes of each.
struct ValueCase {
  const char* name;
  std::uint32_t value;
  std::size_t size;
  // Only the first `size` bytes of before and after are used.
  std::uint8_t before[12];
  std::uint8_t after[12];
};

// Worked cases. MRIE 6 into 0xF3 keeps 0xF0 and ORs 0x06, giving 0xF6. TST 5 into 0x1F shifts to
// 0xA0 and ORs, giving 0xBF. The busy timeout period rewrites bytes 8–9 and leaves byte 10 (0xEE)
// alone.
const ValueCase kValues[] = {
    {"WCE", 0, 3, {0x88, 0x02, 0xFF}, {0x88, 0x02, 0xFB}},
    {"WCE", 1, 3, {0x88, 0x02, 0x00}, {0x88, 0x02, 0x04}},
    {"MRIE", 6, 4, {0x9C, 0x02, 0x00, 0xF3}, {0x9C, 0x02, 0x00, 0xF6}},
    {"TST", 5, 3, {0x8A, 0x02, 0x1F}, {0x8A, 0x02, 0xBF}},
    {"interval timer", 0x01020304, 8, {0x9C, 0x06, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, {0x9C, 0x06, 0, 0, 1, 2, 3, 4}},
    {"number of cylinders", 0x0A0B0C, 8, {0x84, 0x04, 0, 0, 0, 0, 0, 9}, {0x84, 0x04, 0x0A, 0x0B, 0x0C, 0, 0, 9}},
    {"busy timeout period", 0x1234, 11, {0x8A, 0x0A, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xEE},
     {0x8A, 0x0A, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xEE}},
};

// The page holds only `size` bytes, so field_fits is asserted before the write. The value must
// then read back unchanged.
TEST(FieldTable, ReadsAndWritesAFieldAndNothingElse) {
  for (const ValueCase& c : kValues) {
    std::string error;
    const tarvik::capture::Field* field = tarvik::capture::find_field(c.name, &error);
    ASSERT_NE(field, nullptr) << c.name;
    std::vector<std::uint8_t> page(c.before, c.before + c.size);
    ASSERT_TRUE(tarvik::capture::field_fits(*field, page.size())) << c.name;
    tarvik::capture::put_field_value(page.data(), *field, c.value);
    EXPECT_EQ(page, std::vector<std::uint8_t>(c.after, c.after + c.size)) << c.name;
    EXPECT_EQ(tarvik::capture::field_value(page.data(), *field), c.value) << c.name;
  }
  std::string error;
  // MRIE (0x0F) is 4 bits wide, interval timer (4 bytes) is 32, and UA_INTLCK_CTRL (0x30) is 2.
  EXPECT_EQ(tarvik::capture::field_width(*tarvik::capture::find_field("MRIE", &error)), 4U);
  EXPECT_EQ(tarvik::capture::field_width(*tarvik::capture::find_field("interval timer", &error)), 32U);
  EXPECT_EQ(tarvik::capture::field_width(*tarvik::capture::find_field("UA_INTLCK_CTRL", &error)), 2U);
}

// How names are looked up: qualified, case and separators aside; refused with the choices.
struct LookupCase {
  const char* name;
  const char* found;  // the qualified name found, or null
  const char* error;  // a part of the reason when not found
};

// "8.WCE" names the page by a bare hex digit, and "d-sense" folds to match D_SENSE. "WCF" and
// "DEXCEPT" are each one edit from a real name, so they are suggested. "caching.MRIE" names a
// field of another page, and "0x21" is no page of the table.
const LookupCase kLookups[] = {
    {"wce", "caching.WCE", nullptr},
    {"Caching.WCE", "caching.WCE", nullptr},
    {"0x08.wce", "caching.WCE", nullptr},
    {"8.WCE", "caching.WCE", nullptr},
    {"interval_timer", "informational exceptions control.interval timer", nullptr},
    {"d-sense", "control.D_SENSE", nullptr},
    {"verify_error_recovery.EER", "verify error recovery.EER", nullptr},
    {"EER", nullptr, "read-write error recovery.EER or 0x01.EER, verify error recovery.EER or 0x07.EER"},
    {"WCF", nullptr, "no field \"WCF\" in the field table; did you mean caching.WCE"},
    {"DEXCEPT", nullptr, "did you mean informational exceptions control.DEXCPT?"},
    {"caching.MRIE", nullptr, "no field \"caching.MRIE\""},
    {"0x21.WCE", nullptr, "no page \"0x21\" in the field table (pages: 0x01 read-write error recovery,"},
    {"zzzzzzzzzz", nullptr, "no field \"zzzzzzzzzz\" in the field table"},
};

// Reasons are matched as substrings, so each case fixes only part of its message.
TEST(FieldTable, FindsAFieldByItsNameOrSaysWhyNot) {
  for (const LookupCase& c : kLookups) {
    std::string error;
    const tarvik::capture::Field* field = tarvik::capture::find_field(c.name, &error);
    if (c.found != nullptr) {
      ASSERT_NE(field, nullptr) << c.name << ": " << error;
      EXPECT_EQ(tarvik::capture::qualified_name(*field), c.found);
    } else {
      EXPECT_EQ(field, nullptr) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
}

}  // namespace
