// Transcript cases: a rig, the utility's arguments, standard input and the files of the working
// directory, with the expected standard output, standard error, tarvik.log, exit status and trace.
//
// A case file is a list of sections, each a header line "@@@ NAME [ARG]" followed by its text,
// taken byte for byte up to the next header. A header that ends in " noeol" marks text without a
// final line end. Lines before the first header are comments.
//
//   @@@ args          one argument a line
//   @@@ rig           the rig inline (JSON); or "@@@ rig NAME" for tests/e2e/rigs/NAME.json, or
//                     "@@@ rig DIR/FILE" for a file of the source tree; without any, the default rig
//   @@@ files-from DIR  the MDF files of a directory of the source tree
//   @@@ trace-devices the trace also records the device names opened and closed and the drivers'
//                     queries (tarvik-sim --trace-devices); the section's text is not used
//   @@@ stdin
//   @@@ file NAME     a file of the working directory
//   @@@ dir NAME      a directory in the working directory
//   @@@ link NAME     a symbolic link in the working directory to the path on the section's line
//   @@@ stdout, @@@ stderr, @@@ log ("@@@ log absent" when no tarvik.log is made),
//   @@@ status, @@@ trace
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvik::testing {

struct Section {
  std::string name;
  std::string argument;
  std::string text;
  bool final_newline = true;
};

struct TranscriptCase {
  std::string comment;  // the lines before the first section, kept as they are
  std::vector<Section> sections;

  const Section* find(const std::string& name) const;
  std::vector<const Section*> all(const std::string& name) const;
};

TranscriptCase parse_transcript(const std::string& text);
std::string format_transcript(const TranscriptCase& transcript);

struct RunResult {
  std::string stdout_text;
  std::string stderr_text;
  bool log_exists = false;
  std::string log_text;
  int status = 0;
  std::string trace_text;
};

struct Invocation {
  std::vector<std::string> args;  // after the program name
  std::string stdin_text;
  std::vector<std::pair<std::string, std::string>> environment;  // added to the test's own
  // Resource limits set in the child before the program starts (RLIMIT_FSIZE in bytes,
  // RLIMIT_NOFILE in descriptors, ...), each as the soft and the hard limit.
  std::vector<std::pair<int, unsigned long>> limits;
};

// Runs tarvik-sim (as "tarvik-sim") in the working directory; standard output and error are
// kept in `scratch`. A run that has not ended after 20 seconds (TARVIK_SIM_TIMEOUT seconds, when
// set) is killed and fails.
//
// TARVIK_SIM_COMMAND, when set, is the command that runs the program instead, its words
// separated by blanks ("wine64 tarvik-sim" runs the Windows build): the texts it writes are then
// compared with the carriage return of each line end removed, as a Windows program writes its
// text files and console output with CRLF line ends.
RunResult run_program(const std::string& work, const std::string& scratch, const Invocation& invocation);

// The trace file's text, read as run_program reads the program's other output.
std::string read_output(const std::string& path);

// Runs the case in a fresh directory with tarvik-sim.
RunResult run_transcript(const TranscriptCase& transcript, const std::string& rigs_directory);

}  // namespace tarvik::testing
