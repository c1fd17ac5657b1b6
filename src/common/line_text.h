// A line of text built in a fixed buffer, for the lines written for every drive and page:
// formatting them with printf would cost more than the SCSI command they report. What does not fit
// is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarvik {

class LineText {
 public:
  static constexpr std::size_t kCapacity = 160;

  // Characters up to a NUL byte, at most `limit` of them.
  LineText& text(const char* characters, std::size_t limit = kCapacity) {
    for (std::size_t i = 0; i < limit && characters[i] != '\0'; ++i) put(characters[i]);
    return *this;
  }
  // As "%d" writes it.
  LineText& decimal(int value) {
    char digits[12];
    std::size_t n = 0;
    auto magnitude = static_cast<unsigned>(value);
    if (value < 0) {
      put('-');
      magnitude = 0U - magnitude;
    }
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) put(digits[--n]);
    return *this;
  }
  // As "%02x" writes it.
  LineText& hex_byte(std::uint8_t value) { return hex_digit(value >> 4).hex_digit(value & 0x0F); }
  // The lowest four bits as one hexadecimal digit.
  LineText& hex_digit(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    put(kDigits[value & 0x0F]);
    return *this;
  }
  // As "[%d:%d]" writes a device address.
  LineText& address(int channel, int target) { return text("[").decimal(channel).text(":").decimal(target).text("]"); }

  void write(std::FILE* stream) const { std::fwrite(buffer_, 1, length_, stream); }
  const char* data() const { return buffer_; }
  std::size_t size() const { return length_; }

 private:
  void put(char c) {
    if (length_ < kCapacity) buffer_[length_++] = c;
  }

  char buffer_[kCapacity] = {};
  std::size_t length_ = 0;
};

}  // namespace tarvik
