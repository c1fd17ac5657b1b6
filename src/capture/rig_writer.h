// Writing captured devices as a rig (docs/rig-format.md) that tarvik-sim runs the utility on.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture.h"

namespace tarvik::capture {

// The rig of the captured devices: `frame` gives the driver and the adapters with their fields
// (any devices it lists are replaced); each device goes into the adapter of its address. What a
// device answered that no rig field holds is said in `notes`, one line each.
nlohmann::ordered_json captured_rig(const nlohmann::ordered_json& frame, const std::vector<CapturedDevice>& devices,
                                    std::vector<std::string>* notes);

// One device of a rig.
nlohmann::ordered_json device_json(const CapturedDevice& device, std::vector<std::string>* notes);

}  // namespace tarvik::capture
