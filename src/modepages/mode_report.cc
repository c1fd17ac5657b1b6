#include "modepages/mode_report.h"

#include "console/program.h"
#include "scsi/sense_report.h"

namespace tarvik {

int list_mode_pages(const std::uint8_t* data, std::size_t transferred, std::FILE* stream) {
  // The block descriptor is as long as the header says (0 for a drive that sends none), and the
  // pages follow it.
  const std::size_t first_page = kModeHeaderLength + data[kModeBlockDescriptorLength];
  const std::size_t descriptor_end = first_page < transferred ? first_page : transferred;
  std::fputs("Block Descriptor: \n", stream);
  for (std::size_t i = kModeHeaderLength; i < descriptor_end; ++i) std::fprintf(stream, "%02x ", data[i]);
  std::fputs("\nMode Pages: \n", stream);

  // The mode data length does not count byte 0, so well-formed data end with byte N.
  const std::size_t end = data[kModeDataLength];
  int count = 0;
  std::size_t offset = first_page;
  while (offset < end) {
    // A page that runs past the data received is not shown, and the walk ends there.
    if (offset + 2 > transferred) break;
    const std::size_t length = data[offset + 1];
    if (offset + 2 + length > transferred) break;
    std::fprintf(stream, "%02x ", data[offset] & 0x7F);
    for (std::size_t i = offset + 1; i <= offset + 1 + length; ++i) std::fprintf(stream, "%02x ", data[i]);
    std::fputs("\n", stream);
    offset += length + 2;
    ++count;
  }
  return count;
}

CommandStatus report_mode_pages(std::uint8_t channel, std::uint8_t target) {
  std::FILE* stream = report_stream();
  if (verbose) std::fprintf(stream, "Getting device mode pages for (%d:%d)\n", channel, target);
  const CommandStatus status = scsi_mode_sense(channel, target, kAllModePages, ModePageBuffer);
  if (status != kStatusGood) {
    std::fprintf(LogStream, "[%d:%d]: Error %d getting Mode Page %x\n", channel, target, status,
                 kAllModePages);
    if (status == kStatusCheckCondition) report_sense_of_last_command(LogStream);
    return status;
  }
  const int count = list_mode_pages(ModePageBuffer, kModeSenseLength, stream);
  std::printf("[%d:%d]: %d mode pages read successfully\n", channel, target, count);
  std::fprintf(LogStream, "[%d:%d]: %d mode pages read successfully\n", channel, target, count);
  return kStatusGood;
}

}  // namespace tarvik
