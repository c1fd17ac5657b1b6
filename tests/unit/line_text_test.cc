/*
 * Checks that LineText, built by chained calls, writes what printf would. Decimal and two-digit
 * hex numbers are compared with snprintf output, and the tests also cover bracketed addresses and
 * text cut at its NUL or at a given length. Text past kCapacity is left out. Each line is captured
 * by writing it to a memory stream.
 */
#include "common/line_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// What the line holds, written out through a memory stream.
std::string written(const tarvik::LineText& line) {
  // The zeroed buffer keeps whatever fmemopen receives NUL-terminated for the return.
  char buffer[512] = {};
  std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
  line.write(stream);
  std::fclose(stream);
  return buffer;
}

std::string printed(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class LineTextNumbers : public ::testing::TestWithParam<int> {};

TEST_P(LineTextNumbers, AsPrintfWritesThem) {
  const int value = GetParam();
  EXPECT_EQ(written(tarvik::LineText().decimal(value)), printed("%d", value));
  // hex_byte takes a byte, so only values from 0 to 255 are checked as "%02x".
  if (value >= 0 && value <= 255) {
    EXPECT_EQ(written(tarvik::LineText().hex_byte(static_cast<std::uint8_t>(value))), printed("%02x", value));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, LineTextNumbers, ::testing::Values(0, 1, 9, 10, 15, 16, 99, 100, 160, 254, 255, 256,
                                                                    65535, -1, -255, INT_MAX, INT_MIN));

TEST(LineText, AnAddressAndTextUpToItsNulOrLimit) {
  EXPECT_EQ(written(tarvik::LineText().address(0, 15).text(" ").text("NORVIK\0rest").text("\n")), "[0:15] NORVIK\n");
  EXPECT_EQ(written(tarvik::LineText().address(254, 7).text(": ").text("SEAGATE", 3)), "[254:7]: SEA");
}

TEST(LineText, WhatDoesNotFitIsLeftOut) {
  const std::string long_text(tarvik::LineText::kCapacity + 20, 'x');
  // Adding "ab" and then kCapacity + 20 x's keeps exactly kCapacity characters: "ab" plus
  // kCapacity − 2 x's.
  EXPECT_EQ(written(tarvik::LineText().text("ab").text(long_text.c_str())),
            "ab" + std::string(tarvik::LineText::kCapacity - 2, 'x'));
}

}  // namespace
