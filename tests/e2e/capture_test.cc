// A captured rig is a faithful copy: tarvik-sim prints on it, byte for byte, what it prints on the
// rig that was captured (the report-only pass, choice 1 at every address, choice 4). And the plan
// of the lab names every refusal that the lab's automatic pass meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "e2e/transcript.h"

namespace fs = std::filesystem;
using tarvik::testing::Invocation;
using tarvik::testing::RunResult;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs tarvik-capture with the arguments, its standard output and error into the files; its exit
// status, or -1 when it could not be run.
int run_capture(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  std::vector<std::string> words = {TARVIK_CAPTURE_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Original {
  const char* name;
  const char* rig;  // in the source tree; null: the embedded default rig
  const char* mdf_files;
  int targets;      // the targets per channel that choice 1 is asked for
};

const Original kOriginals[] = {
    {"default_rig", nullptr, "examples", 16},
    {"lab", "examples/lab/rig.json", "examples/lab", 8},
};

// Choice 1 at every address of both channels, then choice 4.
std::string menu_input(int targets) {
  std::string input;
  char line[32];
  for (int channel = 0; channel < 2; ++channel) {
    for (int target = 0; target < targets; ++target) {
      std::snprintf(line, sizeof line, "1\n%x\n%x\n\n", channel, target);
      input += line;
    }
  }
  return input + "4\n\nq\n";
}

class CaptureTest : public ::testing::TestWithParam<Original> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A working directory with the MDF files and, when given, a copy of the rig as rig.json.
  fs::path work(const std::string& name, const fs::path& rig) {
    const fs::path path = dir_ / name;
    fs::create_directory(path);
    for (const auto& entry : fs::directory_iterator(fs::path(TARVIK_SOURCE_DIR) / GetParam().mdf_files)) {
      if (entry.path().extension() == ".mdf") fs::copy_file(entry.path(), path / entry.path().filename());
    }
    if (!rig.empty()) fs::copy_file(rig, path / "rig.json");
    return path;
  }

  int capture(std::vector<std::string> args) {
    if (GetParam().rig == nullptr) {
      args.insert(args.begin(), "--from-default-rig");
    } else {
      args.insert(args.begin(), {"--from-rig", (fs::path(TARVIK_SOURCE_DIR) / GetParam().rig).string()});
    }
    return run_capture(args, dir_ / "capture.out", dir_ / "capture.err");
  }

  RunResult run(const fs::path& work, const std::vector<std::string>& args, const std::string& input) {
    Invocation invocation;
    if (fs::exists(work / "rig.json")) invocation.args = {"--rig", "rig.json", "--"};
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    invocation.stdin_text = input;
    return tarvik::testing::run_program(work.string(), dir_.string(), invocation);
  }

  fs::path dir_;
};

TEST_P(CaptureTest, TheSimulatorPrintsOnTheCaptureWhatItPrintsOnTheOriginal) {
  ASSERT_EQ(capture({"--rig", (dir_ / "captured.json").string()}), 0) << read(dir_ / "capture.err");
  const fs::path original_rig =
      GetParam().rig == nullptr ? fs::path() : fs::path(TARVIK_SOURCE_DIR) / GetParam().rig;
  const std::vector<std::tuple<const char*, std::vector<std::string>, std::string>> runs = {
      {"report_only", {"-r"}, ""},
      {"menu", {}, menu_input(GetParam().targets)},
  };
  for (const auto& [name, args, input] : runs) {
    SCOPED_TRACE(name);
    const RunResult original = run(work(std::string("original_") + name, original_rig), args, input);
    const RunResult copy = run(work(std::string("captured_") + name, dir_ / "captured.json"), args, input);
    EXPECT_EQ(copy.stdout_text, original.stdout_text);
    EXPECT_EQ(copy.stderr_text, original.stderr_text);
    EXPECT_EQ(copy.log_text, original.log_text);
    EXPECT_EQ(copy.status, original.status);
    EXPECT_NE(original.log_text.find("mode pages read successfully"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, CaptureTest, ::testing::ValuesIn(kOriginals),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusals of the lab's automatic pass, from its trace: (channel, target, what), what being
// "INQUIRY" or the page code of a MODE SELECT.
std::set<std::tuple<int, int, std::string>> traced_refusals(const std::string& trace) {
  std::set<std::tuple<int, int, std::string>> refusals;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const auto command = nlohmann::json::parse(line);
    if (command["status"] != 2) continue;
    const std::string cdb = command["cdb"];
    std::string what = "?";
    if (cdb.rfind("12", 0) == 0) what = "INQUIRY";
    if (cdb.rfind("15", 0) == 0) {
      // The page follows the header and the block descriptor: 3 characters an item.
      const std::string list = command["data_out"];
      const std::size_t bdl = std::stoul(list.substr(9, 2), nullptr, 16);
      what = list.substr((4 + bdl) * 3, 2);
    }
    refusals.insert({command["channel"].get<int>(), command["target"].get<int>(), what});
  }
  return refusals;
}

TEST(CapturePlan, ThePlanOfTheLabNamesEveryRefusalOfItsAutomaticPass) {
  char pattern[] = "/tmp/tarvik-plan-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path lab = fs::path(TARVIK_SOURCE_DIR) / "examples" / "lab";
  fs::copy(lab, dir / "work");
  Invocation invocation;
  invocation.args = {"--rig", "rig.json", "--trace", (dir / "trace").string(), "--", "-a"};
  // The lab's pass has refusals: it ends with the status of a failed automatic pass.
  ASSERT_EQ(tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation).status, 3);
  const auto expected = traced_refusals(tarvik::testing::read_output((dir / "trace").string()));
  ASSERT_EQ(expected.size(), 4U);  // [0:3] pages 0x01 and 0x08, [1:0] page 0x08, [1:1] INQUIRY

  ASSERT_EQ(run_capture({"--from-rig", (lab / "rig.json").string(), "--plan-json", lab.string()}, dir / "plan.json",
                        dir / "capture.err"),
            0);
  const auto plan = nlohmann::json::parse(read(dir / "plan.json"));
  std::set<std::tuple<int, int, std::string>> planned;
  for (const char* list : {"disks", "without_mdf"}) {
    for (const auto& disk : plan[list]) {
      for (const auto& refusal : disk["refusals"]) {
        const std::string what = refusal["command"] == "INQUIRY" ? "INQUIRY" : refusal["page"].get<std::string>();
        planned.insert({disk["channel"].get<int>(), disk["target"].get<int>(), what});
      }
    }
  }
  EXPECT_EQ(planned, expected);
  fs::remove_all(dir);
}

TEST(CaptureMdf, OneFilePerDiskModelThatAPassLeavesAsItIs) {
  char pattern[] = "/tmp/tarvik-mdf-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path lab = fs::path(TARVIK_SOURCE_DIR) / "examples" / "lab" / "rig.json";
  fs::create_directory(dir / "mdf");
  std::ofstream(dir / "mdf" / "NV2200FD.mdf") << "81 0a c0 08 00 00 00 00 08 00 00 00\n";
  EXPECT_EQ(run_capture({"--from-rig", lab.string(), "--mdf", (dir / "mdf").string()}, dir / "out", dir / "err"), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "mdf")) names.insert(entry.path().filename().string());
  // The tape drive has no MDF file; the file that was there is kept.
  EXPECT_EQ(names, (std::set<std::string>{"AX9000-L.mdf", "NV2200FD.mdf", "NV4400FD.mdf", "SV73A100.mdf",
                                          "SX36B200.mdf"}));
  EXPECT_EQ(read(dir / "mdf" / "NV2200FD.mdf"), "81 0a c0 08 00 00 00 00 08 00 00 00\n");
  EXPECT_NE(read(dir / "err").find("NV2200FD.mdf exists, left as it is"), std::string::npos);
  EXPECT_EQ(read(dir / "mdf" / "SX36B200.mdf"),
            "81 0a c0 08 ff 00 00 00 08 00 ff ff\n"
            "88 12 14 00 ff ff 00 00 ff ff ff ff 80 10 00 00 00 00 00 00\n"
            "8a 0a 02 00 00 00 00 00 00 00 00 00\n"
            "9c 0a 10 03 00 00 00 00 00 00 00 01\n");

  // Written from the current values, the files change no byte of any disk.
  ASSERT_EQ(run_capture({"--from-rig", lab.string(), "--plan-json", (dir / "mdf").string()}, dir / "plan.json",
                        dir / "err"),
            0);
  const auto plan = nlohmann::json::parse(read(dir / "plan.json"));
  EXPECT_EQ(plan["disks"].size(), 7U);
  for (const auto& disk : plan["disks"]) {
    for (const auto& page : disk["pages"]) EXPECT_EQ(page["changes"].size(), 0U) << disk << page;
  }
  fs::remove_all(dir);
}

// --help and -h: the usage on standard output, status 0, nothing read or written; a usage fault:
// the usage on standard error, status 2.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool usage_on_stdout;
};

class CaptureUsageTest : public ::testing::TestWithParam<UsageCase> {};

const char kCaptureUsage[] =
    "usage: tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE]\n"
    "                      [--mdf DIR [--with-block-descriptor]] [--plan DIR | --plan-json DIR]\n";

TEST_P(CaptureUsageTest, Usage) {
  const UsageCase& c = GetParam();
  char pattern[] = "/tmp/tarvik-capture-usage-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "RIG") arg = (dir / "rig.json").string();
  }
  EXPECT_EQ(run_capture(args, dir / "out", dir / "err"), c.status);
  EXPECT_EQ(read(dir / "out"), c.usage_on_stdout ? kCaptureUsage : "");
  EXPECT_EQ(read(dir / "err"), c.usage_on_stdout ? "" : kCaptureUsage);
  EXPECT_FALSE(fs::exists(dir / "rig.json"));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CaptureUsageTest,
    ::testing::Values(UsageCase{"Help", {"--help"}, 0, true}, UsageCase{"H", {"-h"}, 0, true},
                      UsageCase{"HelpAfterOptions", {"--from-default-rig", "--rig", "RIG", "--help"}, 0, true},
                      UsageCase{"NoOutput", {"--from-default-rig"}, 2, false},
                      UsageCase{"UnknownOption", {"--from-default-rig", "--rig", "RIG", "-x"}, 2, false},
                      UsageCase{"NoArguments", {}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
