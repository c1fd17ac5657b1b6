#include "sim/rig.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/drive.h"

namespace {

using tarvik::sim::parse_rig;
using tarvik::sim::RigError;

std::string error_of(const std::string& text) {
  try {
    parse_rig(text);
  } catch (const RigError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Rig, TheDefaultRigParses) {
  const tarvik::sim::Rig rig = parse_rig(tarvik::sim::kDefaultRig);
  EXPECT_EQ(rig.driver, 4);
  ASSERT_EQ(rig.adapters.size(), 1U);
  EXPECT_GE(rig.adapters[0].devices.size(), 5U);
}

struct RigErrorCase {
  const char* rig;
  const char* message;
};

class RigErrorTest : public ::testing::TestWithParam<RigErrorCase> {};

TEST_P(RigErrorTest, NamesTheFault) { EXPECT_EQ(error_of(GetParam().rig), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Faults, RigErrorTest,
    ::testing::Values(
        RigErrorCase{"{\n\"driver\": 4,\n]", "line 3: not valid JSON ("
                                             "[json.exception.parse_error.101] parse error at line 3, column 1: "
                                             "syntax error while parsing object key - unexpected ']'; expected string literal)"},
        RigErrorCase{R"({"adapters": []})", R"(rig: needs "driver" (4, 5 or "none"))"},
        RigErrorCase{R"({"driver": 6})", R"(rig.driver: must be 4, 5 or "none")"},
        RigErrorCase{R"({"driver": 4, "adaptors": []})", R"(rig: unknown field "adaptors")"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"channels": 300}]})", "rig.adapters[0].channels: must be from 0 to 255"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"target": 1}]}]})",
                     R"(rig.adapters[0].devices[0]: needs "inquiry")"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {"vendor": "TOOLONGVENDOR"}}]}]})",
                     "rig.adapters[0].devices[0].inquiry.vendor: has more than 8 characters"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": "00 zz"}]}]})",
                     R"(rig.adapters[0].devices[0].inquiry: "00 zz" is not a list of hexadecimal bytes)"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}, "mode_pages": ["81 0a 00"]}]}]})",
                     "rig.adapters[0].devices[0].mode_pages[0]: must hold the page code, the page length L and L bytes"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}}, {"inquiry": {}}]}]})",
                     "rig.adapters[0].devices[1]: a second device at channel 0, target 0"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}, "faults": [{"command": "read"}]}]}]})",
                     R"(rig.adapters[0].devices[0].faults[0].command: must be one of "inquiry", "vpd_c0", "mode_sense", "mode_select", "any")"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}, "faults": [{"command": "inquiry", "status": 3, "driver_status": 4}]}]}]})",
                     R"(rig.adapters[0].devices[0].faults[0]: needs exactly one of "sense", "status", "driver_status", "ioctl_fails")"},
        RigErrorCase{R"({"driver": 5, "adapters": [{"kind": "other"}]})", R"(rig.adapters[0].kind: must be "KR5200")"},
        RigErrorCase{R"({"driver": 4, "controller_count": 3})",
                     "rig: controller_count and controller_count_status belong to driver 5"}));

// A drive of the rig: INQUIRY, MODE SENSE and MODE SELECT as the utility sends them.
class DriveTest : public ::testing::Test {
 protected:
  tarvik::sim::SimDrive drive_{parse_rig(R"({"driver": 4, "adapters": [{"devices": [{
      "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
      "vpd_c0": "00 c0 00 02 41 42",
      "block_descriptor": {"blocks": 4194304, "block_length": 512},
      "mode_pages": ["80 02 00 00", "8a 0a 02 00 00 00 00 00 00 00 00 00", "81 02 c0 08"]}]}]})")
                                   .adapters[0]
                                   .devices[0]};

  tarvik::sim::DriveResult run(std::vector<std::uint8_t> cdb, tarvik::drivers::BusDirection direction,
                               std::vector<std::uint8_t>& data) {
    return drive_.execute(cdb.data(), cdb.size(), direction, data.data(), data.size());
  }
};

TEST_F(DriveTest, ModeSenseOfAllPagesInPageCodeOrderWithPageZeroLast) {
  std::vector<std::uint8_t> data(240, 0xEE);
  ASSERT_EQ(run({0x1A, 0, 0x3F, 0, 240, 0}, tarvik::drivers::BusDirection::kIn, data).status, 0);
  const std::vector<std::uint8_t> want = {31, 0, 0, 8, 0x00, 0x40, 0x00, 0x00, 0, 0, 0x02, 0x00,
                                          0x81, 0x02, 0xc0, 0x08, 0x8a, 0x0a, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0x80, 0x02, 0x00, 0x00, 0xEE};
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 33), want);
}

TEST_F(DriveTest, TheAllocationLengthCutsTheDataButNotTheModeDataLength) {
  std::vector<std::uint8_t> data(240, 0xEE);
  ASSERT_EQ(run({0x1A, 0, 0x3F, 0, 4, 0}, tarvik::drivers::BusDirection::kIn, data).status, 0);
  EXPECT_EQ(data[0], 31);
  EXPECT_EQ(data[4], 0xEE);
}

TEST_F(DriveTest, RefusalsCarryTheirSense) {
  std::vector<std::uint8_t> data(240);
  auto sense_of = [&](std::vector<std::uint8_t> cdb, tarvik::drivers::BusDirection direction) {
    const auto r = run(std::move(cdb), direction, data);
    EXPECT_EQ(r.status, 2);
    return std::vector<std::uint8_t>{r.sense[2], r.sense[12], r.sense[13], r.sense[15], r.sense[16], r.sense[17]};
  };
  using D = tarvik::drivers::BusDirection;
  EXPECT_EQ(sense_of({0x1A, 0, 0x1C, 0, 240, 0}, D::kIn), (std::vector<std::uint8_t>{5, 0x24, 0, 0xC0, 0, 2}));
  EXPECT_EQ(sense_of({0x12, 1, 0x83, 0, 36, 0}, D::kIn), (std::vector<std::uint8_t>{5, 0x24, 0, 0xC0, 0, 2}));
  EXPECT_EQ(sense_of({0x28, 0, 0, 0, 0, 0}, D::kIn), (std::vector<std::uint8_t>{5, 0x20, 0, 0xC0, 0, 0}));
  data = {0, 0, 0, 0, 0x1C, 0x0A, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(sense_of({0x15, 0x11, 0, 0, 16, 0}, D::kOut), (std::vector<std::uint8_t>{5, 0x26, 0, 0x8D, 0, 4}));
}

TEST_F(DriveTest, ModeSelectMakesThePagesCurrentAndARefusedListChangesNothing) {
  using D = tarvik::drivers::BusDirection;
  std::vector<std::uint8_t> list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 2, 0, 0x01, 0x02, 0xAA, 0xBB, 0x1C, 0x00};
  EXPECT_EQ(run({0x15, 0x11, 0, 0, 18, 0}, D::kOut, list).status, 2);  // page 0x1C is not there
  list.resize(16);
  list[4] = 0x00;
  list[5] = 0x10;  // a new number of blocks
  EXPECT_EQ(run({0x15, 0x11, 0, 0, 16, 0}, D::kOut, list).status, 0);
  std::vector<std::uint8_t> data(240);
  run({0x1A, 0, 0x01, 0, 240, 0}, D::kIn, data);
  EXPECT_EQ((std::vector<std::uint8_t>(data.begin(), data.begin() + 16)),
            (std::vector<std::uint8_t>{15, 0, 0, 8, 0x00, 0x10, 0, 0, 0, 0, 2, 0, 0x81, 0x02, 0xAA, 0xBB}));
}

TEST_F(DriveTest, VitalProductDataPages) {
  using D = tarvik::drivers::BusDirection;
  std::vector<std::uint8_t> data(36, 0xEE);
  ASSERT_EQ(run({0x12, 1, 0xC0, 0, 36, 0}, D::kIn, data).status, 0);
  EXPECT_EQ((std::vector<std::uint8_t>(data.begin(), data.begin() + 7)),
            (std::vector<std::uint8_t>{0x00, 0xC0, 0x00, 0x02, 0x41, 0x42, 0xEE}));
  ASSERT_EQ(run({0x12, 1, 0x00, 0, 36, 0}, D::kIn, data).status, 0);
  EXPECT_EQ((std::vector<std::uint8_t>(data.begin(), data.begin() + 6)),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x02, 0x00, 0xC0}));
}

}  // namespace
