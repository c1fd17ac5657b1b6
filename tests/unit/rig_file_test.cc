/*
 * Tests RigFile, which keeps a rig description on disk, records each save of a device's values as
 * one line appended to a journal beside it, and writes the rig file itself only when the journal
 * is folded in. The fixture writes a two-device rig into a fresh temporary directory for each test
 * and removes the directory afterwards. Helpers build the exact journal line a save produces and
 * read back the first saved page byte of each device. The cases cover saving and folding, folding
 * once the journal outgrows its limit, and replaying a journal left behind when a RigFile is
 * constructed. They also cover journals that cannot be applied, which raise RigError and leave
 * both files untouched.
 */
#include "sim/rig_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tarvik::sim::RigError;
using tarvik::sim::RigFile;
using tarvik::sim::SavedValues;

namespace {

// Tests compare the rig file against this exact text to prove it was not rewritten, and the limit
// test derives its expected save count from sizeof kRig - 1. Any edit here therefore changes both
// checks. Device 0 is target 0, and device 1 is target 1.
const char kRig[] = R"({"driver": 4, "adapters": [{"devices": [
  {"channel": 0, "target": 0, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
   "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00"]},
  {"channel": 0, "target": 1, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
   "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00"]}]}]}
)";

// A journal line as the simulator writes it: device D of adapter 0 saved page 0x01 with its
// first parameter byte B.
std::string line(int device, int byte) {
  char text[128];
  // %02x always gives two digits for 0 to 255, so every line for devices 0 and 1 has the same
  // length whatever the byte; the limit test relies on line(0, 0).size() being the size of any
  // save.
  std::snprintf(text, sizeof text,
                R"({"adapter":0,"device":%d,"saved":{"mode_pages":["01 0a %02x 08 00 00 00 00 08 00 00 00"]}})",
                device, byte);
  return std::string(text) + "\n";
}

// These are the same twelve bytes that line() writes, so saving page_with(B) for device D should
// put exactly line(D, B) in the journal.
SavedValues page_with(int byte) {
  SavedValues values;
  values.pages.push_back({0x01, 0x0a, static_cast<std::uint8_t>(byte), 0x08, 0, 0, 0, 0, 0x08, 0, 0, 0});
  return values;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary ofstream is flushed and closed at the end of the statement, so the file is
// complete before the test reads it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The first saved byte of page 0x01 of each device, or -1 for a device with no saved values.
std::vector<int> saved_bytes(const RigFile& file) {
  std::vector<int> bytes;
  for (const auto& device : file.rig().adapters[0].devices) {
    // Index 2 is the first parameter byte, after the page code and the page length.
    bytes.push_back(device.saved ? device.saved->pages[0][2] : -1);
  }
  return bytes;
}

class RigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-rigfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    write(rig(), kRig);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path rig() const { return dir_ / "rig.json"; }
  // The journal's path is asked of RigFile, so the tests assume nothing about its name.
  fs::path journal() const { return RigFile::journal_path(rig().string()); }

  fs::path dir_;
};

// The journal keeps call order (device 1, then device 0). The fold puts each save on its own
// device, so the reloaded rig lists 0xc2 first.
TEST_F(RigFileTest, ASaveIsAJournalLineAndTheRigIsWrittenOnlyByTheFold) {
  RigFile file(rig().string());
  std::string error;
  ASSERT_TRUE(file.save(0, 1, page_with(0xc4), &error)) << error;
  ASSERT_TRUE(file.save(0, 0, page_with(0xc2), &error)) << error;
  EXPECT_EQ(read(rig()), kRig);
  EXPECT_EQ(read(journal()), line(1, 0xc4) + line(0, 0xc2));

  ASSERT_TRUE(file.fold(&error)) << error;
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(saved_bytes(RigFile(rig().string())), (std::vector<int>{0xc2, 0xc4}));
}

TEST_F(RigFileTest, AFoldWithNothingSavedLeavesTheRigAlone) {
  RigFile file(rig().string());
  std::string error;
  ASSERT_TRUE(file.fold(&error)) << error;
  EXPECT_EQ(read(rig()), kRig);
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(RigFileTest, AJournalThatOutgrowsItsLimitIsFolded) {
  RigFile file(rig().string(), 0);  // the limit is then four times the size of the rig file
  std::string error;
  int saves = 0;
  while (read(rig()) == kRig && saves < 1000) {
    ASSERT_TRUE(file.save(0, saves % 2, page_with(saves % 256), &error)) << error;
    ++saves;
  }
  // Folded at the first save that takes the journal past four times the size of the rig, not before.
  EXPECT_EQ(saves, static_cast<int>(RigFile::kJournalPerRigByte * (sizeof kRig - 1) / line(0, 0).size()) + 1);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(saved_bytes(RigFile(rig().string())), (std::vector<int>{(saves - 2) % 256, (saves - 1) % 256}));
}

struct ReplayCase {
  const char* name;
  std::string journal;
  std::vector<int> saved;  // the first saved byte of each device after the replay
};

class RigFileReplayTest : public RigFileTest, public ::testing::WithParamInterface<ReplayCase> {};

// A second RigFile opened with no journal left must show the same bytes, which proves the replay
// was written into the rig file and not only held in memory.
TEST_P(RigFileReplayTest, ALeftJournalIsReplayedAndFoldedIn) {
  write(journal(), GetParam().journal);
  const RigFile file(rig().string());
  EXPECT_EQ(saved_bytes(file), GetParam().saved);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(saved_bytes(RigFile(rig().string())), GetParam().saved);
}

// Only a complete line ending in a line end is applied. Dropping just the final "\n" makes an
// otherwise whole save be passed over, and a line cut short is passed over even when later lines
// follow it.
INSTANTIATE_TEST_SUITE_P(
    Journals, RigFileReplayTest,
    ::testing::Values(
        ReplayCase{"Empty", "", {-1, -1}},
        ReplayCase{"InOrderTheLastSaveOfADeviceCounts", line(0, 0xc1) + line(1, 0xd1) + line(0, 0xc2), {0xc2, 0xd1}},
        ReplayCase{"ALastLineCutShortIsPassedOver", line(0, 0xc1) + line(0, 0xc2).substr(0, 40), {0xc1, -1}},
        ReplayCase{"ALastLineWithoutItsLineEndIsPassedOver", line(0, 0xc1) + line(1, 0xd1).substr(0, line(1, 0).size() - 1),
                   {0xc1, -1}},
        ReplayCase{"ALineCutShortBeforeOthersIsPassedOver",
                   line(0, 0xc1) + line(0, 0xc2).substr(0, 30) + "\n" + line(1, 0xd1), {0xc1, 0xd1}}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

class RigFileNoSaveTest : public RigFileTest, public ::testing::WithParamInterface<std::string> {};

// The cases are an empty journal, a 30-byte fragment, and the same fragment with a line end. In
// each, the rig stays unchanged byte for byte and the journal is still removed.
TEST_P(RigFileNoSaveTest, AJournalWithoutAWholeSaveLeavesTheRigByteForByte) {
  write(journal(), GetParam());
  const RigFile file(rig().string());
  EXPECT_EQ(saved_bytes(file), (std::vector<int>{-1, -1}));
  EXPECT_EQ(read(rig()), kRig);
  EXPECT_FALSE(fs::exists(journal()));
}

INSTANTIATE_TEST_SUITE_P(Journals, RigFileNoSaveTest,
                         ::testing::Values(std::string(), line(0, 0xc1).substr(0, 30),
                                           line(0, 0xc1).substr(0, 30) + "\n"));

struct BadJournalCase {
  const char* name;
  std::string journal;
  const char* message;
};

class RigFileBadJournalTest : public RigFileTest, public ::testing::WithParamInterface<BadJournalCase> {};

TEST_P(RigFileBadJournalTest, IsARigErrorNamingTheLine) {
  write(journal(), GetParam().journal);
  try {
    const RigFile file(rig().string());
    FAIL() << "no error";
  } catch (const RigError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  EXPECT_EQ(read(rig()), kRig);
  // The first good line of NotASave is not applied either: the rig file must stay unchanged when
  // any line fails.
  EXPECT_EQ(read(journal()), GetParam().journal);  // kept for whoever mends it
}

// Lines are counted from 1. A missing adapter gets the same message as a missing device. Values
// the rig's own checks refuse carry the rig's path to the field, behind "with its journal: ".
INSTANTIATE_TEST_SUITE_P(
    Journals, RigFileBadJournalTest,
    ::testing::Values(
        BadJournalCase{"NotASave", line(0, 0xc1) + "[1, 2]\n", "journal line 2: not a save"},
        BadJournalCase{"AnotherField", R"({"adapter":0,"device":0,"pages":[]})" "\n", "journal line 1: not a save"},
        BadJournalCase{"NoSuchDevice", line(2, 0xc1), "journal line 1: no such device in the rig"},
        BadJournalCase{"NoSuchAdapter", R"({"adapter":1,"device":0,"saved":{}})" "\n",
                       "journal line 1: no such device in the rig"},
        BadJournalCase{"SavedValuesTheRigRefuses", R"({"adapter":0,"device":0,"saved":{"mode_pages":["zz"]}})" "\n",
                       "with its journal: rig.adapters[0].devices[0].saved.mode_pages[0]: \"zz\" is not a list of hexadecimal bytes"}),
    [](const ::testing::TestParamInfo<BadJournalCase>& info) { return std::string(info.param.name); });

}  // namespace
