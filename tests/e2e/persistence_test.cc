// Saved values outlive the run: what a MODE SELECT with SP saves is written back to the rig file,
// atomically, and the next run's drives power on with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/transcript.h"

namespace fs = std::filesystem;
using tarvik::testing::Invocation;
using tarvik::testing::RunResult;

namespace {

const char kRig[] = R"({
  "driver": 4,
  "adapters": [{"channels": 1, "targets": 1, "devices": [
    {"channel": 0, "target": 0,
     "inquiry": {"vendor": "SEAGATE", "product": "SV73A100LC"},
     "block_descriptor": {"blocks": 17783112, "block_length": 512},
     "mode_pages": ["81 0a c0 0b ff 00 00 00 05 00 ff ff", "9c 0a 10 04 00 00 00 00 00 00 00 01"]}]}]
}
)";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-persist-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "work");
    write(rig(), kRig);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path rig() const { return dir_ / "work" / "rig.json"; }
  RunResult run(std::vector<std::string> args, const std::string& input = "",
                std::vector<std::pair<std::string, std::string>> environment = {}) {
    Invocation invocation;
    invocation.args = {"--rig", rig().string(), "--"};
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    invocation.stdin_text = input;
    invocation.environment = std::move(environment);
    return tarvik::testing::run_program((dir_ / "work").string(), dir_.string(), invocation);
  }

  fs::path dir_;
};

TEST_F(PersistenceTest, SavedPagesAndCapacityShowInTheNextRun) {
  write(dir_ / "work" / "SV73A100.mdf", "00:80:00:00:00:00:02:00\n81 0a c0 08 ff 00 00 00 05 00 ff ff\n");
  ASSERT_EQ(run({"-a"}).status, 0);
  EXPECT_NE(read(rig()).find("\"saved\""), std::string::npos);

  const RunResult second = run({}, "1 0 0\n\nq\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.stderr_text.find("Block Descriptor: \n00 80 00 00 00 00 02 00 \n"), std::string::npos)
      << second.stderr_text;
  EXPECT_NE(second.stderr_text.find("01 0a c0 08 ff 00 00 00 05 00 ff ff \n"), std::string::npos);

  // The SMART switch-off saves page 0x1C too.
  ASSERT_EQ(run({}, "3 0 0\n\n\nq\n").status, 0);
  const RunResult third = run({}, "1 0 0\n\nq\n");
  EXPECT_NE(third.stderr_text.find("1c 0a 88 00 00 00 00 00 00 00 00 01 \n"), std::string::npos);
}

TEST_F(PersistenceTest, ARefusedModeSelectLeavesTheRigByteForByte) {
  // The correction span of page 0x01 cannot be changed: the drive refuses the list.
  write(dir_ / "work" / "SV73A100.mdf", "81 0a c0 0b 08 00 00 00 05 00 ff ff\n");
  const RunResult result = run({"-a"});
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.log_text.find("Error in Parameter List: Byte #16, Bit #7 is in error."), std::string::npos)
      << result.log_text;
  EXPECT_EQ(read(rig()), kRig);
}

TEST_F(PersistenceTest, AWriteStoppedBeforeTheRenameLeavesTheOldRig) {
  write(dir_ / "work" / "SV73A100.mdf", "81 0a c0 08 ff 00 00 00 05 00 ff ff\n");
  const RunResult stopped = run({"-a"}, "", {{"TARVIK_SIM_STOP_BEFORE_RENAME", "1"}});
  EXPECT_EQ(stopped.status, 75);
  EXPECT_EQ(read(rig()), kRig);
  const RunResult next = run({}, "1 0 0\n\nq\n");
  EXPECT_NE(next.stderr_text.find("01 0a c0 0b ff"), std::string::npos);  // the old saved values
}

TEST_F(PersistenceTest, AnInvalidRigIsNamedWithItsLineAndStopsTheRun) {
  write(rig(), "{\n  \"driver\": 4,\n  \"adapters\": [}\n");
  const RunResult result = run({"-a"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.stderr_text.rfind("tarvik-sim: " + rig().string() + ": line 3: not valid JSON", 0), 0U)
      << result.stderr_text;
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_FALSE(result.log_exists);

  fs::remove(rig());
  const RunResult missing = run({});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.stderr_text,
            "tarvik-sim: " + rig().string() + ": cannot read the rig file: No such file or directory\n");
}

}  // namespace
