// The rig fields of captured drives: values in effect, refused page controls, PS bits.
#include "sim/captured_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/drive.h"
#include "sim/rig.h"

namespace {

using tarvik::sim::RigError;

// Puts the extra fields into a one-drive generation-4 rig. The rig's only mode page is 0x01, with
// PS set (0x81) and 0x08 in byte 3. fields must be empty or begin with a comma.
std::string rig_with(const std::string& fields) {
  return R"({"driver": 4, "adapters": [{"devices": [{"inquiry": {"vendor": "V"},
    "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00"])" + fields + "}]}]}";
}

// Returns the RigError message, or an empty string if the rig parses, so a rig that should fail
// but parses shows up as a mismatch against an empty string.
std::string error_of(const std::string& fields) {
  try {
    tarvik::sim::parse_rig(rig_with(fields));
  } catch (const RigError& e) {
    return e.what();
  }
  return "";
}

struct FieldError {
  const char* fields;
  const char* message;
};

// Each expected message is this device path followed by the path and fault of the field.
const char kWhere[] = "rig.adapters[0].devices[0]";

// ps_bits keys are hex page codes, and "40" is refused like "zz" because page codes fit in six
// bits.
const FieldError kErrors[] = {
    {R"(, "page_control_refused": {"4": "70"})", ".page_control_refused: \"4\" is not a page control (0 to 3)"},
    {R"(, "page_control_refused": {"3": 5})", ".page_control_refused.3: must be a string of hexadecimal bytes"},
    {R"(, "page_control_refused": [])", ".page_control_refused: must be an object of page control: sense bytes"},
    {R"(, "ps_bits": {"zz": true})", ".ps_bits.zz: is not a page code in hexadecimal"},
    {R"(, "ps_bits": {"40": true})", ".ps_bits.40: is not a page code in hexadecimal"},
    {R"(, "ps_bits": {"0a": 1})", ".ps_bits.0a: must be true or false"},
    {R"(, "current": {"pages": []})", ".current: unknown field \"pages\""},
};

TEST(CapturedAnswers, AFaultyFieldIsNamed) {
  for (const FieldError& e : kErrors) {
    EXPECT_EQ(error_of(e.fields), std::string(kWhere) + e.message) << e.fields;
  }
  // Builds 65 sense bytes, one more than the 64 allowed.
  std::string long_sense = "00";
  for (int i = 0; i < 64; ++i) long_sense += " 00";
  EXPECT_EQ(error_of(R"(, "page_control_refused": {"0": ")" + long_sense + "\"}"),
            std::string(kWhere) + ".page_control_refused.0: has more than 64 bytes");
}

// MODE SENSE(6) of page 0x01 with the page control; the status, then the page code and byte 3.
std::vector<int> sense_page(const std::string& fields, int control) {
  // The rig is parsed again on every call, so each drive starts from the rig's values and not from
  // an earlier call.
  const auto device = tarvik::sim::parse_rig(rig_with(fields)).adapters[0].devices[0];
  tarvik::sim::SimDrive drive(device);
  // Byte 1 of 0x08 sets DBD, so the reply is the 4-byte header followed directly by the page.
  // data[4] is then the page code byte with PS, and data[7] is page byte 3.
  std::uint8_t cdb[6] = {0x1A, 0x08, static_cast<std::uint8_t>(control << 6 | 0x01), 0, 0xFF, 0};
  std::uint8_t data[255] = {};
  const auto result = drive.execute(cdb, sizeof cdb, tarvik::drivers::BusDirection::kIn, data, sizeof data);
  // On a refusal, returns the sense key (byte 2) and the ASC (byte 12) instead of page bytes.
  if (result.status != 0) return {result.status, result.sense[2], result.sense[12]};
  return {result.status, data[4], data[7]};
}

TEST(CapturedAnswers, TheDriveAnswersWithThem) {
  EXPECT_EQ(sense_page("", 0), (std::vector<int>{0, 0x81, 0x08}));
  EXPECT_EQ(sense_page(R"(, "current": {"mode_pages": ["01 0a c0 10 00 00 00 00 08 00 00 00"]})", 0),
            (std::vector<int>{0, 0x81, 0x10}));
  // The saved and default values stay.
  EXPECT_EQ(sense_page(R"(, "current": {"mode_pages": ["01 0a c0 10 00 00 00 00 08 00 00 00"]})", 3),
            (std::vector<int>{0, 0x81, 0x08}));
  // ps_bits overrides the PS bit in the answer: false clears it, leaving 0x01.
  EXPECT_EQ(sense_page(R"(, "ps_bits": {"01": false})", 0), (std::vector<int>{0, 0x01, 0x08}));
  // With can_save false, ps_bits true still reports PS as set.
  EXPECT_EQ(sense_page(R"(, "can_save": false, "ps_bits": {"01": true})", 0), (std::vector<int>{0, 0x81, 0x08}));
  // A refused page control ends in check condition with the given sense data: key 5, ASC 0x24.
  EXPECT_EQ(sense_page(R"(, "page_control_refused": {"2": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00"})", 2),
            (std::vector<int>{2, 0x05, 0x24}));
  // Only the listed page control is refused. Page control 1 still answers, and byte 3 reads 0xFF.
  EXPECT_EQ(sense_page(R"(, "page_control_refused": {"2": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00"})", 1),
            (std::vector<int>{0, 0x81, 0xFF}));
}

}  // namespace
