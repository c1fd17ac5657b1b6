/*
 * Runs the interactive menu: each pass prints the title and, unless an automatic option is set,
 * the menu, then reads one character, runs the chosen operation and drops the rest of the typed
 * line. In automatic mode the selection is fixed at '2', and the program ends after that one pass,
 * with status 3 when MdfPassFailed is set. Choice 1 prompts for a channel and a target before
 * reporting, and an invalid number makes run_menu return -1. Choice 'q', the end of input and
 * automatic mode leave through exit_program, which closes the log first.
 */
#include "console/menu.h"

#include <cstdio>

#include "console/device_info.h"
#include "console/input.h"
#include "console/log_output.h"
#include "console/program.h"
#include "console/prompts.h"
#include "controller/adapters.h"
#include "modepages/mdf_apply.h"
#include "modepages/mode_report.h"
#include "modepages/smart.h"

namespace tarvik {
namespace {

void print_title() {
  std::printf("\n\n");
  std::printf("                     Tarvik Utility v%s for WinNT\n", kVersion);
  std::printf("                   ************************************\n");
  // The log file name is shown only when open_log managed to open it; with -e or a failed open
  // this line is left out.
  if (log_open) std::printf("Log file %s is open\n", kLogFileName);
  std::printf("\n");
}

void print_menu() {
  std::fputs("1. Read Device Mode Pages  \n", stdout);
  std::fputs("2. Set Mode Pages via MDF files \n", stdout);
  std::fputs("3. Modify Mode Page 1C to disable SMART\n", stdout);
  std::fputs("4. Get SCSI Device Info  \n", stdout);
  std::fputs("\nEnter Selection ('q' to quit) : ", stdout);
}

// Choice 1; false when the operator gave an invalid number.
bool read_mode_pages() {
  std::printf("\nRead mode pages using mode sense command.\n");
  const std::uint8_t channel = prompt_channel();
  if (channel == kInvalidNumber) return false;
  const std::uint8_t target = prompt_target();
  if (target == kInvalidNumber) return false;
  report_mode_pages(channel, target);
  wait_for_enter();
  return true;
}

void list_devices() {
  std::printf("\nGET SCSI DEVINFO: Displays SCSI Inquiry data\n\n");
  // Every address in the selected adapter's ChannelCount by TargetCount grid is reported, whether
  // or not a device answers; with 2 channels and 16 targets that is 32 calls.
  for (int channel = 0; channel < ChannelCount; ++channel) {
    for (int target = 0; target < TargetCount; ++target) {
      report_device_info(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(target));
    }
  }
  wait_for_enter();
}

}  // namespace

int run_menu() {
  for (;;) {
    print_title();
    // Preset to '2' so that automatic mode runs the MDF pass without reading the keyboard.
    int selection = '2';
    if (automatic_mode()) {
      out_printf(LogStream, "Automatically read/set Mode Pages via MDF files.\n");
    } else {
      print_menu();
      selection = read_input_char();
      // The end of input ends the run as 'q' would, instead of showing the menu for ever.
      if (selection == EOF) exit_program(0);
    }

    switch (selection) {
      case '1':
        if (!read_mode_pages()) return -1;
        break;
      case '2':
        apply_mdf_all_devices();
        break;
      case '3':
        disable_seagate_smart();
        break;
      case '4':
        list_devices();
        break;
      case 'q':
      case 'Q':
        exit_program(0);
      default:
        std::fputs("\n\n Invalid Option !", stdout);
        break;
    }

    // Drops what is left of the typed line, so leftover characters are not taken as the next
    // selection.
    discard_pending_input();
    if (automatic_mode()) exit_program(MdfPassFailed ? kExitPassFailed : 0);
  }
}

}  // namespace tarvik
