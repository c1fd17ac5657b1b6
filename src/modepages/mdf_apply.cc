/*
 * Applies each disk drive's MDF file through MODE SELECT(6). The walk runs INQUIRY on every
 * channel and target, and for a disk, report_mode_pages fills ModePageBuffer, which apply_mdf_file
 * needs before it runs. apply_mdf_file builds the parameter list in ModeSelectList once per drive:
 * the header comes from the drive's own data, and the block descriptor comes from the file or the
 * drive. write_pages then puts each page after that descriptor and sends it on its own,
 * overwriting the same page area each time. MdfPassFailed collects failures across the whole walk.
 */
#include "modepages/mdf_apply.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/line_text.h"
#include "console/log_output.h"
#include "console/input.h"
#include "console/program.h"
#include "controller/adapters.h"
#include "modepages/mdf_reader.h"
#include "modepages/mode_report.h"
#include "scsi/sense_report.h"

namespace tarvik {

// Nothing here clears it, so one failure marks the whole pass.
bool MdfPassFailed = false;

namespace {

// A MODE SELECT(6) parameter list: its length travels in one byte.
constexpr std::size_t kModeSelectListSize = 256;
// The most a one-byte length can hold; a longer list is refused rather than sent.
constexpr std::size_t kMaxParameterList = 255;
constexpr std::size_t kPageHeader = 2;  // page code and page length
constexpr std::uint64_t kBytesPerMegabyte = 1048576;
// The block length: the last three bytes of the 8-byte block descriptor.
constexpr std::size_t kBlockLengthByte = kModeHeaderLength + 5;
constexpr std::size_t kDumpRow = 16;

// Header and descriptor stay fixed for a drive while the bytes after them are rewritten for each
// page.
std::uint8_t ModeSelectList[kModeSelectListSize];
MdfPage Page;

// Rows of sixteen bytes, each after its offset ("\n%03x: " then "%02x " a byte), a row a write.
void dump_list(std::size_t length) {
  for (std::size_t row = 0; row < length; row += kDumpRow) {
    LineText line;
    // The offset is one digit of row >> 8 and a byte of row, so row 272 (0x110) prints "1", then
    // "10", giving "110: ".
    line.text("\n").hex_digit(static_cast<unsigned>(row >> 8)).hex_byte(static_cast<std::uint8_t>(row)).text(": ");
    for (std::size_t i = row; i < row + kDumpRow && i < length; ++i) line.hex_byte(ModeSelectList[i]).text(" ");
    out_line(line, LogStream);
  }
  out_puts("\n", LogStream);
}

// The capacity in MB of the descriptor in mode parameter data: its blocks times its block length.
unsigned long capacity_mb(const std::uint8_t* data) {
  // Taken in 64 bits so that a 32-bit count times a 24-bit length cannot overflow; 0x200000 blocks
  // of 512 bytes give 1073741824 bytes, that is 1024 MB.
  const std::uint64_t bytes = std::uint64_t{mode_block_count(data)} * get_be24(data + kBlockLengthByte);
  return static_cast<unsigned long>(bytes / kBytesPerMegabyte);
}

void report_capacity_change() {
  // The drive's present count, compared against the one read from the file's descriptor.
  const std::uint32_t current = mode_block_count(ModePageBuffer);
  const std::uint32_t wanted = mode_block_count(ModeSelectList);
  char text[128];
  std::snprintf(text, sizeof text,
                "Capacity is %luMB (0x%lx) --> Update Capacity to %luMB (0x%lx)\n",
                capacity_mb(ModePageBuffer), static_cast<unsigned long>(current),
                capacity_mb(ModeSelectList), static_cast<unsigned long>(wanted));
  std::printf("\n%s", text);
  out_printf(LogStream, "%s\n", text);
}

// Asks the operator, unless the pass is automatic; true when the pages are to be written.
bool decide_to_write() {
  // Checked before auto_read_only, so it wins when both are set.
  if (auto_apply) return true;
  if (auto_read_only) return false;
  std::fputs("\nEnter Y to Update or another letter to skip\n", stdout);
  // Drops keys typed earlier so they cannot answer this question.
  discard_pending_input();
  const int answer = read_input_char();
  if (answer != 'y' && answer != 'Y') {
    out_puts("Update=N, skipped\n", LogStream);
    return false;
  }
  return true;
}

CommandStatus write_pages(std::FILE* file, std::uint8_t channel, std::uint8_t target,
                          std::size_t bdl) {
  out_puts("Update=Y\n", LogStream);
  std::fputs("Writing mode pages ", stdout);
  CommandStatus last = kStatusGood;
  const std::size_t page_start = kModeHeaderLength + bdl;
  for (;;) {
    const MdfOutcome outcome = read_mdf_page(file, &Page);
    if (outcome == MdfOutcome::kEndOfFile) break;
    // A skipped page marks the pass as failed but the rest of the file is still written; a format
    // error stops the walk.
    if (outcome == MdfOutcome::kFormatError || outcome == MdfOutcome::kSkipped) MdfPassFailed = true;
    if (outcome == MdfOutcome::kFormatError) break;
    if (outcome == MdfOutcome::kSkipped) continue;

    // With a 4-byte header, bdl 8 and L 242, this is 4 + 8 + 2 + 242 = 256, one past the limit.
    const std::size_t length = page_start + kPageHeader + Page.length;
    if (length > kMaxParameterList) {
      // Neither written past the list nor sent cut short.
      out_printf(LogStream, "Page 0x%02x does not fit in a MODE SELECT parameter list. ", Page.code);
      out_puts("Aborting MODE SELECT for this page.\n", LogStream);
      MdfPassFailed = true;
      continue;
    }
    ModeSelectList[page_start] = Page.code;
    ModeSelectList[page_start + 1] = Page.length;
    std::memcpy(ModeSelectList + page_start + kPageHeader, Page.data, Page.length);
    if (verbose) dump_list(length);
    out_line(LineText().text("Writing mode page 0x").hex_byte(Page.code).text(".\n"), LogStream);
    LineText().text(" 0x").hex_byte(Page.code).write(stdout);

    // Each page overwrites last, so a failed page followed by a good one returns good;
    // MdfPassFailed keeps the failure.
    last = scsi_mode_select(channel, target, ModeSelectList, length);
    if (last != kStatusGood) {
      MdfPassFailed = true;
      out_printf(LogStream, "[%d:%d]: Error %d setting Mode Page %x\n", channel, target, last,
                   Page.code);
      if (last == kStatusCheckCondition) report_sense_of_last_command(LogStream);
    }
  }
  std::fputs("\n", stdout);
  // Still kStatusGood when no MODE SELECT was sent.
  return last;
}

}  // namespace

std::uint32_t mode_block_count(const std::uint8_t* data) { return get_be32(data + kModeHeaderLength); }

CommandStatus apply_mdf_file(std::uint8_t channel, std::uint8_t target) {
  // The product identification in InquiryBuffer names the MDF file.
  const CommandStatus status = scsi_inquiry(channel, target, InquiryBuffer);
  if (status != kStatusGood) {
    std::printf("[%d:%d] Error 0x%x on Inquiry\n", channel, target, status);
    MdfPassFailed = true;
    return status;
  }
  int error = 0;
  std::FILE* file = open_mdf_file(InquiryBuffer, &error);
  // A non-zero error means a file exists but could not be opened, as opposed to there being no
  // file.
  if (file == nullptr && error != 0) {
    // The file is there and could not be read (too many open files, no permission): the drive
    // was meant to be written, and the pass has failed.
    const char* name = mdf_file_name(InquiryBuffer);
    std::printf("Cannot open %s: %s\n", name, std::strerror(error));
    out_printf(LogStream, "Cannot open %s: %s\n", name, std::strerror(error));
    MdfPassFailed = true;
    return kNothingWritten;
  }
  if (file == nullptr) {
    const char* name = mdf_file_name(InquiryBuffer);
    std::printf("Cannot open %s\n", name);
    out_printf(LogStream, "Cannot open %s\n", name);
    // A model without an MDF file does not fail the pass.
    return kNoMdfFile;
  }

  // The mode data length is reserved in MODE SELECT, so it goes out as 0.
  ModeSelectList[kModeDataLength] = 0;
  ModeSelectList[kModeMediumType] = ModePageBuffer[kModeMediumType];
  ModeSelectList[kModeDeviceSpecific] = ModePageBuffer[kModeDeviceSpecific];
  ModeSelectList[kModeBlockDescriptorLength] = ModePageBuffer[kModeBlockDescriptorLength];
  // The descriptor length follows the drive's header, whatever the file holds.
  const std::size_t bdl = ModePageBuffer[kModeBlockDescriptorLength];
  // True when bdl exceeds 249, since 4 + 250 + 2 = 256.
  if (kModeHeaderLength + bdl + kPageHeader > kMaxParameterList) {
    out_printf(LogStream, "[%d:%d]: Block descriptor length %u leaves no room for a mode page. ",
                 channel, target, static_cast<unsigned>(bdl));
    out_puts("Aborting MODE SELECT.\n", LogStream);
    MdfPassFailed = true;
    std::fclose(file);
    return kNothingWritten;
  }
  // The descriptor is written straight into ModeSelectList after the header.
  if (!read_mdf_block_descriptor(file, bdl, ModePageBuffer + kModeHeaderLength,
                                 ModeSelectList + kModeHeaderLength)) {
    MdfPassFailed = true;
    std::fclose(file);
    return kNothingWritten;
  }

  // Only the descriptor's own bytes are compared; the capacity line needs the 8-byte descriptor
  // that holds a number of blocks.
  if (std::memcmp(ModeSelectList + kModeHeaderLength, ModePageBuffer + kModeHeaderLength, bdl) != 0 &&
      bdl == kShortBlockDescriptorLength) {
    report_capacity_change();
  }

  // Every return after the open closes the file.
  if (!decide_to_write()) {
    std::fclose(file);
    return kNothingWritten;
  }
  const CommandStatus last = write_pages(file, channel, target, bdl);
  std::fclose(file);
  return last;
}

void apply_mdf_all_devices() {
  for (int c = 0; c < ChannelCount; ++c) {
    for (int t = 0; t < TargetCount; ++t) {
      const auto channel = static_cast<std::uint8_t>(c);
      const auto target = static_cast<std::uint8_t>(t);
      const CommandStatus status = scsi_inquiry(channel, target, InquiryBuffer);
      // Only a peripheral byte of exactly 0 counts as a disk: qualifier 0 and device type 0, a
      // connected direct-access device.
      if (status == kStatusGood && InquiryBuffer[kInquiryPeripheral] == 0) {
        const char* text = reinterpret_cast<const char*>(InquiryBuffer + kInquiryVendor);
        LineText line;
        // The vendor text is bounded by the buffer size, so it does not rely on a NUL byte.
        line.address(channel, target).text(" ").text(text, kInquiryBufferSize - kInquiryVendor).text("\n");
        out_line(line, LogStream);
        line.write(stdout);
        // Without this drive's mode data no parameter list can be built for it.
        if (report_mode_pages(channel, target) != kStatusGood) {
          MdfPassFailed = true;
          out_printf(LogStream, "[%d:%d]: Mode pages not read; MDF file not applied.\n", channel,
                       target);
          continue;
        }
        // Its status is not used here; the failures it meets are recorded in MdfPassFailed.
        apply_mdf_file(channel, target);
      } else if (status == kStatusGood) {
        if (verbose) out_printf(LogStream, "[%d:%d]: Not a disk\n", channel, target);
      } else if (status == kStatusCheckCondition) {
        out_printf(LogStream, "[%d:%d]: Error %d in SCSI Inquiry.\n", channel, target, status);
        report_sense_of_last_command(LogStream);
      } else if (verbose) {
        out_printf(LogStream, "[%d:%d]: Error %d in SCSI Inquiry.\n", channel, target, status);
      }
    }
  }
}

}  // namespace tarvik
