// The plan of an MDF pass, before anything is written.
#include "capture/plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/test_devices.h"

namespace {

namespace fs = std::filesystem;
using tarvik::capture::testing::captured;

// One planned disk and the exact text plan_text must produce for it.
struct PlanCase {
  const char* name;
  const char* device;  // its product is NV2200FD-S: the MDF file NV2200FD.mdf
  const char* mdf;     // null: no MDF file
  const char* plan;
};

// Two current pages, 0x01 of 10 parameter bytes and 0x08 of 18, both with the PS bit set, plus an
// 8-byte descriptor of 4194304 blocks of 512 bytes, which print as 2048MB.
const char kDisk[] = R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
  "block_descriptor": {"blocks": 4194304, "block_length": 512},
  "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00"]})";

// The first case changes bytes 3 and 8 from 08 to 10. The capacity case's descriptor line asks for
// 0x00200000 blocks. The cannot-save case has no descriptor, so no capacity line is printed. The
// not-ready case's single fault refuses the first command. The peripheral-1 device yields empty
// text even though its MDF file exists.
const PlanCase kCases[] = {
    {"changes_with_field_names", kDisk, "81 0a c0 10 00 00 00 00 10 00 00 00\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  capacity 2048MB (4194304 blocks), unchanged\n"
     "  page 0x01 read-write error recovery\n"
     "    byte  3  08 -> 10  read retry count\n"
     "    byte  8  08 -> 10  write retry count\n"},
    {"a_field_that_cannot_change", kDisk, "88 12 00 11 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  capacity 2048MB (4194304 blocks), unchanged\n"
     "  page 0x08 caching: REFUSED: byte 3 bits 0x11 cannot change (demand read retention priority, write "
     "retention priority)\n"
     "    byte  2  04 -> 00  WCE\n"
     "    byte  3  00 -> 11  demand read retention priority, write retention priority  (cannot change: 0x11)\n"},
    {"capacity_and_unchanged_page", kDisk, "00:20:00:00:00:00:02:00\n81 0a c0 08 00 00 00 00 08 00 00 00\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  capacity 2048MB (4194304 blocks) -> 1024MB (2097152 blocks)\n"
     "  page 0x01 read-write error recovery: no change\n"},
    {"a_page_the_drive_lacks_and_a_wrong_length", kDisk,
     "9c 0a 10 04 00 00 00 00 00 00 00 01\n81 08 c0 08 00 00 00 00 08 00\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  capacity 2048MB (4194304 blocks), unchanged\n"
     "  page 0x1c informational exceptions control: REFUSED: the drive has no page 0x1c\n"
     "  page 0x01 read-write error recovery: REFUSED: page length 8 differs from the drive's 10\n"},
    {"a_drive_that_cannot_save",
     R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"}, "can_save": false,
         "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00"]})",
     "81 0a c0 08 00 00 00 00 08 00 00 00\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  page 0x01 read-write error recovery: REFUSED: the drive cannot save pages, and every MODE SELECT saves "
     "(MODE SENSE of saved values: ILLEGAL REQUEST, SAVING PARAMETERS NOT SUPPORTED (05/39/00))\n"},
    {"a_format_error", kDisk, "81 0a c0 08 00 00 00 00 08 00 00 00\nzz\n",
     "[0:0:0] NORVIK NV2200FD-S, NV2200FD.mdf\n"
     "  capacity 2048MB (4194304 blocks), unchanged\n"
     "  page 0x01 read-write error recovery: no change\n"
     "  MDF file: Error in reading Page Code & Page Length. Aborting MODE SELECT.\n"},
    {"no_mdf_file_and_not_ready",
     R"({"inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
         "faults": [{"command": "any", "count": 1, "sense": "70 00 02 00 00 00 00 0a 00 00 00 00 04 01"}]})",
     nullptr,
     "Disks without an MDF file:\n"
     "  [0:0:0] NORVIK NV2200FD-S: no NV2200FD.mdf\n"
     "  REFUSED: its first command: NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY (02/04/01); the MDF "
     "pass passes over a disk whose INQUIRY fails\n"},
    {"not_a_disk", R"({"inquiry": {"peripheral": 1, "vendor": "NORVIK", "product": "NV2200FD-S"}})",
     "81 0a c0 08 00 00 00 00 08 00 00 00\n", ""},
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// Each case gets a fresh directory; the MDF file is written only when mdf is non-null, and the
// temporary ofstream is closed at the end of its statement, before make_plan opens the file.
TEST_P(PlanTest, SaysWhatThePassWouldDo) {
  char pattern[] = "/tmp/tarvik-plan-unit-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  if (GetParam().mdf != nullptr) std::ofstream(dir / "NV2200FD.mdf") << GetParam().mdf;
  const auto plan = tarvik::capture::make_plan({captured(GetParam().device)}, dir.string());
  EXPECT_EQ(tarvik::capture::plan_text(plan), GetParam().plan);
  // EXPECT_EQ does not return on failure, so the directory is removed either way; only a failed
  // mkdtemp skips it.
  fs::remove_all(dir);
}

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, PlanTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only page 0x08's forbidden bits make a refusal, and the disk has no INQUIRY refusal, so the list
// holds exactly one entry. changes[1] is byte 3 because byte 2 comes first.
TEST(PlanJson, RefusalsAndChangesForScripts) {
  char pattern[] = "/tmp/tarvik-plan-unit-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "NV2200FD.mdf") << "88 12 00 11 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00\n";
  const auto json = tarvik::capture::plan_json(tarvik::capture::make_plan({captured(kDisk)}, dir.string()));
  // The plan is complete before the checks, so the directory can go first.
  fs::remove_all(dir);
  const auto& disk = json["disks"].at(0);
  EXPECT_EQ(disk["blocks"], 4194304);
  EXPECT_TRUE(disk["new_blocks"].is_null());
  ASSERT_EQ(disk["refusals"].size(), 1U);
  EXPECT_EQ(disk["refusals"][0]["command"], "MODE SELECT");
  EXPECT_EQ(disk["refusals"][0]["page"], "08");
  const auto& change = disk["pages"][0]["changes"][1];
  EXPECT_EQ(change["byte"], 3);
  EXPECT_EQ(change["current"], "00");
  EXPECT_EQ(change["new"], "11");
  EXPECT_EQ(change["forbidden"], "11");
  EXPECT_EQ(json["without_mdf"].size(), 0U);
}

}  // namespace
