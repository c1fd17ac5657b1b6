/*
 * Checks the ASC/ASCQ message lookup tarvik::asc_ascq_text, both on chosen pairs and across all
 * 256 by 256 pairs. The chosen cases cover pairs with a text of their own, pairs that fall back to
 * the reserved or vendor-unique text, and the diagnostic-failure rule that prints the ASCQ into
 * the message. The exhaustive test counts the pairs that have a listed text of their own. The last
 * test shows that a printed message sits in one result area that the next call overwrites.
 */
#include "scsi/asc_table.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

// One lookup. asc and ascq are plain ints so the cases read as hex literals; they are narrowed to
// bytes only at the call.
struct AscCase {
  int asc;
  int ascq;
  const char* text;
};

// The two fallback messages. The exhaustive test counts any pair that gives one of them as
// unlisted.
const char kReserved[] = "Reserved Code. Hence ASC/ASCQ may be illegal.";
const char kVendor[] = "VENDOR UNIQUE (refer device data manual).";

// Names a failing case by its pair instead of the byte dump gtest would print for the struct.
void PrintTo(const AscCase& c, std::ostream* os) {
  *os << "ASC " << c.asc << " ASCQ " << c.ascq;
}

class AscTableTest : public ::testing::TestWithParam<AscCase> {};

TEST_P(AscTableTest, GivesTheMessageOfItsRule) {
  const AscCase& c = GetParam();
  // EXPECT_STREQ compares contents, not pointers, so kReserved and kVendor need not be the table's
  // own strings.
  EXPECT_STREQ(tarvik::asc_ascq_text(static_cast<std::uint8_t>(c.asc), static_cast<std::uint8_t>(c.ascq)),
               c.text)
      << std::hex << c.asc << " " << c.ascq;
}

// The cases sit on the edges of the rules: ASCQ 0x7F against 0x80 within ASC 0x00; ASC 0x40 with
// ASCQ 0x00, with 0x01 to 0x7F and with 0x80 and above; and the neighbours of listed pairs, such
// as 0x3B 0x0E against 0x0F and 0x64 against 0x65.
INSTANTIATE_TEST_SUITE_P(
    Rules, AscTableTest,
    ::testing::Values(
        AscCase{0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"}, AscCase{0x00, 0x05, "END-OF-DATA DETECTED"},
        AscCase{0x00, 0x06, kReserved}, AscCase{0x00, 0x10, kReserved},
        AscCase{0x00, 0x15, "NO CURRENT AUDIO STATUS TO RETURN"}, AscCase{0x00, 0x16, kReserved},
        AscCase{0x00, 0x7F, kReserved}, AscCase{0x00, 0x80, kVendor}, AscCase{0x80, 0x00, kVendor},
        AscCase{0xFF, 0xFF, kVendor}, AscCase{0x29, 0x80, kVendor},
        AscCase{0x40, 0x8A, "DIAGNOSTIC FAILURE ON COMPONENT 0x8a"},
        AscCase{0x40, 0xFF, "DIAGNOSTIC FAILURE ON COMPONENT 0xff"}, AscCase{0x40, 0x01, kReserved},
        AscCase{0x40, 0x7F, kReserved}, AscCase{0x40, 0x00, "RAM FAILURE  {SHOULD USE 40 NN}"},
        AscCase{0x22, 0x00, "ILLEGAL FUNCTION FOR DEVICE TYPE  {SHOULD USE 20 00, 24 00, OR 26 00}"},
        AscCase{0x22, 0x01, kReserved}, AscCase{0x0B, 0x00, kReserved}, AscCase{0x4D, 0x00, kReserved},
        AscCase{0x7F, 0x7F, kReserved}, AscCase{0x29, 0x01, "Power On Occurred."},
        AscCase{0x50, 0x02, "POSITION ERROR RELATED TO TIMINIG"},
        AscCase{0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
        AscCase{0x24, 0x00, "INVALID FIELD IN CDB"}, AscCase{0x26, 0x00, "INVALID FIELD IN PARAMETER LIST"},
        AscCase{0x3B, 0x0E, "MEDIUM SOURCE ELEMENT EMPTY"}, AscCase{0x3B, 0x0F, kReserved},
        AscCase{0x64, 0x00, "ILLEGAL MODE FOR THIS TRACK"}, AscCase{0x65, 0x00, kReserved}));

// Walks all 65536 pairs. Every text must be non-empty and shorter than 100 bytes. A pair counts as
// listed unless its text is a fallback or begins with the diagnostic-failure prefix, so exactly
// 187 pairs must have a text of their own.
TEST(AscTable, EveryPairHasANonEmptyMessageAndTheListHas187Pairs) {
  int listed = 0;
  for (int asc = 0; asc < 256; ++asc) {
    for (int ascq = 0; ascq < 256; ++ascq) {
      const std::string text = tarvik::asc_ascq_text(static_cast<std::uint8_t>(asc), static_cast<std::uint8_t>(ascq));
      ASSERT_FALSE(text.empty());
      ASSERT_LT(text.size(), 100U);
      // rfind(prefix, 0) == 0 is a starts-with test, because it only looks for a match at position
      // 0.
      const bool rule_text = text == kReserved || text == kVendor || text.rfind("DIAGNOSTIC FAILURE", 0) == 0;
      if (!rule_text) ++listed;
    }
  }
  EXPECT_EQ(listed, 187);
}

// first still points into the result area, so after the second call it reads the new text. A
// caller that needs a printed message must copy it before it looks up another pair.
TEST(AscTable, ATextFromTheResultAreaIsReplacedByTheNextCall) {
  const char* first = tarvik::asc_ascq_text(0x40, 0x81);
  EXPECT_STREQ(first, "DIAGNOSTIC FAILURE ON COMPONENT 0x81");
  tarvik::asc_ascq_text(0x0B, 0x00);
  EXPECT_STREQ(first, kReserved);
}

}  // namespace
