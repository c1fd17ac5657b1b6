#include "console/program.h"

#include <cstdlib>

#include "console/log_output.h"
#include "console/menu.h"
#include "controller/adapters.h"

namespace tarvik {

const char kVersion[] = "4.03";
const char kLogFileName[] = "tarvik.log";

bool auto_apply = false;
bool auto_read_only = false;
bool verbose = false;
bool log_enabled = true;
bool log_open = false;
std::FILE* LogStream = stderr;

bool automatic_mode() { return auto_apply || auto_read_only; }

std::FILE* report_stream() { return automatic_mode() ? LogStream : stderr; }

void exit_program(int code) {
  if (log_open) {
    log_open = false;
    LogStream = stderr;
    close_log_file();
  }
  std::exit(code);
}

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    switch (arg[1]) {
      case 'a': auto_apply = true; break;
      case 'r': auto_read_only = true; break;
      case 'v': verbose = true; break;
      case 'e': log_enabled = false; break;
      default:
        std::printf("Usage: %s [-a -r -v -e]\n", argv[0]);
        exit_program(kExitUnknownOption);
    }
  }
}

void open_log() {
  LogStream = stderr;
  if (!log_enabled) return;
  std::FILE* log = std::fopen(kLogFileName, "a+");
  if (log == nullptr) return;
  // Unbuffered: an interrupted run keeps every line written so far, the log can be watched during
  // a long pass, and a write that the file refuses is known at once, with the text it lost.
  std::setvbuf(log, nullptr, _IONBF, 0);
  watch_log_file(log);
  LogStream = log;
  log_open = true;
  out_printf(LogStream, "\n--- tarvik v%s log started ---\n", kVersion);
}

int tarvik_main(int argc, char** argv) {
  parse_options(argc, argv);

  open_log();

  CurrentAdapter = 0;
  if (scan_adapters_gen4() == 0 && scan_adapters_gen5() == 0) {
    std::printf("%s: Did not find any Quendal KR5200 cards.\n", argv[0]);
    exit_program(0);
  }
  select_adapter(CurrentAdapter);
  return run_menu();
}

}  // namespace tarvik
