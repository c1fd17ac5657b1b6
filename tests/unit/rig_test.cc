/*
 * Tests parse_rig, which turns rig text in JSON into a Rig and throws RigError on any fault. The
 * error message names the place of the fault as a path from "rig" through field names and list
 * indexes, then ": " and the rule that was broken. The default rig must parse, and a table of
 * malformed rigs checks each message word for word. One rig using driver 5 fields checks that
 * answers given as byte strings, and status numbers up to 32 bits, come through.
 */
#include "sim/rig.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>


namespace {

using tarvik::sim::parse_rig;
using tarvik::sim::RigError;

// Only RigError is caught; any other exception escapes and fails the test. A rig that parses
// yields "(no error)", which then shows up as a mismatch in the expectation.
std::string error_of(const std::string& text) {
  try {
    parse_rig(text);
  } catch (const RigError& e) {
    return e.what();
  }
  return "(no error)";
}

// The built-in default uses driver 4 and one adapter with at least five devices.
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

// The place the message names, before its first ": ".
void PrintTo(const RigErrorCase& c, std::ostream* os) {
  // Each case is named by the place its message names: "rig.driver: must be..." prints
  // "rig.driver". A message with no ": ", like the number overflow case, prints whole, because
  // find returns npos and substr(0, npos) takes everything.
  const std::string message = c.message;
  *os << message.substr(0, message.find(": "));
}

class RigErrorTest : public ::testing::TestWithParam<RigErrorCase> {};

// The full message is compared, so rewording any rule's message means updating this table.
TEST_P(RigErrorTest, NamesTheFault) { EXPECT_EQ(error_of(GetParam().rig), GetParam().message); }

// JSON errors carry the JSON library's own text in parentheses, with a line number in front only
// when the parse error gives one. A channel count of 2^64 - 1 gets the same range message as 300,
// so a huge value is refused, not wrapped. The values 65536 and 4294967296 are each one past the
// top of their range.
INSTANTIATE_TEST_SUITE_P(
    Faults, RigErrorTest,
    ::testing::Values(
        RigErrorCase{"{\n\"driver\": 4,\n]", "line 3: not valid JSON ("
                                             "[json.exception.parse_error.101] parse error at line 3, column 1: "
                                             "syntax error while parsing object key - unexpected ']'; expected string literal)"},
        RigErrorCase{R"({"driver": 1E400})",
                     "not valid JSON ([json.exception.out_of_range.406] number overflow parsing '1E400')"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"channels": 18446744073709551615}]})",
                     "rig.adapters[0].channels: must be from 0 to 255"},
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
                     "rig: controller_count and controller_count_status belong to driver 5"},
        RigErrorCase{R"({"driver": 4, "startup_queries": ["answers", "answers"]})",
                     "rig: startup_queries and controller_count_query belong to driver 5"},
        RigErrorCase{R"({"driver": 5, "startup_queries": ["answers"]})",
                     "rig.startup_queries: must be a list of two queries"},
        RigErrorCase{R"({"driver": 5, "startup_queries": ["answers", "fails"]})",
                     R"(rig.startup_queries[1]: must be "answers", "ioctl_fails" or {"status": N})"},
        RigErrorCase{R"({"driver": 5, "controller_count_query": {"status": 1}})",
                     R"(rig.controller_count_query: must be "answers" or "ioctl_fails")"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"info_query": {"status": 65536}}]})",
                     "rig.adapters[0].info_query.status: must be from 1 to 65535"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}, "faults": [{"command": "inquiry", "request_status": 3}]}]}]})",
                     "rig.adapters[0].devices[0]: request_status belongs to driver 5"},
        RigErrorCase{R"({"driver": 5, "adapters": [{"devices": [{"inquiry": {}, "faults": [{"command": "inquiry", "request_status": 3, "status": 2}]}]}]})",
                     R"(rig.adapters[0].devices[0].faults[0]: "request_status" stands alone or beside "sense")"},
        RigErrorCase{R"({"driver": 5, "adapters": [{"devices": [{"inquiry": {}, "faults": [{"command": "inquiry", "request_status": 4294967296}]}]}]})",
                     "rig.adapters[0].devices[0].faults[0].request_status: must be from 1 to 4294967295"},
        RigErrorCase{R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {}, "block_descriptor": {"blocks": 1}, "block_descriptor_bytes": ""}]}]})",
                     "rig.adapters[0].devices[0].block_descriptor_bytes: stands in place of block_descriptor, max_blocks, "
                     "block_lengths and a saved block_descriptor"}));

TEST(Rig, AnswersGivenAsBytesAndGeneration5Failures) {
  // Under driver 5, info_query takes status 3221225472 (0xC0000000), which the driver 4 case above
  // refuses as past 65535. The range therefore depends on the driver.
  const tarvik::sim::Rig rig = parse_rig(R"({"driver": 5, "startup_queries": ["ioctl_fails", {"status": 4294967295}],
      "controller_count_query": "ioctl_fails",
      "adapters": [{"info_query": {"status": 3221225472}, "devices": [
        {"inquiry": {}, "block_descriptor_bytes": "", "mode_sense_answer": "03 00 00 00",
         "faults": [{"command": "mode_select", "request_status": 65538, "sense": "70 00 05"}]}]}]})");
  EXPECT_TRUE(rig.startup_queries[0].ioctl_fails);
  EXPECT_EQ(rig.startup_queries[1].status, 0xFFFFFFFFU);
  EXPECT_TRUE(rig.controller_count_ioctl_fails);
  EXPECT_EQ(rig.adapters[0].info_status, 0xC0000000U);
  const tarvik::sim::DeviceSpec& device = rig.adapters[0].devices[0];
  // An empty string gives a present but empty value, which is kept apart from the field being
  // absent.
  ASSERT_TRUE(device.block_descriptor_bytes.has_value());
  EXPECT_TRUE(device.block_descriptor_bytes->empty());
  EXPECT_EQ(*device.mode_sense_answer, (std::vector<std::uint8_t>{3, 0, 0, 0}));
  // The request_status 65538 is read as 0x10002 and kept beside the sense bytes, which is the one
  // pairing that request_status allows.
  EXPECT_EQ(device.faults[0].kind, tarvik::sim::FaultSpec::Kind::kRequestStatus);
  EXPECT_EQ(device.faults[0].request_status, 0x10002U);
  EXPECT_EQ(device.faults[0].sense[2], 0x05);
}

}  // namespace
