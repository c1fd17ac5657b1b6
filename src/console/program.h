// Program-wide options, the log, and the way out.
#pragma once

#include <cstdio>

namespace tarvik {

extern const char kVersion[];

// Exit statuses: 0; 1 an unknown option; 3 an automatic pass in which a command failed or an MDF
// file had a format error; -1 (255) an invalid channel or target in choice 1.
constexpr int kExitUnknownOption = 1;
constexpr int kExitPassFailed = 3;
extern const char kLogFileName[];

extern bool auto_apply;      // -a: write the MDF pages without asking
extern bool auto_read_only;  // -r: report only, write nothing
extern bool verbose;         // -v
extern bool log_enabled;     // cleared by -e
extern bool log_open;
// The log file when it is open, standard error otherwise.
extern std::FILE* LogStream;

bool automatic_mode();
// Where the mode page listing goes: the LogStream in automatic mode, standard error otherwise.
std::FILE* report_stream();

// Closes the log file when it is open and ends the process with the exit status.
[[noreturn]] void exit_program(int code);

// Opens the log file for appending, each line reaching the file as it is written, and writes the
// banner; without it (or with -e) LogStream stays standard error.
void open_log();

// Parses the options into the flags; an unknown one prints the usage text and ends the program.
void parse_options(int argc, char** argv);

// The utility's entry: options, log, adapter discovery, then the menu loop. Returns only the
// status of a run that the menu ended with an invalid number (-1).
int tarvik_main(int argc, char** argv);

}  // namespace tarvik
