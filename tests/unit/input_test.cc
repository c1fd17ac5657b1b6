/*
 * Tests the console input reader against text held in temporary files. Each test feeds a file
 * through reset_input, then reads hex numbers or characters and checks which character is left for
 * the next read. The fixture closes any earlier file before feeding a new one, and it hands the
 * reader back to stdin before closing the last one.
 */
#include "console/input.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "test_util.h"

namespace {

class InputTest : public ::testing::Test {
 protected:
  void feed(const std::string& text) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = tarvik::testing::file_with(text);
    tarvik::reset_input(file_);
  }
  // Resetting to stdin comes before fclose, so the reader is not left pointing at a closed stream.
  void TearDown() override {
    tarvik::reset_input(stdin);
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file_ = nullptr;
};

struct HexCase {
  const char* input;
  bool read;
  long long value;
  int next;  // the character left for the next read
};

// Shows at most 24 characters of the input, with line feeds printed as '|', so each case stays on
// one line in test output.
void PrintTo(const HexCase& c, std::ostream* os) {
  for (const char* p = c.input; *p != 0 && p - c.input < 24; ++p) *os << (*p == '\n' ? '|' : *p);
}

class HexNumberTest : public InputTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexNumberTest, ReadsLikeScanfHex) {
  const HexCase& c = GetParam();
  feed(c.input);
  // An odd starting value shows whether a successful read actually stored its number.
  long long value = -12345;
  EXPECT_EQ(tarvik::read_hex_number(&value), c.read) << c.input;
  if (c.read) {
    EXPECT_EQ(value, c.value) << c.input;
  }
  EXPECT_EQ(tarvik::read_input_char(), c.next) << c.input;
}

// Leading spaces and blank lines are skipped, and a sign and a 0x or 0X prefix are taken. Reading
// stops at the first non-hex character, which stays for read_input_char. On "0xg" the "0x" is
// consumed, 0 is read, and 'g' is left.
INSTANTIATE_TEST_SUITE_P(
    Entries, HexNumberTest,
    ::testing::Values(HexCase{"a\n", true, 10, '\n'}, HexCase{"10\n", true, 16, '\n'},
                      HexCase{"  \n\n 0x1F rest\n", true, 31, ' '}, HexCase{"0X2\n", true, 2, '\n'},
                      HexCase{"-1\n", true, -1, '\n'}, HexCase{"+7\n", true, 7, '\n'},
                      HexCase{"0\n", true, 0, '\n'}, HexCase{"0xg\n", true, 0, 'g'},
                      HexCase{"2 5\n", true, 2, ' '}, HexCase{"q\n", false, 0, 'q'},
                      HexCase{"", false, 0, EOF}, HexCase{"ffffffffffffffffffff\n", true, 0x7FFFFFFFFFFFLL, '\n'}));

TEST_F(InputTest, DiscardDropsOnlyTheRestOfTheCurrentLine) {
  feed("1 2 5\nnext\n");
  EXPECT_EQ(tarvik::read_input_char(), '1');
  tarvik::discard_pending_input();
  EXPECT_EQ(tarvik::read_input_char(), 'n');
}

TEST_F(InputTest, DiscardAfterAWholeLineDropsNothing) {
  feed("a\nb\n");
  EXPECT_EQ(tarvik::read_input_char(), 'a');
  EXPECT_EQ(tarvik::read_input_char(), '\n');
  tarvik::discard_pending_input();
  EXPECT_EQ(tarvik::read_input_char(), 'b');
}

TEST_F(InputTest, DiscardDropsAllOfALineLongerThanTheBuffer) {
  feed("x" + std::string(5000, 'y') + "\nz\n");
  EXPECT_EQ(tarvik::read_input_char(), 'x');
  tarvik::discard_pending_input();
  EXPECT_EQ(tarvik::read_input_char(), 'z');
}

// A carriage return just before a line feed disappears. Once at end of file, a discard leaves EOF
// in place.
TEST_F(InputTest, CarriageReturnBeforeLineFeedIsDropped) {
  feed("q\r\n\r\n");
  EXPECT_EQ(tarvik::read_input_char(), 'q');
  EXPECT_EQ(tarvik::read_input_char(), '\n');
  EXPECT_EQ(tarvik::read_input_char(), '\n');
  EXPECT_EQ(tarvik::read_input_char(), EOF);
  tarvik::discard_pending_input();
  EXPECT_EQ(tarvik::read_input_char(), EOF);
}

}  // namespace
