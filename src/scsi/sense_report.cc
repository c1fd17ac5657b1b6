/*
 * Turns fixed-format sense data into readable lines: the sense key name, ASC, ASCQ and their
 * message, and for an illegal request with a valid sense-key-specific field, the CDB or
 * parameter-list byte and bit at fault. report_sense_of_last_command first copies the last sense
 * data from SenseCache into SenseBuffer.
 */
#include "scsi/sense_report.h"

#include "common/bytes.h"
#include "console/log_output.h"
#include "scsi/asc_table.h"
#include "scsi/scsi.h"

namespace tarvik {

// Indexed by the four-bit sense key, so all sixteen values have a name; the longest, "RECOVERED
// ERROR", fills its 16 chars with the terminator.
const char SenseKeyNames[16][16] = {
    "NO SENSE",     "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",
    "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",  "Vendor Specific", "COPY ABORTED",    "ABORTED COMMAND",
    "EQUAL",        "VOLUME OVERFLOW", "MISCOMPARE",      "RESERVED",
};

namespace {

// Fixed-format sense data.
constexpr std::size_t kSenseKeyByte = 2;
constexpr std::uint8_t kSenseKeyMask = 0x0F;
constexpr std::size_t kAscByte = 12;
constexpr std::size_t kAscqByte = 13;
constexpr std::size_t kSenseKeySpecific = 15;
constexpr std::size_t kFieldPointer = 16;
constexpr std::uint8_t kSksv = 0x80;
constexpr std::uint8_t kCommandData = 0x40;
constexpr std::uint8_t kBitPointerValid = 0x08;
constexpr std::uint8_t kBitPointerMask = 0x07;
constexpr std::uint8_t kIllegalRequest = 5;

}  // namespace

void report_sense(const std::uint8_t* sense, std::FILE* stream) {
  const unsigned key = sense[kSenseKeyByte] & kSenseKeyMask;
  const unsigned asc = sense[kAscByte];
  const unsigned ascq = sense[kAscqByte];
  out_printf(stream, "\nSense Key: 0x%02x (i.e. %s).\n", key, SenseKeyNames[key]);
  out_printf(stream, "Additional Sense Code (ASC): 0x%02x \n", asc);
  out_printf(stream, "ASC Qualifier (ASCQ): 0x%02x \n", ascq);
  out_printf(stream, "ASC & ASCQ indicate %s.\n", asc_ascq_text(sense[kAscByte], sense[kAscqByte]));
  std::fflush(stream);

  const std::uint8_t specific = sense[kSenseKeySpecific];
  // The field pointer is shown only when the key is ILLEGAL REQUEST (5) and the SKSV bit 0x80 of
  // byte 15 is set; bit 0x40 tells whether it points into the CDB or into the parameter list.
  if (key != kIllegalRequest || (specific & kSksv) == 0) return;
  out_puts((specific & kCommandData) != 0 ? "Error in CDB: " : "Error in Parameter List: ", stream);
  // Bytes 16 and 17 form a big-endian byte number; 0x00 0x02 prints "Byte #2".
  out_printf(stream, "Byte #%d", static_cast<int>(get_be16(sense + kFieldPointer)));
  if ((specific & kBitPointerValid) != 0) {
    out_printf(stream, ", Bit #%d is in error.\n", specific & kBitPointerMask);
  } else {
    out_puts(" is in error.\n", stream);
  }
}

void report_sense_of_last_command(std::FILE* stream) {
  fetch_sense(SenseBuffer);
  report_sense(SenseBuffer, stream);
}

}  // namespace tarvik
