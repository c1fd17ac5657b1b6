// Character helpers for reading typed and hand-written text.
#pragma once

#include <cstdio>

namespace tarvik {

inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a hexadecimal digit, or -1.
inline int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next character of a text stream, a carriage return before a line feed dropped as a
// text-mode read drops it; EOF at the end.
inline int get_text_char(std::FILE* stream) {
  const int c = std::fgetc(stream);
  if (c != '\r') return c;
  const int next = std::fgetc(stream);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, stream);
  return c;
}

}  // namespace tarvik
