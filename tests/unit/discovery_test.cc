/*
 * Runs adapter discovery against simulated hosts built from JSON rigs. It checks how many adapters
 * each scan finds, which generation ends up in DriverGeneration, and the counts that
 * select_adapter(0) loads. The cases show the limits applied: generation 4 uses at most two
 * channels and sixteen targets, generation 5 takes the reported counts, and both scans keep at
 * most eight adapters. The last test checks that the generation-4 scan steps past a foreign port
 * and keeps its handles without gaps.
 */
#include "controller/adapters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>

#include "controller/gen4.h"
#include "sim/host.h"
#include "sim/rig.h"

namespace {

// generation is the DriverGeneration expected after the scans, and channels and targets are the
// counts expected for adapter 0.
struct DiscoveryCase {
  const char* name;
  const char* rig;
  int gen4_found;
  int gen5_found;  // -1: the generation-5 scan is not run
  int generation;
  int channels;
  int targets;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryTest, FindsTheAdapters) {
  const DiscoveryCase& c = GetParam();
  // The host is built before the scans and stays alive until the checks are done.
  tarvik::sim::SimulatedHost host(tarvik::sim::parse_rig(c.rig));
  testing::internal::CaptureStdout();
  EXPECT_EQ(tarvik::scan_adapters_gen4(), c.gen4_found);
  if (c.gen5_found >= 0) {
    EXPECT_EQ(tarvik::scan_adapters_gen5(), c.gen5_found);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tarvik::DriverGeneration, c.generation);
  // With no adapter found there is nothing to select, so the counts are not checked.
  if (c.gen4_found + std::max(c.gen5_found, 0) == 0) return;
  tarvik::select_adapter(0);
  EXPECT_EQ(tarvik::ChannelCount, c.channels);
  EXPECT_EQ(tarvik::TargetCount, c.targets);
}

// Gen4ZeroChannels still counts its adapter. Gen5ThirdQueryFails keeps the two adapters found
// before the failing information query. Gen5CountQueryFails finds none, yet DriverGeneration is
// still expected to be 5.
INSTANTIATE_TEST_SUITE_P(
    Rigs, DiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"Gen4ThreeChannelsUsesTwo",
                      R"({"driver": 4, "adapters": [{"channels": 3, "targets": 16}]})", 1, -1, 4, 2, 16},
        DiscoveryCase{"Gen4TwentyTargetsUsesSixteen",
                      R"({"driver": 4, "adapters": [{"channels": 1, "targets": 20}]})", 1, -1, 4, 1, 16},
        DiscoveryCase{"Gen4SixteenTargetsUsesSixteen",
                      R"({"driver": 4, "adapters": [{"channels": 1, "targets": 16}]})", 1, -1, 4, 1, 16},
        DiscoveryCase{"Gen4ForeignPortIsSkipped",
                      R"({"driver": 4, "adapters": [{"kind": "other"}, {"channels": 1, "targets": 7},
                          {"channels": 2, "targets": 9}]})",
                      2, -1, 4, 1, 7},
        DiscoveryCase{"Gen4TenAdaptersGiveEight",
                      R"({"driver": 4, "adapters": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})", 8, -1, 4, 2, 16},
        DiscoveryCase{"Gen4ZeroChannels", R"({"driver": 4, "adapters": [{"channels": 0, "targets": 0}]})", 1,
                      -1, 4, 0, 0},
        DiscoveryCase{"Gen5ThreeChannelsUsesThree",
                      R"({"driver": 5, "adapters": [{"channels": 3, "targets": 255}]})", 0, 1, 5, 3, 255},
        DiscoveryCase{"Gen5TwentyTargetsUsesTwenty",
                      R"({"driver": 5, "adapters": [{"channels": 1, "targets": 20}]})", 0, 1, 5, 1, 20},
        DiscoveryCase{"Gen5TwelveReportedEightQueried",
                      R"({"driver": 5, "controller_count": 12, "adapters": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})",
                      0, 8, 5, 2, 16},
        DiscoveryCase{"Gen5ThirdQueryFails",
                      R"({"driver": 5, "adapters": [{"channels": 1}, {}, {"info_query": {"status": 3}}, {}]})", 0, 2,
                      5, 1, 16},
        DiscoveryCase{"Gen5CountQueryFails",
                      R"({"driver": 5, "controller_count_status": 1, "adapters": [{}]})", 0, 0, 5, 2, 16}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return std::string(info.param.name); });

// The foreign port at index 0 gets no handle, and the next two ports fill PortHandles[0] and [1]
// with no gap. Slot 2 stays null, and the only output is the banner line.
TEST(Discovery, Gen4ScanStopsAtTheFirstPortThatDoesNotOpenAndKeepsHandlesDense) {
  tarvik::sim::SimulatedHost host(tarvik::sim::parse_rig(
      R"({"driver": 4, "adapters": [{"kind": "other"}, {"channels": 1}, {"channels": 2}]})"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(tarvik::scan_adapters_gen4(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scanning for Quendal adapters via kr5200nt version 4.x\n");
  EXPECT_NE(tarvik::PortHandles[0], nullptr);
  EXPECT_NE(tarvik::PortHandles[1], nullptr);
  EXPECT_EQ(tarvik::PortHandles[2], nullptr);
  EXPECT_EQ(tarvik::AdapterTable.rows[0].channel_count, 1);
  EXPECT_EQ(tarvik::AdapterTable.rows[1].channel_count, 2);
}

}  // namespace
