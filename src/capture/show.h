// --show: the captured devices' mode pages field by field, with the four kinds of values of each
// field, as text for people or as JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture.h"

namespace tarvik::capture {

std::string show_text(const std::vector<CapturedDevice>& devices);
nlohmann::ordered_json show_json(const std::vector<CapturedDevice>& devices);

}  // namespace tarvik::capture
