// tarvik-sim's own options: --help and -h before "--" print tarvik-sim's usage; after "--" the
// option is the utility's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/transcript.h"

namespace fs = std::filesystem;

namespace {

// One case: arguments passed verbatim to tarvik-sim, the exit status expected, and the text that
// standard output must begin with.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* stdout_start;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class SimOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SimOptionsTest, Usage) {
  const OptionCase& c = GetParam();
  char pattern[] = "/tmp/tarvik-options-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "work");
  tarvik::testing::Invocation invocation;
  invocation.args = c.args;
  const tarvik::testing::RunResult result =
      tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation);
  fs::remove_all(dir);
  EXPECT_EQ(result.status, c.status);
  // rfind(text, 0) returns 0 only when standard output starts with the text. A match elsewhere, or
  // none, fails.
  EXPECT_EQ(result.stdout_text.rfind(c.stdout_start, 0), 0U) << result.stdout_text;
  // Printing usage, whichever program prints it, must not create tarvik.log.
  EXPECT_FALSE(result.log_exists);
}

const char kSimUsage[] =
    "usage: tarvik-sim [--rig FILE] [--trace FILE [--trace-devices]] [--] [-a -r -v -e]\n"
    "       tarvik-sim --print-default-rig\n"
    "       tarvik-sim --help\n";

// The last case shows that -h after "--" reaches the utility, which prints its own usage and exits
// with 1.
INSTANTIATE_TEST_SUITE_P(
    Options, SimOptionsTest,
    ::testing::Values(OptionCase{"Help", {"--help"}, 0, kSimUsage},
                      OptionCase{"HBeforeTheSeparator", {"-h", "--", "-a"}, 0, kSimUsage},
                      OptionCase{"HAfterTheSeparatorIsTheUtilitys", {"--", "-h"}, 1, "Usage: tarvik-sim [-a -r -v -e]\n"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
