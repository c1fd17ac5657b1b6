/*
 * Reads the optional page_control_refused and ps_bits members of a device's JSON into
 * CapturedAnswers, checking every key and value and throwing RigError with a dotted path such as
 * where.ps_bits.1C on the first bad entry. A missing member leaves those answers as a
 * default-constructed CapturedAnswers holds them.
 */
#include "sim/captured_answers.h"

#include <algorithm>

#include "sim/rig.h"

namespace tarvik::sim {
namespace {

using json = nlohmann::ordered_json;

constexpr int kPageControls = 4;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw RigError(where + ": " + what);
}

// Sense bytes shorter than 64 are zero-padded and more than 64 are refused; a parse error from
// parse_hex_bytes is thrown again with this field's path in front.
std::array<std::uint8_t, 64> sense_field(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where, "must be a string of hexadecimal bytes");
  std::vector<std::uint8_t> bytes;
  try {
    bytes = parse_hex_bytes(value.get<std::string>());
  } catch (const RigError& e) {
    fail(where, e.what());
  }
  std::array<std::uint8_t, 64> sense{};
  if (bytes.size() > sense.size()) fail(where, "has more than 64 bytes");
  std::copy(bytes.begin(), bytes.end(), sense.begin());
  return sense;
}

}  // namespace

CapturedAnswers read_captured_answers(const json& device, const std::string& where) {
  CapturedAnswers answers;
  if (device.contains("page_control_refused")) {
    const json& refused = device.at("page_control_refused");
    const std::string refused_where = where + ".page_control_refused";
    if (!refused.is_object()) fail(refused_where, "must be an object of page control: sense bytes");
    for (const auto& item : refused.items()) {
      const std::string& key = item.key();
      // Keys must be a single digit 0 to 3, the two-bit page control; "4" or "01" are refused.
      if (key.size() != 1 || key[0] < '0' || key[0] >= '0' + kPageControls) {
        fail(refused_where, "\"" + key + "\" is not a page control (0 to 3)");
      }
      answers.refused_page_controls[key[0] - '0'] = sense_field(item.value(), refused_where + "." + key);
    }
  }
  if (device.contains("ps_bits")) {
    const json& bits = device.at("ps_bits");
    const std::string bits_where = where + ".ps_bits";
    if (!bits.is_object()) fail(bits_where, "must be an object of page code: true or false");
    for (const auto& item : bits.items()) {
      const std::string item_where = bits_where + "." + item.key();
      std::vector<std::uint8_t> code;
      // A key that does not parse is treated like one of the wrong length, so both give the same
      // page-code message; page codes are six bits, up to 0x3F.
      try {
        code = parse_hex_bytes(item.key());
      } catch (const RigError&) {
        code.clear();
      }
      if (code.size() != 1 || code[0] > 0x3F) fail(item_where, "is not a page code in hexadecimal");
      if (!item.value().is_boolean()) fail(item_where, "must be true or false");
      answers.ps_bits[code[0]] = item.value().get<bool>();
    }
  }
  return answers;
}

}  // namespace tarvik::sim
