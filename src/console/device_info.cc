/*
 * Builds one device's identification line from INQUIRY data and writes it to the log stream and
 * standard output. For drives that is_seagate accepts, it appends eight characters of a vendor
 * page after a blank. Failures are reported on both outputs with their status, and with the last
 * command's sense on a check condition.
 */
#include "console/device_info.h"

#include <cstdio>
#include <cstring>

#include "console/log_output.h"
#include "console/program.h"
#include "console/prompts.h"
#include "scsi/sense_report.h"

namespace tarvik {
namespace {

constexpr std::size_t kVendorPageText = 16;
constexpr std::size_t kVendorPageTextLength = 8;
constexpr char kSeagatePrefix[] = "SEAGAT";

// 36 characters of inquiry data, a blank and 8 characters of the vendor page.
char IdentificationText[kInquiryTextLength + 1 + kVendorPageTextLength + 1];

// Length of the text up to its first NUL, or `most` when there is none: "AB\0" gives 2.
std::size_t text_length(const std::uint8_t* bytes, std::size_t most) {
  const void* nul = std::memchr(bytes, 0, most);
  return nul == nullptr ? most : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
}

}  // namespace

bool is_seagate(const std::uint8_t* inquiry) {
  // Compares six characters, leaving out the array's terminating NUL.
  return std::memcmp(inquiry + kInquiryVendor, kSeagatePrefix, sizeof kSeagatePrefix - 1) == 0;
}

CommandStatus report_device_info(std::uint8_t channel, std::uint8_t target) {
  CommandStatus status = scsi_inquiry(channel, target, InquiryBuffer);
  if (status == kStatusNoDevice) return status;
  if (status != kStatusGood) {
    std::printf("[%d:%d]: Error %d getting SCSI Inquiry information\n", channel, target, status);
    out_printf(LogStream, "\n[%d:%d]: Error %d getting SCSI Inquiry", channel, target, status);
    if (status == kStatusCheckCondition) report_sense_of_last_command(LogStream);
    return status;
  }

  // At most kInquiryTextLength characters, so the blank, the eight vendor characters and the NUL
  // still fit the array.
  std::size_t length = text_length(InquiryBuffer + kInquiryVendor, kInquiryTextLength);
  std::memcpy(IdentificationText, InquiryBuffer + kInquiryVendor, length);
  if (is_seagate(InquiryBuffer)) {
    status = scsi_inquiry_vendor_page(channel, target, VendorPageBuffer);
    if (status != kStatusGood) {
      std::fputs("\nError getting SCSI Inquiry information", stdout);
      out_printf(LogStream, "ch %d, dv %d: Error %d getting SCSI Inquiry", channel, target, status);
      if (status == kStatusCheckCondition) report_sense_of_last_command(LogStream);
      // Unlike an inquiry failure, this one waits for Enter before returning, and no part of the
      // identification is printed.
      wait_for_enter();
      return status;
    }
    IdentificationText[length++] = ' ';
    const std::size_t extra = text_length(VendorPageBuffer + kVendorPageText, kVendorPageTextLength);
    std::memcpy(IdentificationText + length, VendorPageBuffer + kVendorPageText, extra);
    length += extra;
  }
  // The memcpy calls copy no terminator, so the text is ended here.
  IdentificationText[length] = '\0';

  out_printf(LogStream, "[%d:%d]: %s\n", channel, target, IdentificationText);
  std::printf("[%d:%d]: %s\n", channel, target, IdentificationText);
  return kStatusGood;
}

}  // namespace tarvik
