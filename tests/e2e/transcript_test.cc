// Runs every case of tests/e2e/cases and compares standard output, standard error, tarvik.log,
// the exit status and the trace byte for byte. With TARVIK_UPDATE_TRANSCRIPTS=1 the cases are
// rewritten with what the program did instead: review the difference before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/transcript.h"

namespace fs = std::filesystem;
using tarvik::testing::RunResult;
using tarvik::testing::Section;
using tarvik::testing::TranscriptCase;

namespace {

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TARVIK_E2E_DIR "/cases")) {
    if (entry.path().extension() == ".case") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path case_path(const std::string& name) {
  return fs::path(TARVIK_E2E_DIR) / "cases" / (name + ".case");
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected sections in their fixed order, as the run produced them.
std::vector<Section> actual_sections(const RunResult& result) {
  std::vector<Section> sections;
  sections.push_back({"stdout", "", result.stdout_text});
  sections.push_back({"stderr", "", result.stderr_text});
  sections.push_back({"log", result.log_exists ? "" : "absent", result.log_text});
  sections.push_back({"status", "", std::to_string(result.status) + "\n"});
  sections.push_back({"trace", "", result.trace_text});
  return sections;
}

bool is_expectation(const std::string& name) {
  return name == "stdout" || name == "stderr" || name == "log" || name == "status" || name == "trace";
}

// Through the relay driver under Wine (TARVIK_TRACE_THROUGH_WINE=1), the device lines of a trace
// differ from the stand-in's in two ways that are Wine's, not the program's: a driver cannot refuse
// an open, so the relay links only the device names its rig has and an open of another name fails
// before any driver hears of it (the stand-in traces it as not opened); and the handles that the
// program leaves open are closed when it ends (the stand-in never closes them). Those failed opens,
// and the closes that end a trace, are left out of both texts.
bool through_wine() {
  const char* wine = std::getenv("TARVIK_TRACE_THROUGH_WINE");
  return wine != nullptr && std::string(wine) == "1";
}

std::string comparable(const std::string& name, const std::string& text) {
  if (name != "trace" || !through_wine()) return text;
  std::istringstream lines(text);
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("{\"open\":", 0) == 0 && line.find("\"opened\":false") != std::string::npos) continue;
    kept.push_back(line);
  }
  while (!kept.empty() && kept.back().rfind("{\"close\":", 0) == 0) kept.pop_back();
  std::string joined;
  for (const std::string& line : kept) joined += line + "\n";
  return joined;
}

class TranscriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TranscriptTest, MatchesByteForByte) {
  const fs::path path = case_path(GetParam());
  TranscriptCase transcript = tarvik::testing::parse_transcript(read_text(path));
  const RunResult result =
      tarvik::testing::run_transcript(transcript, TARVIK_E2E_DIR "/rigs");
  const std::vector<Section> actual = actual_sections(result);

  const char* update = std::getenv("TARVIK_UPDATE_TRANSCRIPTS");
  if (update != nullptr && std::string(update) == "1") {
    auto& sections = transcript.sections;
    sections.erase(std::remove_if(sections.begin(), sections.end(),
                                  [](const Section& s) { return is_expectation(s.name); }),
                   sections.end());
    sections.insert(sections.end(), actual.begin(), actual.end());
    std::ofstream(path, std::ios::binary) << tarvik::testing::format_transcript(transcript);
    return;
  }

  for (const Section& want : actual) {
    const Section* expected = transcript.find(want.name);
    ASSERT_NE(expected, nullptr) << "the case has no \"@@@ " << want.name << "\" section";
    EXPECT_EQ(expected->argument, want.argument) << want.name;
    EXPECT_EQ(comparable(want.name, expected->text), comparable(want.name, want.text)) << "in " << want.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscriptTest, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(name.begin(), name.end(),
                                           [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

}  // namespace
