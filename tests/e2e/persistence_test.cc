// Saved values outlive the run: what a MODE SELECT with SP saves is kept in the rig file's journal
// before the drive answers and written into the rig file, atomically, when the run ends; the next
// run's drives power on with it, even when the run before was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/dialogue.h"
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
  fs::path journal() const { return dir_ / "work" / "rig.json.journal"; }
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
  EXPECT_FALSE(fs::exists(journal()));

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

TEST_F(PersistenceTest, AWriteStoppedBeforeTheRenameLeavesTheOldRigAndTheJournal) {
  write(dir_ / "work" / "SV73A100.mdf", "81 0a c0 08 ff 00 00 00 05 00 ff ff\n");
  const RunResult stopped = run({"-a"}, "", {{"TARVIK_SIM_STOP_BEFORE_RENAME", "1"}});
  EXPECT_EQ(stopped.status, 75);
  EXPECT_EQ(read(rig()), kRig);
  EXPECT_TRUE(fs::exists(journal()));
  // The save was acknowledged: the journal carries it into the next run, which folds it in.
  const RunResult next = run({}, "1 0 0\n\nq\n");
  EXPECT_NE(next.stderr_text.find("01 0a c0 08 ff"), std::string::npos) << next.stderr_text;
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_NE(read(rig()).find("\"saved\""), std::string::npos);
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

// The rewritten rig keeps the permissions and the owner of the user's file.
struct KeptModeCase {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

class KeptModeTest : public PersistenceTest, public ::testing::WithParamInterface<KeptModeCase> {};

TEST_P(KeptModeTest, TheRewrittenRigKeepsModeAndOwner) {
  if (std::getenv("TARVIK_SIM_COMMAND") != nullptr) GTEST_SKIP() << "POSIX permissions only";
  const KeptModeCase& kept = GetParam();
  if (kept.owner != geteuid() && geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  ASSERT_EQ(chmod(rig().c_str(), kept.mode), 0);
  ASSERT_EQ(chown(rig().c_str(), kept.owner, kept.group), 0);
  struct stat before {};
  ASSERT_EQ(stat(rig().c_str(), &before), 0);
  write(dir_ / "work" / "SV73A100.mdf", "81 0a c0 08 ff 00 00 00 05 00 ff ff\n");
  ASSERT_EQ(run({"-a"}).status, 0);
  struct stat after {};
  ASSERT_EQ(stat(rig().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_mode & 07777, kept.mode);
  EXPECT_EQ(after.st_uid, kept.owner);
  EXPECT_EQ(after.st_gid, kept.group);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptModeTest,
                         ::testing::Values(KeptModeCase{0644, geteuid(), getegid()},
                                           KeptModeCase{0640, geteuid(), getegid()},
                                           KeptModeCase{0664, geteuid(), getegid()},
                                           KeptModeCase{0644, 4321, 4322}));

// Killed between saves: a run of the menu's choice 2 on three drives, answered Y for the first
// `accepted` drives and killed (SIGKILL) when the prompt for the next one shows, that is after
// the drive has acknowledged every MODE SELECT of the drives before it.
const char kThreeDrives[] = R"({
  "driver": 4,
  "adapters": [{"channels": 1, "targets": 3, "devices": [
    {"channel": 0, "target": 0, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
     "block_descriptor": {"blocks": 4194304}, "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00"]},
    {"channel": 0, "target": 1, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
     "block_descriptor": {"blocks": 4194304}, "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00"]},
    {"channel": 0, "target": 2, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
     "block_descriptor": {"blocks": 4194304}, "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00"]}]}]
}
)";
const char kPrompt[] = "Enter Y to Update or another letter to skip";

// Runs tarvik-sim on the rig in `work` with the menu, answers Y to the first `accepted` prompts
// and kills it when prompt accepted + 1 has shown. The wait status of the run.
int kill_at_prompt(const fs::path& work, const fs::path& rig, int accepted) {
  tarvik::e2e::Dialogue dialogue(work, {"--rig", rig.string(), "--"});
  dialogue.answer("2\n");
  for (int prompt = 0; prompt < accepted; ++prompt) {
    if (!dialogue.expect(kPrompt)) return -1;
    dialogue.answer("y\n");
  }
  if (!dialogue.expect(kPrompt)) return -1;
  return dialogue.kill_now();
}

class KillTest : public PersistenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(KillTest, TheNextRunSeesEveryAcknowledgedSaveAndAValidRig) {
  if (std::getenv("TARVIK_SIM_COMMAND") != nullptr) GTEST_SKIP() << "kills the POSIX build only";
  const int accepted = GetParam();
  write(rig(), kThreeDrives);
  // Page 0x01 and page 0x0A, each a save of its own.
  write(dir_ / "work" / "NV2200FD.mdf", "81 0a c0 0b 00 00 00 00 0b 00 00 00\n8a 0a 02 10 00 00 00 00 00 00 00 00\n");
  const int status = kill_at_prompt(dir_ / "work", rig(), accepted);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
  EXPECT_TRUE(nlohmann::json::accept(read(rig())));
  EXPECT_EQ(read(rig()), kThreeDrives);  // not folded: the run was killed before its end

  for (int target = 0; target < 3; ++target) {
    const RunResult next = run({}, "1 0 " + std::to_string(target) + "\n\nq\n");
    ASSERT_EQ(next.status, 0) << next.stderr_text;
    const bool saved = target < accepted;
    EXPECT_EQ(next.stderr_text.find("01 0a c0 0b 00 00 00 00 0b 00 00 00 \n") != std::string::npos, saved)
        << "target " << target << ":\n" << next.stderr_text;
    EXPECT_EQ(next.stderr_text.find("0a 0a 02 10 00 00 00 00 00 00 00 00 \n") != std::string::npos, saved)
        << "target " << target;
  }
  // The first of those runs folded the journal into the rig.
  EXPECT_FALSE(fs::exists(journal()));
  const auto folded = nlohmann::json::parse(read(rig()));
  for (int target = 0; target < 3; ++target) {
    EXPECT_EQ(folded["adapters"][0]["devices"][target].contains("saved"), target < accepted) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(AfterDrives, KillTest, ::testing::Values(0, 1, 2));

}  // namespace
