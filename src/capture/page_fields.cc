#include "capture/page_fields.h"

#include <cstddef>

namespace tarvik::capture {
namespace {

struct PageName {
  std::uint8_t code;
  const char* name;
};

constexpr PageName kPages[] = {
    {0x01, "read-write error recovery"},
    {0x02, "disconnect-reconnect"},
    {0x03, "format device"},
    {0x04, "rigid disk geometry"},
    {0x07, "verify error recovery"},
    {0x08, "caching"},
    {0x0A, "control"},
    {0x1C, "informational exceptions control"},
};

// A field: its first byte (the page code is byte 0), how many bytes it spans, and for a field
// within one byte the bits it holds.
struct Field {
  std::uint8_t page;
  std::uint8_t byte;
  std::uint8_t bytes;
  std::uint8_t bits;
  const char* name;
};

constexpr Field kFields[] = {
    {0x01, 2, 1, 0x80, "AWRE"},
    {0x01, 2, 1, 0x40, "ARRE"},
    {0x01, 2, 1, 0x20, "TB"},
    {0x01, 2, 1, 0x10, "RC"},
    {0x01, 2, 1, 0x08, "EER"},
    {0x01, 2, 1, 0x04, "PER"},
    {0x01, 2, 1, 0x02, "DTE"},
    {0x01, 2, 1, 0x01, "DCR"},
    {0x01, 3, 1, 0xFF, "read retry count"},
    {0x01, 4, 1, 0xFF, "correction span"},
    {0x01, 5, 1, 0xFF, "head offset count"},
    {0x01, 6, 1, 0xFF, "data strobe offset count"},
    {0x01, 8, 1, 0xFF, "write retry count"},
    {0x01, 10, 2, 0xFF, "recovery time limit"},

    {0x02, 2, 1, 0xFF, "buffer full ratio"},
    {0x02, 3, 1, 0xFF, "buffer empty ratio"},
    {0x02, 4, 2, 0xFF, "bus inactivity limit"},
    {0x02, 6, 2, 0xFF, "disconnect time limit"},
    {0x02, 8, 2, 0xFF, "connect time limit"},
    {0x02, 10, 2, 0xFF, "maximum burst size"},
    {0x02, 12, 1, 0x80, "EMDP"},
    {0x02, 12, 1, 0x70, "fair arbitration"},
    {0x02, 12, 1, 0x08, "DIMM"},
    {0x02, 12, 1, 0x07, "DTDC"},
    {0x02, 14, 2, 0xFF, "first burst size"},

    {0x07, 2, 1, 0x08, "EER"},
    {0x07, 2, 1, 0x04, "PER"},
    {0x07, 2, 1, 0x02, "DTE"},
    {0x07, 2, 1, 0x01, "DCR"},
    {0x07, 3, 1, 0xFF, "verify retry count"},
    {0x07, 4, 1, 0xFF, "verify correction span"},
    {0x07, 10, 2, 0xFF, "verify recovery time limit"},

    {0x08, 2, 1, 0x80, "IC"},
    {0x08, 2, 1, 0x40, "ABPF"},
    {0x08, 2, 1, 0x20, "CAP"},
    {0x08, 2, 1, 0x10, "DISC"},
    {0x08, 2, 1, 0x08, "SIZE"},
    {0x08, 2, 1, 0x04, "WCE"},
    {0x08, 2, 1, 0x02, "MF"},
    {0x08, 2, 1, 0x01, "RCD"},
    {0x08, 3, 1, 0xF0, "demand read retention priority"},
    {0x08, 3, 1, 0x0F, "write retention priority"},
    {0x08, 4, 2, 0xFF, "disable pre-fetch transfer length"},
    {0x08, 6, 2, 0xFF, "minimum pre-fetch"},
    {0x08, 8, 2, 0xFF, "maximum pre-fetch"},
    {0x08, 10, 2, 0xFF, "maximum pre-fetch ceiling"},
    {0x08, 12, 1, 0x80, "FSW"},
    {0x08, 12, 1, 0x40, "LBCSS"},
    {0x08, 12, 1, 0x20, "DRA"},
    {0x08, 13, 1, 0xFF, "number of cache segments"},
    {0x08, 14, 2, 0xFF, "cache segment size"},

    {0x0A, 2, 1, 0xE0, "TST"},
    {0x0A, 2, 1, 0x10, "TMF_ONLY"},
    {0x0A, 2, 1, 0x04, "D_SENSE"},
    {0x0A, 2, 1, 0x02, "GLTSD"},
    {0x0A, 2, 1, 0x01, "RLEC"},
    {0x0A, 3, 1, 0xF0, "queue algorithm modifier"},
    {0x0A, 3, 1, 0x06, "QErr"},
    {0x0A, 3, 1, 0x01, "DQue"},
    {0x0A, 4, 1, 0x40, "RAC"},
    {0x0A, 4, 1, 0x30, "UA_INTLCK_CTRL"},
    {0x0A, 4, 1, 0x08, "SWP"},
    {0x0A, 5, 1, 0x80, "ATO"},
    {0x0A, 5, 1, 0x40, "TAS"},
    {0x0A, 5, 1, 0x07, "autoload mode"},
    {0x0A, 8, 2, 0xFF, "busy timeout period"},
    {0x0A, 10, 2, 0xFF, "extended self-test completion time"},

    {0x1C, 2, 1, 0x80, "PERF"},
    {0x1C, 2, 1, 0x20, "EBF"},
    {0x1C, 2, 1, 0x10, "EWASC"},
    {0x1C, 2, 1, 0x08, "DEXCPT"},
    {0x1C, 2, 1, 0x04, "TEST"},
    {0x1C, 2, 1, 0x01, "LOGERR"},
    {0x1C, 3, 1, 0x0F, "MRIE"},
    {0x1C, 4, 4, 0xFF, "interval timer"},
    {0x1C, 8, 4, 0xFF, "report count"},
};

}  // namespace

std::string page_name(std::uint8_t code) {
  for (const PageName& page : kPages) {
    if (page.code == code) return page.name;
  }
  return {};
}

std::string field_names(std::uint8_t code, std::size_t byte, std::uint8_t changed_bits) {
  std::string names;
  for (const Field& field : kFields) {
    if (field.page != code || byte < field.byte || byte >= std::size_t{field.byte} + field.bytes) continue;
    if (field.bytes == 1 && (field.bits & changed_bits) == 0) continue;
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

}  // namespace tarvik::capture
