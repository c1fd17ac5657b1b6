// The table of the mode pages that the utility meets on disks and of every field of them: where
// each field lies (byte, bits or bytes), its name as the SCSI standards give it and what it does.
// The data live in field_table.cc and nowhere else; page_fields.h reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::capture {

struct PageEntry {
  std::uint8_t code;
  const char* name;
};

// A field: its first byte (the page code is byte 0), how many bytes it spans (big-endian), and for
// a field within one byte the bits it holds (0xFF for a whole byte or a field of several bytes).
struct FieldEntry {
  std::uint8_t page;
  std::uint8_t byte;
  std::uint8_t bytes;
  std::uint8_t bits;
  const char* name;
  const char* description;
};

template <typename T>
struct TableView {
  const T* first;
  std::size_t count;
  const T* begin() const { return first; }
  const T* end() const { return first + count; }
};

TableView<PageEntry> page_table();
// The fields page by page, each page's in the order of their bytes and, within a byte, from the
// highest bit down.
TableView<FieldEntry> field_table();

}  // namespace tarvik::capture
