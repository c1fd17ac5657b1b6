// A captured rig is a faithful copy: tarvik-sim prints on it, byte for byte, what it prints on the
// rig that was captured (the report-only pass, choice 1 at every address, choice 4). And the plan
// of the lab names every refusal that the lab's automatic pass meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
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

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// usage tests compare against "" for a stream that must stay empty.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs tarvik-capture with the arguments, its standard output and error into the files; its exit
// status, or -1 when it could not be run.
int run_capture(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  // The program path goes first as argv[0]; the strings in words must outlive argv, which points
  // into their buffers through data().
  std::vector<std::string> words = {TARVIK_CAPTURE_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child opens the two files on descriptors 1 and 2 before it runs, truncating them, so each
  // call leaves only its own output even when two calls share a file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn uses argv[0] as the path as it stands, with no PATH search, and the child gets
  // this process's environment.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn, a failed wait or an end by signal all give -1, which no test expects, so such
  // a run fails its check instead of passing as status 0 or 2.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A rig to capture and compare, with where its MDF files come from in the source tree.
struct Original {
  const char* name;
  const char* rig;  // in the source tree; null: the embedded default rig
  const char* mdf_files;
  int targets;      // the targets per channel that choice 1 is asked for
};

// Each entry runs CaptureTest once; its name becomes the test's name.
const Original kOriginals[] = {
    {"default_rig", nullptr, "examples", 16},
    {"lab", "examples/lab/rig.json", "examples/lab", 8},
};

// Choice 1 at every address of both channels, then choice 4.
std::string menu_input(int targets) {
  // For each address the input types 1, the channel, the target and an empty line, in hexadecimal;
  // channel 1, target 10 gives "1\n1\na\n\n". Sixteen targets on two channels make 32 such blocks;
  // the 32-byte line buffer holds any of them.
  std::string input;
  char line[32];
  for (int channel = 0; channel < 2; ++channel) {
    for (int target = 0; target < targets; ++target) {
      std::snprintf(line, sizeof line, "1\n%x\n%x\n\n", channel, target);
      input += line;
    }
  }
  // After the per-address choices come choice 4, an empty line and q.
  return input + "4\n\nq\n";
}

class CaptureTest : public ::testing::TestWithParam<Original> {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory; a failed
  // ASSERT here stops the test before it runs.
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the capture's output, the captured rig and every working directory the test made.
  void TearDown() override { fs::remove_all(dir_); }

  // A working directory with the MDF files and, when given, a copy of the rig as rig.json.
  fs::path work(const std::string& name, const fs::path& rig) {
    // Each name gets its own directory, so the run on the original and the run on the copy share
    // no files.
    const fs::path path = dir_ / name;
    fs::create_directory(path);
    // Only the .mdf files are copied, not the lab's rig.json beside them, so the rig a run sees is
    // only the one passed here.
    for (const auto& entry : fs::directory_iterator(fs::path(TARVIK_SOURCE_DIR) / GetParam().mdf_files)) {
      if (entry.path().extension() == ".mdf") fs::copy_file(entry.path(), path / entry.path().filename());
    }
    // An empty rig path, as for the embedded default rig, leaves no rig.json, and run() then
    // passes no --rig.
    if (!rig.empty()) fs::copy_file(rig, path / "rig.json");
    return path;
  }

  int capture(std::vector<std::string> args) {
    // The source option goes before the caller's arguments; capture.out and capture.err are
    // overwritten on each call.
    if (GetParam().rig == nullptr) {
      args.insert(args.begin(), "--from-default-rig");
    } else {
      args.insert(args.begin(), {"--from-rig", (fs::path(TARVIK_SOURCE_DIR) / GetParam().rig).string()});
    }
    return run_capture(args, dir_ / "capture.out", dir_ / "capture.err");
  }

  RunResult run(const fs::path& work, const std::vector<std::string>& args, const std::string& input) {
    Invocation invocation;
    // The rig option is given only when the working directory holds a rig.json; the caller's
    // arguments follow it.
    if (fs::exists(work / "rig.json")) invocation.args = {"--rig", "rig.json", "--"};
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    invocation.stdin_text = input;
    return tarvik::testing::run_program(work.string(), dir_.string(), invocation);
  }

  // The per-test temporary directory made in SetUp and removed in TearDown.
  fs::path dir_;
};

TEST_P(CaptureTest, TheSimulatorPrintsOnTheCaptureWhatItPrintsOnTheOriginal) {
  // The capture writes captured.json; on failure its standard error is shown with the message.
  ASSERT_EQ(capture({"--rig", (dir_ / "captured.json").string()}), 0) << read(dir_ / "capture.err");
  // The default rig has no file, so its original run gets no rig.json and uses the embedded rig.
  const fs::path original_rig =
      GetParam().rig == nullptr ? fs::path() : fs::path(TARVIK_SOURCE_DIR) / GetParam().rig;
  // Two runs per rig: the report-only pass with no input, and the menu pass with choice 1 at every
  // address and then choice 4.
  const std::vector<std::tuple<const char*, std::vector<std::string>, std::string>> runs = {
      {"report_only", {"-r"}, ""},
      {"menu", {}, menu_input(GetParam().targets)},
  };
  for (const auto& [name, args, input] : runs) {
    SCOPED_TRACE(name);
    // Both runs get fresh directories with the same MDF files, so only the rig can make their
    // output differ.
    const RunResult original = run(work(std::string("original_") + name, original_rig), args, input);
    const RunResult copy = run(work(std::string("captured_") + name, dir_ / "captured.json"), args, input);
    EXPECT_EQ(copy.stdout_text, original.stdout_text);
    EXPECT_EQ(copy.stderr_text, original.stderr_text);
    EXPECT_EQ(copy.log_text, original.log_text);
    EXPECT_EQ(copy.status, original.status);
    // The runs must really read mode pages; without this, two runs that failed the same way would
    // compare equal and pass.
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
    // rfind with position 0 is a prefix test on the CDB's hex text.
    if (cdb.rfind("12", 0) == 0) what = "INQUIRY";
    if (cdb.rfind("15", 0) == 0) {
      // The page follows the header and the block descriptor: 3 characters an item.
      const std::string list = command["data_out"];
      // Characters 9 and 10 are byte 3 of the MODE SELECT header, its block descriptor length. The
      // 4-byte header and the descriptor come before the page, so with a length of 8 the page's
      // first byte is byte 12, at character 36.
      const std::size_t bdl = std::stoul(list.substr(9, 2), nullptr, 16);
      what = list.substr((4 + bdl) * 3, 2);
    }
    // The set merges the same refusal met more than once, so each (channel, target, what) counts
    // once.
    refusals.insert({command["channel"].get<int>(), command["target"].get<int>(), what});
  }
  return refusals;
}

TEST(CapturePlan, ThePlanOfTheLabNamesEveryRefusalOfItsAutomaticPass) {
  char pattern[] = "/tmp/tarvik-plan-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path lab = fs::path(TARVIK_SOURCE_DIR) / "examples" / "lab";
  // The whole lab directory, rig and MDF files, is copied, so the pass changes the copy and never
  // the source tree.
  fs::copy(lab, dir / "work");
  Invocation invocation;
  invocation.args = {"--rig", "rig.json", "--trace", (dir / "trace").string(), "--", "-a"};
  // The lab's pass has refusals: it ends with the status of a failed automatic pass.
  ASSERT_EQ(tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation).status, 3);
  const auto expected = traced_refusals(tarvik::testing::read_output((dir / "trace").string()));
  ASSERT_EQ(expected.size(), 4U);  // [0:3] pages 0x01 and 0x08, [1:0] page 0x08, [1:1] INQUIRY

  // The plan is made from the original lab rig with the source tree's MDF files, the same ones the
  // pass used; its JSON goes to standard output.
  ASSERT_EQ(run_capture({"--from-rig", (lab / "rig.json").string(), "--plan-json", lab.string()}, dir / "plan.json",
                        dir / "capture.err"),
            0);
  const auto plan = nlohmann::json::parse(read(dir / "plan.json"));
  std::set<std::tuple<int, int, std::string>> planned;
  // Refusals come from both lists, so a refused drive counts whether or not it has an MDF file.
  for (const char* list : {"disks", "without_mdf"}) {
    for (const auto& disk : plan[list]) {
      for (const auto& refusal : disk["refusals"]) {
        // An INQUIRY refusal has no page, so it is recorded by its command name, as
        // traced_refusals does.
        const std::string what = refusal["command"] == "INQUIRY" ? "INQUIRY" : refusal["page"].get<std::string>();
        planned.insert({disk["channel"].get<int>(), disk["target"].get<int>(), what});
      }
    }
  }
  // Equal sets mean the plan neither misses a refusal the pass met nor names one it did not.
  EXPECT_EQ(planned, expected);
  fs::remove_all(dir);
}

TEST(CaptureMdf, OneFilePerDiskModelThatAPassLeavesAsItIs) {
  char pattern[] = "/tmp/tarvik-mdf-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path lab = fs::path(TARVIK_SOURCE_DIR) / "examples" / "lab" / "rig.json";
  fs::create_directory(dir / "mdf");
  // A file made beforehand for one model, with content the capture must not touch.
  std::ofstream(dir / "mdf" / "NV2200FD.mdf") << "81 0a c0 08 00 00 00 00 08 00 00 00\n";
  EXPECT_EQ(run_capture({"--from-rig", lab.string(), "--mdf", (dir / "mdf").string()}, dir / "out", dir / "err"), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "mdf")) names.insert(entry.path().filename().string());
  // The tape drive has no MDF file; the file that was there is kept.
  EXPECT_EQ(names, (std::set<std::string>{"AX9000-L.mdf", "NV2200FD.mdf", "NV4400FD.mdf", "SV73A100.mdf",
                                          "SX36B200.mdf"}));
  // The file made beforehand keeps its bytes, and standard error says it was left as it is.
  EXPECT_EQ(read(dir / "mdf" / "NV2200FD.mdf"), "81 0a c0 08 00 00 00 00 08 00 00 00\n");
  EXPECT_NE(read(dir / "err").find("NV2200FD.mdf exists, left as it is"), std::string::npos);
  // A written file has one line per page, each page as hex bytes.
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
    // On failure the disk and the page are printed with the message.
    for (const auto& page : disk["pages"]) EXPECT_EQ(page["changes"].size(), 0U) << disk << page;
  }
  fs::remove_all(dir);
}

// --help and -h: the usage on standard output, status 0, nothing read or written; a usage fault:
// the usage on standard error, status 2.
struct UsageCase {
  // A usage case: "RIG" in args stands for a path in the test's directory; status is the expected
  // exit status.
  const char* name;
  std::vector<std::string> args;
  int status;
  bool usage_on_stdout;
};

class CaptureUsageTest : public ::testing::TestWithParam<UsageCase> {};

// The exact usage text that must appear on one stream, with the other stream empty.
const char kCaptureUsage[] =
    "usage: tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE]\n"
    "                      [--mdf DIR [--with-block-descriptor | --set FIELD=VALUE ...]]\n"
    "                      [--plan DIR | --plan-json DIR] [--show | --show-json]\n";

TEST_P(CaptureUsageTest, Usage) {
  const UsageCase& c = GetParam();
  char pattern[] = "/tmp/tarvik-capture-usage-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::vector<std::string> args = c.args;
  // Every "RIG" becomes the same path, so the check below that nothing exists there covers --rig
  // and --mdf alike.
  for (std::string& arg : args) {
    if (arg == "RIG") arg = (dir / "rig.json").string();
  }
  EXPECT_EQ(run_capture(args, dir / "out", dir / "err"), c.status);
  // Help puts the usage on standard output and nothing on standard error; a usage fault does the
  // reverse.
  EXPECT_EQ(read(dir / "out"), c.usage_on_stdout ? kCaptureUsage : "");
  EXPECT_EQ(read(dir / "err"), c.usage_on_stdout ? "" : kCaptureUsage);
  // No case may write the rig or the MDF directory, not even help given after --rig.
  EXPECT_FALSE(fs::exists(dir / "rig.json"));
  fs::remove_all(dir);
}

// Help wins even after other options; a source with nothing to write, an unknown option, no
// arguments, --set without --mdf, --set with --with-block-descriptor and --show with --show-json
// are each a usage fault.
INSTANTIATE_TEST_SUITE_P(
    Options, CaptureUsageTest,
    ::testing::Values(UsageCase{"Help", {"--help"}, 0, true}, UsageCase{"H", {"-h"}, 0, true},
                      UsageCase{"HelpAfterOptions", {"--from-default-rig", "--rig", "RIG", "--help"}, 0, true},
                      UsageCase{"NoOutput", {"--from-default-rig"}, 2, false},
                      UsageCase{"UnknownOption", {"--from-default-rig", "--rig", "RIG", "-x"}, 2, false},
                      UsageCase{"NoArguments", {}, 2, false},
                      UsageCase{"SetWithoutMdf", {"--from-default-rig", "--rig", "RIG", "--set", "WCE=0"}, 2, false},
                      UsageCase{"SetWithBlockDescriptor",
                                {"--from-default-rig", "--mdf", "RIG", "--with-block-descriptor", "--set", "WCE=0"},
                                2,
                                false},
                      UsageCase{"ShowAndShowJson", {"--from-default-rig", "--show", "--show-json"}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --set FIELD=VALUE --mdf DIR: MDF files that set named fields, on rigs made for each case.

fs::path temporary_directory() {
  // An empty path means mkdtemp failed; callers check with ASSERT_FALSE(dir.empty()).
  char pattern[] = "/tmp/tarvik-set-XXXXXX";
  return mkdtemp(pattern) == nullptr ? fs::path() : fs::path(pattern);
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  // A directory that does not exist gives an empty set rather than an exception from the iterator.
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Pages of a disk as a rig gives them: read-write error recovery, caching, control,
// informational exceptions control.
const char kPage01[] = R"("81 0a c0 0b ff 00 00 00 05 00 ff ff")";
const char kPage08[] = R"("88 12 14 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00")";
const char kPage0A[] = R"("8a 0a 02 00 00 00 00 00 00 00 00 00")";
const char kPage1C[] = R"("9c 0a 10 04 00 00 00 00 00 00 00 01")";
// Page 0x08 with 16 cache segments rather than 32 (byte 13), and with the write cache off.
const char kPage08FewerSegments[] = R"("88 12 14 00 ff ff 00 00 ff ff ff ff 80 10 00 00 00 00 00 00")";
// Byte 2 is 0x10 here against 0x14 in kPage08: bit 2, the WCE bit, is cleared.
const char kPage08WriteCacheOff[] = R"("88 12 10 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00")";

// A disk at target `target` of channel 0, as a rig gives it; `more` adds fields to its JSON object.
std::string disk_json(int target, const char* product, const std::vector<const char*>& pages, const std::string& more = "") {
  // For target 1 with one page the result is {"channel": 0, "target": 1, "inquiry": {...},
  // "mode_pages": [<page>]}; peripheral 0 marks the device as a disk.
  std::string text = R"({"channel": 0, "target": )" + std::to_string(target) +
                     R"(, "inquiry": {"peripheral": 0, "vendor": "SEAGATE", "product": ")" + product +
                     R"("}, "mode_pages": [)";
  for (std::size_t i = 0; i < pages.size(); ++i) text += (i == 0 ? "" : ", ") + std::string(pages[i]);
  // more is appended after a comma, so it must be one or more "key": value members.
  return text + "]" + (more.empty() ? "" : ", " + more) + "}";
}

std::string rig_of(const std::vector<std::string>& disks) {
  // One adapter with one channel and four targets; the disks are spliced into its devices list as
  // given.
  std::string text = R"({"driver": 4, "adapters": [{"channels": 1, "targets": 4, "devices": [)";
  for (std::size_t i = 0; i < disks.size(); ++i) text += (i == 0 ? "" : ", ") + disks[i];
  return text + "]}]}";
}

const std::vector<const char*> kAllPages = {kPage01, kPage08, kPage0A, kPage1C};

// A case of --set that must be refused, with the disks its rig is made of.
struct RefusalCase {
  const char* name;
  std::vector<std::string> disks;
  std::vector<std::string> args;   // after --from-rig and before --mdf DIR --rig DIR/rig.json
  std::string message;             // a part of standard error
  const char* existing = nullptr;  // an MDF file in DIR before the run
};

// A failed case is named by its name, not by its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SetRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal: status 2, its message naming field, model and drives, and nothing written (not
// the other models' files, not the rig asked for).
TEST_P(SetRefusalTest, RefusesWritingNothing) {
  const RefusalCase& c = GetParam();
  const fs::path dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir / "rig.json") << rig_of(c.disks);
  fs::create_directory(dir / "mdf");
  // The file made beforehand holds "kept\n", which must still be there and unchanged after the
  // refusal.
  if (c.existing != nullptr) std::ofstream(dir / "mdf" / c.existing) << "kept\n";
  std::vector<std::string> args = {"--from-rig", (dir / "rig.json").string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // --mdf and --rig come last, after the case's own arguments.
  args.insert(args.end(), {"--mdf", (dir / "mdf").string(), "--rig", (dir / "captured.json").string()});
  EXPECT_EQ(run_capture(args, dir / "out", dir / "err"), 2);
  const std::string err = read(dir / "err");
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
  // The MDF directory holds nothing but the file made beforehand, if there is one: no model's file
  // is written.
  EXPECT_EQ(files_in(dir / "mdf"), c.existing == nullptr ? std::set<std::string>{} : std::set<std::string>{c.existing});
  if (c.existing != nullptr) {
    EXPECT_EQ(read(dir / "mdf" / c.existing), "kept\n");
  }
  // The captured rig asked for by --rig is not written either.
  EXPECT_FALSE(fs::exists(dir / "captured.json"));
  fs::remove_all(dir);
}

// In this changeable mask, byte 2 is 0x01, so bit 2 (WCE) cannot change.
const std::string kWriteCacheFixed = R"("changeable_pages": ["08 12 01 00 ff ff ff ff ff ff ff ff a0 ff ff ff 00 00 00 00"])";
// A mask that lets some but not all bits of MRIE change still refuses the field.
const std::string kMrieHalfFixed = R"("changeable_pages": ["1c 0a bd 07 ff ff ff ff ff ff ff ff"])";
// The rig records the request for page control 1 as refused, so the drive gives no changeable
// mask.
const std::string kMasksRefused = R"("page_control_refused": {"1": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00"})";

// Each case names its rig and the part of the message it expects: the unknown or ambiguous name,
// the value out of range, the mask, the missing or short page, no disk, drives that disagree, or a
// file already there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownField", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "WCF=0"},
                    "--set WCF=0: no field \"WCF\" in the field table; did you mean caching.WCE"},
        RefusalCase{"AmbiguousField", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "dcr=1"},
                    "the field name \"dcr\" is in more than one page: say which, as read-write error recovery.DCR or "
                    "0x01.DCR, verify error recovery.DCR or 0x07.DCR"},
        RefusalCase{"ValueTooWide", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "MRIE=16"},
                    "--set MRIE=16: informational exceptions control.MRIE is 4 bits wide, values 0 to 15; \"16\""},
        RefusalCase{"ValueNotANumber", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "WCE=off"},
                    "caching.WCE is 1 bit wide, values 0 to 1; \"off\" is not one of them"},
        RefusalCase{"NoValue", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "WCE"}, "--set WCE: FIELD=VALUE expected"},
        RefusalCase{"SetTwice", {disk_json(0, "SV73A100LC", kAllPages)}, {"--set", "WCE=0", "--set", "caching.wce=1"},
                    "--set caching.wce=1: caching.WCE is set twice (--set WCE=0)"},
        RefusalCase{"MaskForbids",
                    {disk_json(0, "SV73A100LC", kAllPages), disk_json(1, "SV73A100LC", kAllPages, kWriteCacheFixed)},
                    {"--set", "WCE=0"},
                    "WCE=0: caching.WCE cannot be changed on drives [0:0:1] of model SV73A100 (their changeable mask "
                    "of page 0x08 (caching) forbids it)"},
        RefusalCase{"MaskForbidsABitOfTheField", {disk_json(2, "SV73A100LC", kAllPages, kMrieHalfFixed)},
                    {"--set", "MRIE=4"}, "MRIE=4: informational exceptions control.MRIE cannot be changed on drives [0:0:2]"},
        RefusalCase{"MasksNotReported", {disk_json(0, "SV73A100LC", kAllPages, kMasksRefused)}, {"--set", "WCE=0"},
                    "WCE=0: drives [0:0:0] of model SV73A100 do not report which bits can change"},
        RefusalCase{"PageLacking",
                    {disk_json(0, "SV73A100LC", kAllPages), disk_json(1, "NV2200FD-S", {kPage01, kPage08, kPage0A})},
                    {"--set", "DEXCPT=1"},
                    "page 0x1c (informational exceptions control) of model NV2200FD: drives [0:0:1] do not have the "
                    "page (DEXCPT=1)"},
        RefusalCase{"PageLackingForEveryFieldOfIt",
                    {disk_json(0, "NV2200FD-S", {kPage01, kPage08, kPage0A})},
                    {"--set", "DEXCPT=1", "--set", "WCE=0", "--set", "MRIE=4"},
                    "page 0x1c (informational exceptions control) of model NV2200FD: drives [0:0:0] do not have the "
                    "page (DEXCPT=1, MRIE=4)"},
        RefusalCase{"PageTooShortForTheField",
                    {disk_json(0, "SV73A100LC", {kPage01, kPage08, R"("9c 06 10 04 00 00 00 00")"})},
                    {"--set", "report count=1"},
                    "report count=1: page 0x1c (informational exceptions control) of model SV73A100 is 8 bytes long, "
                    "too short for the field (drives [0:0:0])"},
        RefusalCase{"NoDisk",
                    {R"({"channel": 0, "target": 0, "inquiry": {"peripheral": 1, "vendor": "ALDERON", "product": "TX-40"}})"},
                    {"--set", "WCE=0"},
                    "no disk was found to set fields on"},
        RefusalCase{"DrivesDisagree",
                    {disk_json(0, "SV73A100LC", kAllPages), disk_json(1, "SV73A100LC", {kPage01, kPage08FewerSegments, kPage0A, kPage1C})},
                    {"--set", "WCE=0"},
                    "page 0x08 (caching) of model SV73A100: drives [0:0:0] and [0:0:1] differ outside the fields set "
                    "(byte 13): one file cannot keep both"},
        RefusalCase{"DrivesDisagreeInBytesAndLength",
                    {disk_json(0, "SV73A100LC", kAllPages),
                     disk_json(1, "SV73A100LC",
                               {kPage01, R"("88 12 14 01 ff ff 00 00 ff ff ff ff 80 10 00 00 00 00 00 00")", kPage0A, kPage1C}),
                     disk_json(2, "SV73A100LC", {kPage01, R"("88 0a 14 00 ff ff 00 00 ff ff ff ff")", kPage0A, kPage1C})},
                    {"--set", "WCE=0"},
                    "drives [0:0:0] and [0:0:1] differ outside the fields set (bytes 3, 13): one file cannot keep both\n"
                    "tarvik-capture: page 0x08 (caching) of model SV73A100: drives [0:0:0] and [0:0:2] differ outside the "
                    "fields set (the page length)"},
        RefusalCase{"FileExists",
                    {disk_json(0, "SV73A100LC", kAllPages), disk_json(1, "NV2200FD-S", kAllPages)},
                    {"--set", "WCE=0"},
                    "/SV73A100.mdf exists (drives [0:0:0]): move it away to write a new one",
                    "SV73A100.mdf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file of a model holds only the pages of the fields set, page-save bit cleared, from the
// drives' current values: drives that differ only in a field set share it, and saved values that
// differ from the current ones are said and not written.
TEST(CaptureSet, WritesThePagesOfTheFieldsFromTheCurrentValues) {
  const fs::path dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  // Drive 0 saves page 0x08 with 16 segments (byte 13) but runs with kPage08's 32, so saved and
  // current differ.
  const std::string saved_differs = std::string(R"("saved": {"mode_pages": [)") + kPage08FewerSegments +
                                    R"(]}, "current": {"mode_pages": [)" + kPage08 + "]}";
  // Drive 1 differs from drive 0 only in WCE, a field being set; drive 2 is another model without
  // page 0x1c.
  std::ofstream(dir / "rig.json") << rig_of({disk_json(0, "SV73A100LC", kAllPages, saved_differs),
                                              disk_json(1, "SV73A100LC", {kPage01, kPage08WriteCacheOff, kPage0A, kPage1C}),
                                              disk_json(2, "NV2200FD-S", {kPage01, kPage08, kPage0A})});
  // Field names are matched without regard to case, and the value may be hexadecimal (0x100).
  ASSERT_EQ(run_capture({"--from-rig", (dir / "rig.json").string(), "--set", "wce=0", "--set", "caching.RCD=1", "--set",
                         "maximum_pre-fetch=0x100", "--mdf", (dir / "mdf").string()},
                        dir / "out", dir / "err"),
            0)
      << read(dir / "err");
  EXPECT_EQ(files_in(dir / "mdf"), (std::set<std::string>{"NV2200FD.mdf", "SV73A100.mdf"}));
  // Only page 0x08 is written, with its high bit cleared (0x88 to 08). Byte 2 goes from 0x14 to
  // 0x11 (WCE cleared, RCD set), bytes 8 and 9 hold 0x0100, and byte 13 keeps the current 0x20,
  // not the saved 0x10.
  EXPECT_EQ(read(dir / "mdf" / "SV73A100.mdf"), "08 12 11 00 ff ff 00 00 01 00 ff ff 80 20 00 00 00 00 00 00\n");
  // The other model runs the same page 0x08, so its file has the same bytes.
  EXPECT_EQ(read(dir / "mdf" / "NV2200FD.mdf"), "08 12 11 00 ff ff 00 00 01 00 ff ff 80 20 00 00 00 00 00 00\n");
  const std::string err = read(dir / "err");
  EXPECT_NE(err.find("[0:0:0] page 0x08 (caching) of model SV73A100: the saved values differ from the current ones "
                     "(byte 13); the file keeps the current ones"),
            std::string::npos)
      << err;
  // Drives 0 and 1 share one file, since they differ only in WCE.
  EXPECT_NE(err.find("/SV73A100.mdf: caching, for 2 drives"), std::string::npos) << err;
  fs::remove_all(dir);
}

// The pages of a captured rig's device as the drive runs with them: its current values, else its
// saved ones, else its defaults.
std::vector<std::string> running_pages(const nlohmann::json& device) {
  // current comes before saved, and saved before the top-level mode_pages.
  for (const char* values : {"current", "saved"}) {
    if (device.contains(values)) return device[values]["mode_pages"].get<std::vector<std::string>>();
  }
  return device["mode_pages"].get<std::vector<std::string>>();
}

// The round trip: the files written by --set WCE=0, applied by tarvik -a on a copy of the rig,
// leave the write cache off on every disk and every other byte as it was.
TEST(CaptureSet, AppliedByAnAutomaticPassTheFieldReadsBackAndNothingElseChanges) {
  const fs::path dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  const fs::path original = fs::path(TARVIK_SOURCE_DIR) / "tests" / "e2e" / "rigs" / "gen4.json";
  fs::create_directory(dir / "work");
  fs::copy_file(original, dir / "work" / "rig.json");
  // before.json is taken from the original rig, and the MDF files are written into the directory
  // where the pass runs.
  ASSERT_EQ(run_capture({"--from-rig", original.string(), "--rig", (dir / "before.json").string(), "--set", "WCE=0",
                         "--mdf", (dir / "work").string()},
                        dir / "out", dir / "err"),
            0)
      << read(dir / "err");
  Invocation invocation;
  invocation.args = {"--rig", "rig.json", "--", "-a"};
  // The automatic pass applies the MDF files to work/rig.json, changing it in place.
  const RunResult pass = tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation);
  ASSERT_EQ(pass.status, 0) << pass.stdout_text << pass.log_text;
  // after.json is captured from the rig the pass changed.
  ASSERT_EQ(run_capture({"--from-rig", (dir / "work" / "rig.json").string(), "--rig", (dir / "after.json").string()},
                        dir / "out", dir / "err"),
            0)
      << read(dir / "err");

  const auto before = nlohmann::json::parse(read(dir / "before.json"))["adapters"][0]["devices"];
  const auto after = nlohmann::json::parse(read(dir / "after.json"))["adapters"][0]["devices"];
  ASSERT_EQ(before.size(), after.size());
  int disks = 0;
  for (std::size_t d = 0; d < before.size(); ++d) {
    // Characters 24 to 71 of the inquiry hex are bytes 8 to 23, which name the device in the
    // trace.
    SCOPED_TRACE(before[d]["inquiry"].get<std::string>().substr(24, 48));
    // value() returns null for a missing key, so a part missing on both sides compares equal.
    for (const char* unchanged : {"inquiry", "mode_pages", "changeable_pages", "block_descriptor"}) {
      EXPECT_EQ(after[d].value(unchanged, nlohmann::json()), before[d].value(unchanged, nlohmann::json())) << unchanged;
    }
    std::vector<std::string> expected = running_pages(before[d]);
    // An inquiry whose first byte is 00 (peripheral type 0) is a disk; only disks expect WCE
    // cleared.
    const bool is_disk = before[d]["inquiry"].get<std::string>().rfind("00", 0) == 0;
    for (std::string& page : expected) {
      // Byte 2 of page 0x08 is items 6 and 7 of its text; WCE is its bit 2.
      if (!is_disk || page.rfind("88", 0) != 0) continue;
      char byte[12];
      // & 0xFB clears bit 2: 0x14 becomes 0x10, and a byte already without it stays as it was.
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(std::stoul(page.substr(6, 2), nullptr, 16) & 0xFBU));
      page.replace(6, 2, byte);
      // Counts the pages 0x08 found on disks; the rig has three.
      ++disks;
    }
    // After the pass the running pages must equal the ones before, with only WCE cleared.
    EXPECT_EQ(running_pages(after[d]), expected);
  }
  EXPECT_EQ(disks, 3);
  fs::remove_all(dir);
}

// A drive whose inquiry texts are not UTF-8 (0xff in its vendor identification) is shown and
// planned like any other: the JSON writer replaces the bytes, no exception escapes.
TEST(CaptureJson, InquiryTextsThatAreNotUtf8) {
  const fs::path dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  // The inquiry is given as hex bytes here, with 0xff in the vendor identification.
  std::ofstream(dir / "rig.json") << rig_of({R"({"channel": 0, "target": 0, "inquiry": "00 00 05 02 1f 00 00 00 )"
                                             R"(ff 45 41 47 41 54 45 20 4e 56 32 32 30 30 46 44 2d 53 20 20 20 20 20 20",)"
                                             R"( "mode_pages": [)" + std::string(kPage08) + "]}"});
  for (const char* option : {"--show-json", "--plan-json"}) {
    std::vector<std::string> args = {"--from-rig", (dir / "rig.json").string(), option};
    // --plan-json takes a directory, here one without MDF files.
    if (std::string(option) == "--plan-json") args.push_back(dir.string());
    ASSERT_EQ(run_capture(args, dir / "out", dir / "err"), 0) << option << read(dir / "err");
    // The output must parse, and nlohmann's dump() throws on invalid UTF-8 by default, so dump()
    // returning shows every string was replaced into valid UTF-8.
    const auto document = nlohmann::json::parse(read(dir / "out"));
    EXPECT_NE(document.dump().find("NV2200FD-S"), std::string::npos) << option;
  }
  fs::remove_all(dir);
}

// --show and --show-json on a rig: every device, its pages field by field; nothing written.
TEST(CaptureShow, ListsTheFieldsOfEveryDevice) {
  const fs::path dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  const fs::path rig = fs::path(TARVIK_SOURCE_DIR) / "tests" / "e2e" / "rigs" / "gen4.json";
  ASSERT_EQ(run_capture({"--from-rig", rig.string(), "--show"}, dir / "out", dir / "err"), 0) << read(dir / "err");
  const std::string text = read(dir / "out");
  // rfind at position 0 checks that the text begins with the first device and its first page.
  EXPECT_EQ(text.rfind("[0:0:0] SEAGATE SV73A100LC\n  page 0x01 read-write error recovery\n", 0), 0U) << text;
  EXPECT_NE(text.find("[0:1:1] NORVIK NV2200FD-S\n"), std::string::npos) << text;
  // A WCE line with four values, each 1.
  EXPECT_NE(text.find("    WCE                                                1           1           1           1\n"),
            std::string::npos)
      << text;
  ASSERT_EQ(run_capture({"--from-rig", rig.string(), "--show-json"}, dir / "out", dir / "err"), 0) << read(dir / "err");
  const auto shown = nlohmann::json::parse(read(dir / "out"));
  // The rig has four devices; the third holds page 0x08, whose sixth field is WCE with current
  // value 1.
  ASSERT_EQ(shown["devices"].size(), 4U);
  const auto& pages = shown["devices"][2]["pages"];
  const auto caching = std::find_if(pages.begin(), pages.end(), [](const auto& page) { return page["page"] == "08"; });
  ASSERT_NE(caching, pages.end());
  EXPECT_EQ((*caching)["fields"][5]["name"], "WCE");
  EXPECT_EQ((*caching)["fields"][5]["current"], 1);
  // Only the test's own out and err are in the directory: showing writes nothing.
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"err", "out"}));
  fs::remove_all(dir);
}

}  // namespace
