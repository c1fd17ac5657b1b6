// What a captured drive answered that a simulated disk would not make up by itself: page controls
// the drive refused and PS bits that differ from the drive's ability to save (the rig fields
// "page_control_refused" and "ps_bits", docs/rig-format.md).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvik::sim {

struct CapturedAnswers {
  // MODE SENSE page controls (0 to 3) that the drive refuses, with the sense data it gives.
  std::map<int, std::array<std::uint8_t, 64>> refused_page_controls;
  // PS bits by page code, where they differ from whether the drive can save.
  std::map<std::uint8_t, bool> ps_bits;
};

// Reads the two fields of a device object; a RigError names a fault.
CapturedAnswers read_captured_answers(const nlohmann::ordered_json& device, const std::string& where);

}  // namespace tarvik::sim
