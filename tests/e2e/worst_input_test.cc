// Input at its worst: standard input that ends at every prompt, binary bytes and endless lines,
// MDF files with NUL bytes, lone carriage returns, ten thousand lines or very long ones, odd
// product identifications, a log that cannot be opened, and the largest and smallest rigs. The
// run must end, with the status of the path it took, and say what it says for such input.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/transcript.h"
#include "sanitized.h"

namespace fs = std::filesystem;
using tarvik::testing::Invocation;
using tarvik::testing::RunResult;

namespace {

const char kOneDisk[] = R"({"driver": 4, "adapters": [{"channels": 1, "targets": 1, "devices": [
  {"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"}, "block_descriptor": {"blocks": 4194304},
   "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00"],
   "changeable_pages": ["81 0a ff ff ff ff ff ff ff ff ff ff"]}]}]})";

struct WorstCase {
  const char* name;
  std::string rig;  // "" for the default rig
  std::vector<std::string> args;
  std::string input;
  std::vector<std::pair<std::string, std::string>> files;
  int status;
  std::vector<std::string> in_stdout;  // each must appear on standard output
  std::vector<std::string> in_log;     // each must appear in tarvik.log
  std::vector<std::string> not_in_log = {};
  std::vector<std::string> in_stderr = {};
  std::vector<std::pair<int, unsigned long>> limits = {};  // resource limits of the run
};

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string every_address_a_disk(int driver, int channels, int targets) {
  std::ostringstream rig;
  rig << R"({"driver": )" << driver << R"(, "adapters": [{"channels": )" << channels << R"(, "targets": )" << targets
      << R"(, "devices": [)";
  for (int c = 0; c < channels; ++c) {
    for (int t = 0; t < targets; ++t) {
      rig << (c + t == 0 ? "" : ",") << R"({"channel": )" << c << R"(, "target": )" << t
          << R"(, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"}, "block_descriptor": {"blocks": 4194304},
               "mode_pages": ["8a 0a 02 00 00 00 00 00 00 00 00 00"]})";
    }
  }
  rig << "]}]}";
  return rig.str();
}

const std::string kTenThousandLines = repeat("8a 0a 00 00 00 00 00 00 00 00 00 00\n", 10000);

void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.name; }

class WorstInputTest : public ::testing::TestWithParam<WorstCase> {};

using tarvik::testing::kSanitized;

TEST_P(WorstInputTest, EndsAndSaysWhatItShould) {
  const WorstCase& c = GetParam();
  // A resource limit is the Linux process's; under another command it would hold that command.
  if (!c.limits.empty() && std::getenv("TARVIK_SIM_COMMAND") != nullptr) GTEST_SKIP() << "limits on a Linux process";
  for (const auto& limit : c.limits) {
    if (kSanitized && limit.first == RLIMIT_NOFILE) GTEST_SKIP() << "the sanitizers need open files of their own";
  }
  char pattern[] = "/tmp/tarvik-worst-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "work");
  Invocation invocation;
  if (!c.rig.empty()) {
    std::ofstream(dir / "rig.json") << c.rig;
    invocation.args = {"--rig", (dir / "rig.json").string()};
  }
  invocation.args.emplace_back("--");
  invocation.args.insert(invocation.args.end(), c.args.begin(), c.args.end());
  invocation.stdin_text = c.input;
  invocation.limits = c.limits;
  for (const auto& [name, text] : c.files) std::ofstream(dir / "work" / name, std::ios::binary) << text;
  const RunResult result =
      tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation);
  fs::remove_all(dir);

  EXPECT_EQ(result.status, c.status) << result.stdout_text.substr(0, 2000) << result.stderr_text;
  for (const std::string& text : c.in_stdout) EXPECT_NE(result.stdout_text.find(text), std::string::npos) << text;
  for (const std::string& text : c.in_log) EXPECT_NE(result.log_text.find(text), std::string::npos) << text;
  for (const std::string& text : c.not_in_log) EXPECT_EQ(result.log_text.find(text), std::string::npos) << text;
  for (const std::string& text : c.in_stderr) EXPECT_NE(result.stderr_text.find(text), std::string::npos) << text;
}

const char kPause[] = "\n\nHit <ENTER>  to proceed.....";
const char kMenuPrompt[] = "\nEnter Selection ('q' to quit) : ";

INSTANTIATE_TEST_SUITE_P(
    Inputs, WorstInputTest,
    ::testing::Values(
        // Standard input that ends at each prompt.
        WorstCase{"EndAtTheTargetPrompt", kOneDisk, {}, "1 0", {}, 255, {"\nInvalid target !"}, {}},
        WorstCase{"EndAtThePause", kOneDisk, {}, "1 0 0", {}, 0, {std::string(kPause) + "\n\n"}, {"2 mode pages read"}},
        WorstCase{"EndAtTheUpdateQuestion", kOneDisk, {}, "2", {{"NV2200FD.mdf", "8a 0a 00 00 00 00 00 00 00 00 00 00\n"}},
                  0, {"Enter Y to Update or another letter to skip\n"}, {"Update=N, skipped\n"}, {"Update=Y"}},
        WorstCase{"EndInTheSmartSwitchOff", kOneDisk, {}, "3 0", {}, 0, {"\nInvalid target !", kPause}, {}},
        // Binary bytes and an endless line at the prompts.
        WorstCase{"BinaryBytesAtTheMenu", kOneDisk, {}, std::string("\x01\xff\x00\x7f\n", 5) + "q\n", {}, 0,
                  {"\n\n Invalid Option !"}, {}},
        WorstCase{"BinaryBytesAtTheChannelPrompt", kOneDisk, {}, std::string("1\n\xfe\x00\n\n", 6), {}, 255,
                  {"\nInvalid channel !"}, {}},
        WorstCase{"EndlessLineAtTheMenu", kOneDisk, {}, "4" + repeat("x", 100000) + "\n\nq\n", {}, 0,
                  {"[0:0]: NORVIK"}, {}},
        WorstCase{"EndlessNumber", kOneDisk, {}, "1 " + repeat("f", 5000) + "\n\n", {}, 255, {"\nInvalid channel !"}, {}},
        // MDF files at their worst.
        WorstCase{"MdfWithNulBytes", kOneDisk, {"-a"}, "",
                  {{"NV2200FD.mdf", std::string("81 0a c0 08 00") + '\0' +
                                        " 00 00 00 10 00 00\n8a 0a 00 00 00 00 00 00 00 00 00 00\n"}},
                  3, {"Writing mode pages  0x0a\n"}, {"Error in reading data on page 0x01. "}},
        WorstCase{"MdfWithLoneCarriageReturns", kOneDisk, {"-a"}, "",
                  {{"NV2200FD.mdf", "81 0a c0 08 00 00 00 00 10 00 00 00\r8a 0a 00 00 00 00 00 00 00 00 00 00\r"}}, 0,
                  {"Writing mode pages  0x01\n"}, {"Writing mode page 0x01.\n"}},
        WorstCase{"MdfOfTenThousandLines", kOneDisk, {"-a"}, "", {{"NV2200FD.mdf", kTenThousandLines}}, 0,
                  {"Writing mode pages  0x0a 0x0a"}, {"Update=Y\n"}},
        WorstCase{"MdfLinesOf1000Characters", kOneDisk, {"-a"}, "",
                  {{"NV2200FD.mdf", "8a 0a 00 00 00 00 00 00 00 00 00 00" + repeat(" ", 1000) + "\n"}}, 3,
                  {"Writing mode pages  0x0a\n"}, {"Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"}},
        // Product identifications that are no file names.
        WorstCase{"ProductsWithSlashBackslashColonAndNul",
                  R"({"driver": 4, "adapters": [{"channels": 1, "targets": 4, "devices": [
                     {"target": 0, "inquiry": {"product": "A/B"}, "block_descriptor": {"blocks": 1}},
                     {"target": 1, "inquiry": {"product": "A\\B"}, "block_descriptor": {"blocks": 1}},
                     {"target": 2, "inquiry": {"product": "A:B"}, "block_descriptor": {"blocks": 1}},
                     {"target": 3, "inquiry": {"product": "\u0000AB"}, "block_descriptor": {"blocks": 1}}]}]})",
                  {"-a"}, "", {{"A B.mdf", "8a 0a 00\n"}}, 0,
                  {"Cannot open A/B     .mdf\n", "Cannot open A\\B     .mdf\n", "Cannot open A:B     .mdf\n", "Cannot open .mdf\n"},
                  {"Cannot open A/B     .mdf\n"}},
        // A file-size limit (ulimit -f 2) reached by the log: the write fails, and standard error
        // takes the log from there on, as for a full disk, instead of the process ending of SIGXFSZ.
        WorstCase{"LogAtTheFileSizeLimit", kOneDisk, {"-r"}, "", {{"tarvik.log", repeat("an older run's line\n", 95)}},
                  0, {"[0:0]: 2 mode pages read successfully\n"}, {"an older run's line\n"}, {}, 
                  {"tarvik: tarvik.log: File too large; the log continues on standard error\n",
                   "[0:0]: 2 mode pages read successfully\n"},
                  {{RLIMIT_FSIZE, 2048}}},
        // An MDF file that is there but cannot be opened, the table of open files full (the
        // standard streams and the log fill a limit of 4): the drive is not written, and the pass
        // has failed, unlike a drive whose model has no MDF file.
        WorstCase{"MdfFileWithTheTableOfOpenFilesFull", kOneDisk, {"-a"}, "",
                  {{"NV2200FD.mdf", "8a 0a 00 00 00 00 00 00 00 00 00 00\n"}}, 3,
                  {"Cannot open NV2200FD.mdf: Too many open files\n"}, {"Cannot open NV2200FD.mdf: Too many open files\n"},
                  {"Update=Y"}, {}, {{RLIMIT_NOFILE, 4}}},
        // The largest and smallest rigs.
        WorstCase{"ZeroChannelsAndTargets", R"({"driver": 5, "adapters": [{"channels": 0, "targets": 0}]})", {},
                  "1\n\n", {}, 255, {"Channel Number (0 to -1) : "}, {}},
        WorstCase{"AllChannelsAndTargetsEmpty", R"({"driver": 5, "adapters": [{"channels": 255, "targets": 255}]})",
                  {}, "4\n\n1 fe fe\n\n1 ff 0\n\n", {}, 255,
                  {"Channel Number (0 to FE) : Target Number  (0 to FE) : ", "\nInvalid channel !"},
                  {"[254:254]: Error 14 getting Mode Page 3f\n"}},
        WorstCase{"ControllerCount255", R"({"driver": 5, "controller_count": 255, "adapters": [{}, {}, {}]})", {},
                  "q\n", {}, 0, {kMenuPrompt}, {}},
        WorstCase{"EveryAddressADiskGen4", every_address_a_disk(4, 2, 16), {"-a"}, "",
                  {{"NV2200FD.mdf", "8a 0a 00 00 00 00 00 00 00 00 00 00\n"}}, 0, {"[1:15] NORVIK"},
                  {"[1:15]: 1 mode pages read successfully\n"}},
        WorstCase{"EveryAddressADiskGen5", every_address_a_disk(5, 16, 16), {"-a"}, "",
                  {{"NV2200FD.mdf", "8a 0a 00 00 00 00 00 00 00 00 00 00\n"}}, 0, {"[15:15] NORVIK"},
                  {"[15:15]: 1 mode pages read successfully\n"}}),
    [](const ::testing::TestParamInfo<WorstCase>& info) { return std::string(info.param.name); });

TEST(WorstLog, AReadOnlyDirectoryRunsAsWithoutALog) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  char pattern[] = "/tmp/tarvik-worst-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "work");
  fs::permissions(dir / "work", fs::perms::owner_read | fs::perms::owner_exec);
  Invocation invocation;
  invocation.args = {"--", "-a"};
  const RunResult result = tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation);
  fs::permissions(dir / "work", fs::perms::owner_all);
  fs::remove_all(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.log_exists);
  EXPECT_NE(result.stderr_text.find("Automatically read/set Mode Pages via MDF files.\n"), std::string::npos);
}

}  // namespace
