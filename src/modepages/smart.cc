#include "modepages/smart.h"

#include <cstdio>
#include <cstring>

#include "console/device_info.h"
#include "console/log_output.h"
#include "console/program.h"
#include "console/prompts.h"
#include "scsi/scsi.h"
#include "scsi/sense_report.h"

namespace tarvik {
namespace {

constexpr std::uint8_t kIecPage = 0x1C;
constexpr std::size_t kIecPageLength = 0x0A;
// The flag byte is byte 2 of page 0x1C, which follows the header and the block descriptor.
constexpr std::size_t kPageFlags = 2;
constexpr std::uint8_t kSmartOff = 0x88;  // PERF and DEXCPT set, everything else clear
constexpr std::size_t kDumpBytes = 24;

// The parameter list sent: no block descriptor, page 0x1C with reporting off, report count 1.
constexpr std::size_t kListLength = 16;
constexpr std::uint8_t kSmartOffList[kListLength] = {
    0x00, 0x00, 0x00, 0x00,                      // header, block descriptor length 0
    kIecPage, kIecPageLength, kSmartOff, 0x00,   // page code, length, flags, MRIE 0
    0x00, 0x00, 0x00, 0x00,                      // interval timer
    0x00, 0x00, 0x00, 0x01,                      // report count
};

void dump_page() {
  const std::uint8_t* b = ModePageBuffer;
  std::printf("\n%x %x %x %x | %x %x %x %x %x %x %x %x | %x %x %x %x %x %x %x %x %x %x %x %x",
              b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
              b[13], b[14], b[15], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23]);
  static_assert(kDumpBytes == 24, "the dump line shows the header, descriptor and page 0x1C");
}

// The flag byte of the page as sensed: the page starts where the header says, after a block
// descriptor of whatever length the drive sent.
std::uint8_t smart_flags() {
  return ModePageBuffer[kModeHeaderLength + ModePageBuffer[kModeBlockDescriptorLength] + kPageFlags];
}

// The error path of every failed command: the console line, the log line, the sense report.
int fail(const char* what, std::uint8_t channel, std::uint8_t target, CommandStatus status) {
  out_printf(LogStream, "\nch %d, dv %d: Error %d %s", channel, target, status, what);
  if (status == kStatusCheckCondition) report_sense_of_last_command(LogStream);
  wait_for_enter();
  return -1;
}

}  // namespace

int disable_seagate_smart() {
  const std::uint8_t channel = prompt_channel();
  if (channel == kInvalidNumber) return -1;
  const std::uint8_t target = prompt_target();
  if (target == kInvalidNumber) return -1;

  CommandStatus status = scsi_inquiry(channel, target, InquiryBuffer);
  if (status != kStatusGood) {
    std::fputs("\nError getting SCSI Inquiry information", stdout);
    return fail("getting SCSI Inquiry", channel, target, status);
  }
  if (!is_seagate(InquiryBuffer)) {
    std::fputs("Not a Seagate Drive!\n", stdout);
    wait_for_enter();
    return -1;
  }

  std::fputs("\nSet Seagate page 1C to disable SMART\n", stdout);
  std::memset(ModePageBuffer, 0, sizeof ModePageBuffer);
  status = scsi_mode_sense(channel, target, kIecPage, ModePageBuffer);
  if (status != kStatusGood) {
    std::printf("\nError %d getting Mode Sense Page 1C", status);
    return fail("getting Mode Sense IECP Page", channel, target, status);
  }
  dump_page();
  const std::uint8_t setting = smart_flags();
  std::printf("\nCurrent SMART Mode Setting: 0x%x = %s", setting,
              setting == kSmartOff ? "disabled" : "enabled");
  wait_for_enter();

  std::memcpy(ModePageBuffer, kSmartOffList, kListLength);
  std::fputs("\nSetting Mode page 1C...", stdout);
  status = scsi_mode_select(channel, target, ModePageBuffer, kListLength);
  if (status != kStatusGood) {
    std::printf("\nError %d setting Mode Page 1C", status);
    return fail("setting Mode Page 1C", channel, target, status);
  }

  std::fputs("\nGetting modified Mode page 1C...", stdout);
  status = scsi_mode_sense(channel, target, kIecPage, ModePageBuffer);
  if (status != kStatusGood) {
    std::fputs("\nError getting Mode Sense Page 1C for verification", stdout);
    wait_for_enter();
    return -1;
  }
  dump_page();
  const bool off = smart_flags() == kSmartOff;
  std::fputs(off ? "\nPage 1C successfully set to turn SMART off."
                 : "\nPage 1C not set correctly after Mode Select",
             stdout);
  wait_for_enter();
  return off ? 0 : -1;
}

}  // namespace tarvik
