// Where a capture reads from: a bus, the addresses to visit on it, and the frame of the rig that
// the captured devices go into (the driver and the adapters).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture.h"

namespace tarvik::capture {

class Source {
 public:
  virtual ~Source() = default;
  virtual drivers::ScsiBus& bus() = 0;
  virtual const std::vector<Address>& addresses() const = 0;
  virtual const nlohmann::ordered_json& frame() const = 0;
};

// The drives of a rig file, or of the embedded default rig when `path` is null; null with the
// reason when the rig cannot be read.
std::unique_ptr<Source> rig_source(const char* path, std::string* error);

// The drives of this host; null with the reason where there are none to reach.
std::unique_ptr<Source> host_source(std::string* error);

}  // namespace tarvik::capture
