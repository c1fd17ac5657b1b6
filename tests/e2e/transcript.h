// Transcript cases: a rig, the utility's arguments, standard input and the files of the working
// directory, with the expected standard output, standard error, tarvik.log, exit status and trace.
//
// A case file is a list of sections, each a header line "@@@ NAME [ARG]" followed by its text,
// taken byte for byte up to the next header. A header that ends in " noeol" marks text without a
// final line end. Lines before the first header are comments.
//
//   @@@ args          one argument a line
//   @@@ rig           the rig inline (JSON); or "@@@ rig NAME" for tests/e2e/rigs/NAME.json;
//                     without either, the default rig
//   @@@ stdin
//   @@@ file NAME     a file of the working directory
//   @@@ dir NAME      a directory in the working directory
//   @@@ stdout, @@@ stderr, @@@ log ("@@@ log absent" when no tarvik.log is made),
//   @@@ status, @@@ trace
#pragma once

#include <string>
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

// Runs the case in a fresh directory with the tarvik-sim program.
RunResult run_transcript(const TranscriptCase& transcript, const std::string& program,
                         const std::string& rigs_directory);

}  // namespace tarvik::testing
