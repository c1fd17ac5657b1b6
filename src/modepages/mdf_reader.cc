#include "modepages/mdf_reader.h"

#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "console/log_output.h"
#include "console/program.h"
#include "platform/file_names.h"
#include "scsi/scsi.h"

namespace tarvik {
namespace {

// One read takes at most 79 characters of a line, its line feed included; the rest of a longer
// line comes with the next read as a line of its own.
constexpr std::size_t kMaxRead = 79;
constexpr std::size_t kItemsPerLine = 24;
constexpr std::size_t kItemColumns = 3;
constexpr std::size_t kProductPrefix = 8;

struct MdfLine {
  char text[kMaxRead];
  std::size_t length;
};

MdfLine Line;
char MdfFileName[kProductPrefix + sizeof ".mdf"];

// Reads the next line into Line; false at the end of the file. A carriage return before the line
// feed is dropped and does not count, as in a text-mode read.
bool read_line(std::FILE* file) {
  Line.length = 0;
  while (Line.length < kMaxRead) {
    const int c = get_text_char(file);
    if (c == EOF) break;
    Line.text[Line.length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return Line.length > 0;
}

// Skips white space from *position, then takes one or two hexadecimal digits.
bool scan_byte(std::size_t* position, std::uint8_t* value) {
  std::size_t p = *position;
  while (p < Line.length && is_space(Line.text[p])) ++p;
  if (p >= Line.length || hex_digit(Line.text[p]) < 0) return false;
  int number = hex_digit(Line.text[p++]);
  if (p < Line.length && hex_digit(Line.text[p]) >= 0) number = number * 16 + hex_digit(Line.text[p++]);
  *value = static_cast<std::uint8_t>(number);
  *position = p;
  return true;
}

// Item k of the current line stands at column 3k.
bool read_item(std::size_t item, std::uint8_t* value) {
  std::size_t position = item * kItemColumns;
  return scan_byte(&position, value);
}

std::size_t record_lines(std::size_t page_length) { return (page_length + 1) / kItemsPerLine + 1; }

}  // namespace

const char* mdf_file_name(const std::uint8_t* inquiry) {
  const std::uint8_t* product = inquiry + kInquiryProduct;
  std::size_t length = 0;
  while (length < kProductPrefix && product[length] != 0) {
    MdfFileName[length] = static_cast<char>(product[length]);
    ++length;
  }
  std::memcpy(MdfFileName + length, ".mdf", sizeof ".mdf");
  return MdfFileName;
}

std::FILE* open_mdf_file(const std::uint8_t* inquiry, int* error) {
  *error = 0;
  const char* name = mdf_file_name(inquiry);
  if (std::strpbrk(name, "/\\:") != nullptr || opens_a_device(name)) return nullptr;
  errno = 0;
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr && errno != ENOENT) *error = errno != 0 ? errno : EIO;
  return file;
}

bool read_mdf_block_descriptor(std::FILE* file, std::size_t bdl, const std::uint8_t* drive_descriptor,
                               std::uint8_t* out) {
  // An empty file reads as a file without a block descriptor line.
  if (!read_line(file) || std::memchr(Line.text, ':', Line.length) == nullptr) {
    std::rewind(file);
    std::memcpy(out, drive_descriptor, bdl);
    return true;
  }
  for (std::size_t i = 0; i < bdl; ++i) {
    if (!read_item(i, &out[i])) {
      out_puts("Error in reading Block Descriptor data. ", LogStream);
      out_puts("Aborting MODE SELECT for this page.\n", LogStream);
      return false;
    }
  }
  return true;
}

MdfOutcome read_mdf_page(std::FILE* file, MdfPage* page) {
  if (!read_line(file)) return MdfOutcome::kEndOfFile;
  std::size_t position = 0;
  std::uint8_t code = 0;
  std::uint8_t length = 0;
  if (!scan_byte(&position, &code) || !scan_byte(&position, &length)) {
    out_puts("Error in reading Page Code & Page Length. ", LogStream);
    out_puts("Aborting MODE SELECT.\n", LogStream);
    return MdfOutcome::kFormatError;
  }
  page->code = code & 0x3F;
  page->length = length;

  std::size_t lines_read = 1;
  for (std::size_t k = 2; k < static_cast<std::size_t>(length) + 2; ++k) {
    const std::size_t column_item = k % kItemsPerLine;
    // A record that ends with the file is read like an unreadable byte.
    bool readable = true;
    if (column_item == 0) {
      readable = read_line(file);
      if (readable) ++lines_read;
    }
    if (readable) readable = read_item(column_item, &page->data[k - 2]);
    if (!readable) {
      out_printf(LogStream, "Error in reading data on page 0x%02x. ", page->code);
      out_puts("Aborting MODE SELECT for this page.\n", LogStream);
      for (std::size_t i = lines_read; i < record_lines(length); ++i) {
        if (!read_line(file)) break;
      }
      return MdfOutcome::kSkipped;
    }
  }
  return MdfOutcome::kPage;
}

}  // namespace tarvik
