#include "modepages/mode_report.h"

#include "common/line_text.h"
#include "console/log_output.h"
#include "console/program.h"
#include "scsi/sense_report.h"

namespace tarvik {

namespace {

// A listed byte: two lower-case hexadecimal digits and a blank, as "%02x " writes it.
constexpr std::size_t kListedByte = 3;
// The most bytes listed on one line: a page code, its length and 255 parameter bytes.
constexpr std::size_t kMaxLineBytes = 2 + 255;

char* put_listed_byte(char* out, std::uint8_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
  out[2] = ' ';
  return out + kListedByte;
}

// The bytes of one line go out in one write: formatting each byte with its own fprintf call
// would cost more than the SCSI command that read them.
void list_bytes(std::uint8_t first, const std::uint8_t* rest, std::size_t rest_count, bool end_line,
                std::FILE* stream) {
  char line[kMaxLineBytes * kListedByte + 1];
  char* out = put_listed_byte(line, first);
  for (std::size_t i = 0; i < rest_count; ++i) out = put_listed_byte(out, rest[i]);
  if (end_line) *out++ = '\n';
  out_write(line, static_cast<std::size_t>(out - line), stream);
}

}  // namespace

int list_mode_pages(const std::uint8_t* data, std::size_t transferred, std::FILE* stream) {
  // The block descriptor is as long as the header says (0 for a drive that sends none), and the
  // pages follow it.
  const std::size_t first_page = kModeHeaderLength + data[kModeBlockDescriptorLength];
  const std::size_t descriptor_end = first_page < transferred ? first_page : transferred;
  out_puts("Block Descriptor: \n", stream);
  if (descriptor_end > kModeHeaderLength) {
    list_bytes(data[kModeHeaderLength], data + kModeHeaderLength + 1, descriptor_end - kModeHeaderLength - 1,
               false, stream);
  }
  out_puts("\nMode Pages: \n", stream);

  // The mode data length does not count byte 0, so well-formed data end with byte N.
  const std::size_t end = data[kModeDataLength];
  int count = 0;
  std::size_t offset = first_page;
  while (offset < end) {
    // A page that runs past the data received is not shown, and the walk ends there.
    if (offset + 2 > transferred) break;
    const std::size_t length = data[offset + 1];
    if (offset + 2 + length > transferred) break;
    list_bytes(data[offset] & 0x7F, data + offset + 1, 1 + length, true, stream);
    offset += length + 2;
    ++count;
  }
  return count;
}

CommandStatus report_mode_pages(std::uint8_t channel, std::uint8_t target) {
  std::FILE* stream = report_stream();
  if (verbose) out_printf(stream, "Getting device mode pages for (%d:%d)\n", channel, target);
  const CommandStatus status = scsi_mode_sense(channel, target, kAllModePages, ModePageBuffer);
  if (status != kStatusGood) {
    out_printf(LogStream, "[%d:%d]: Error %d getting Mode Page %x\n", channel, target, status,
                 kAllModePages);
    if (status == kStatusCheckCondition) report_sense_of_last_command(LogStream);
    return status;
  }
  const int count = list_mode_pages(ModePageBuffer, kModeSenseLength, stream);
  LineText line;
  line.address(channel, target).text(": ").decimal(count).text(" mode pages read successfully\n");
  line.write(stdout);
  out_line(line, LogStream);
  return kStatusGood;
}

}  // namespace tarvik
