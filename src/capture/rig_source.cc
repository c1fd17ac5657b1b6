/*
 * Builds a capture source from a simulated rig: the JSON file at path, or sim::kDefaultRig when
 * path is null, is parsed and turned into a rig that backs a simulated bus. The document itself,
 * with its device lists removed, becomes the frame. The addresses enumerate every channel and
 * target of every adapter, including ones with no device.
 */
#include <fstream>
#include <sstream>

#include "capture/sources.h"
#include "sim/rig.h"
#include "sim/sim_bus.h"

namespace tarvik::capture {
namespace {

// Every address of every adapter of the rig, adapter by adapter, channel by channel.
std::vector<Address> rig_addresses(const sim::Rig& rig) {
  // Ordered by adapter, then channel, then target.
  std::vector<Address> addresses;
  for (std::size_t a = 0; a < rig.adapters.size(); ++a) {
    for (int c = 0; c < rig.adapters[a].channels; ++c) {
      for (int t = 0; t < rig.adapters[a].targets; ++t) {
        addresses.push_back({static_cast<int>(a), static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(t)});
      }
    }
  }
  return addresses;
}

class RigSource : public Source {
 public:
  RigSource(nlohmann::ordered_json document, const sim::Rig& rig)
      : frame_(std::move(document)), bus_(rig), addresses_(rig_addresses(rig)) {
    // The frame keeps the driver and adapter fields only; the devices are left to the simulated
    // bus.
    for (auto& adapter : frame_["adapters"]) adapter.erase("devices");
  }
  drivers::ScsiBus& bus() override { return bus_; }
  const std::vector<Address>& addresses() const override { return addresses_; }
  const nlohmann::ordered_json& frame() const override { return frame_; }

 private:
  nlohmann::ordered_json frame_;
  sim::SimulatedBus bus_;
  std::vector<Address> addresses_;
};

}  // namespace

// error must be non-null: both failure paths write to it and return null.
std::unique_ptr<Source> rig_source(const char* path, std::string* error) {
  std::string text = sim::kDefaultRig;
  if (path != nullptr) {
    std::ifstream file(path);
    if (!file) {
      *error = std::string(path) + ": cannot be read";
      return nullptr;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
  }
  try {
    nlohmann::ordered_json document = sim::parse_rig_json(text);
    const sim::Rig rig = sim::rig_from_json(document);
    // Added after rig_from_json accepted the document, so the constructor's loop and the frame
    // always have an adapters array.
    if (!document.contains("adapters")) document["adapters"] = nlohmann::ordered_json::array();
    return std::make_unique<RigSource>(std::move(document), rig);
  } catch (const sim::RigError& e) {
    *error = std::string(path != nullptr ? path : "default rig") + ": " + e.what();
    return nullptr;
  }
}

}  // namespace tarvik::capture
