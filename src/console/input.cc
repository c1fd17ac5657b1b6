#include "console/input.h"

#include <cstddef>

#include "common/text.h"

namespace tarvik {
namespace {

constexpr std::size_t kInputLineSize = 256;

std::FILE* InputStream = stdin;
char InputLine[kInputLineSize];
std::size_t InputLength = 0;
std::size_t InputPosition = 0;
bool LineComplete = true;  // the buffered text reaches the end of its line (or of the input)
bool InputEnded = false;

// Reads the next piece of the current line (or the next line) into the buffer; false at the end
// of input with nothing read.
bool fill() {
  if (InputEnded) return false;
  std::fflush(stdout);
  InputLength = 0;
  InputPosition = 0;
  LineComplete = false;
  while (InputLength < kInputLineSize) {
    const int c = get_text_char(InputStream);
    if (c == EOF) {
      InputEnded = true;
      LineComplete = true;
      break;
    }
    InputLine[InputLength++] = static_cast<char>(c);
    if (c == '\n') {
      LineComplete = true;
      break;
    }
  }
  return InputLength > 0;
}

int peek() {
  if (InputPosition == InputLength && !fill()) return EOF;
  return static_cast<unsigned char>(InputLine[InputPosition]);
}

}  // namespace

int read_input_char() {
  int c = peek();
  if (c != EOF) ++InputPosition;
  return c;
}

void discard_pending_input() {
  InputPosition = InputLength;
  // A line longer than the buffer: the rest of it has been typed already, so this never waits.
  while (!LineComplete && fill()) InputPosition = InputLength;
}

bool read_hex_number(long long* value) {
  while (is_space(peek())) ++InputPosition;
  bool negative = false;
  int c = peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++InputPosition;
  }
  if (peek() == '0') {
    ++InputPosition;
    c = peek();
    if (c == 'x' || c == 'X') ++InputPosition;
    // "0" alone, or "0x" without a digit after it, reads as 0.
    if (hex_digit(peek()) < 0) {
      *value = 0;
      return true;
    }
  } else if (hex_digit(peek()) < 0) {
    return false;
  }
  constexpr long long kCeiling = 0x7FFFFFFFFFFFLL;  // larger values are out of range anyway
  long long number = 0;
  for (int digit = hex_digit(peek()); digit >= 0; digit = hex_digit(peek())) {
    ++InputPosition;
    if (number <= kCeiling) number = number * 16 + digit;
  }
  if (number > kCeiling) number = kCeiling;
  *value = negative ? -number : number;
  return true;
}

void reset_input(std::FILE* stream) {
  InputStream = stream;
  InputLength = 0;
  InputPosition = 0;
  LineComplete = true;
  InputEnded = false;
}

}  // namespace tarvik
