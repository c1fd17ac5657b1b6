#include "capture/rig_writer.h"

#include <cstdio>

#include "common/bytes.h"
#include "sim/drive.h"
#include "sim/rig.h"

namespace tarvik::capture {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr std::uint8_t kPsBit = 0x80;
constexpr std::uint8_t kVendorPage = 0xC0;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint16_t kCdbPageCodeByte = 2;
constexpr std::size_t kShortDescriptor = 8;
constexpr std::size_t kDescriptorReserved = 4;
constexpr std::size_t kDescriptorBlockLength = 5;  // three bytes

std::string hex(const Bytes& bytes) { return sim::hex_bytes(bytes.data(), bytes.size()); }
std::string hex(const Sense& sense) { return sim::hex_bytes(sense.data(), sense_length(sense)); }

std::string code_key(std::uint8_t code) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", code);
  return text;
}

std::string where(const CapturedDevice& device) {
  return "[" + std::to_string(device.address.channel) + ":" + std::to_string(device.address.target) + "] ";
}

Bytes without_ps(Bytes page) {
  page[0] &= kPageCodeMask;
  return page;
}

bool same_pages(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (without_ps(a[i]) != without_ps(b[i])) return false;
  }
  return true;
}

// The descriptor as the rig holds it: eight bytes, the number of blocks in bytes 0 to 3 and the
// block length in bytes 5 to 7; null for none.
json descriptor_json(const CapturedDevice& device, const Bytes& descriptor, std::vector<std::string>* notes) {
  if (descriptor.empty()) return nullptr;
  if (descriptor.size() != kShortDescriptor || descriptor[kDescriptorReserved] != 0) {
    notes->push_back(where(device) + "block descriptor " + hex(descriptor) +
                     " is not an 8-byte descriptor with its reserved byte 0: not captured");
    return nullptr;
  }
  const std::uint32_t length = static_cast<std::uint32_t>(descriptor[kDescriptorBlockLength]) << 16 |
                               get_be16(descriptor.data() + kDescriptorBlockLength + 1);
  json d;
  d["blocks"] = get_be32(descriptor.data());
  d["block_length"] = length;
  return d;
}

json pages_json(const std::vector<Bytes>& pages) {
  json list = json::array();
  for (const Bytes& page : pages) list.push_back(hex(page));
  return list;
}

json values_json(const CapturedDevice& device, const ModeData& data, bool with_descriptor,
                 std::vector<std::string>* notes) {
  json values;
  values["mode_pages"] = pages_json(data.pages);
  if (with_descriptor) values["block_descriptor"] = descriptor_json(device, data.block_descriptor, notes);
  return values;
}

// Consecutive equal refusals become one fault with their count.
json first_command_faults(const CapturedDevice& device) {
  json faults = json::array();
  std::size_t i = 0;
  while (i < device.first_refusals.size()) {
    std::size_t n = 1;
    while (i + n < device.first_refusals.size() && device.first_refusals[i + n] == device.first_refusals[i]) ++n;
    json fault;
    fault["command"] = "any";
    fault["count"] = n;
    fault["sense"] = hex(device.first_refusals[i]);
    faults.push_back(fault);
    i += n;
  }
  return faults;
}

}  // namespace

json device_json(const CapturedDevice& device, std::vector<std::string>* notes) {
  json d;
  d["channel"] = device.address.channel;
  d["target"] = device.address.target;
  d["inquiry"] = hex(device.inquiry);
  if (!device.vpd_pages.empty() || !device.refused_vpd_pages.empty()) {
    json pages = json::object();
    for (const auto& [code, page] : device.vpd_pages) pages[code_key(code)] = hex(page);
    // A refused page is still listed in page 0x00: an empty page, the refusal a fault.
    for (const auto& refused : device.refused_vpd_pages) pages[code_key(refused.first)] = "";
    d["vpd_pages"] = pages;
  }
  const std::optional<ModeData>& current = device.mode[kCurrent];
  const std::optional<ModeData>& changeable = device.mode[kChangeable];
  const std::optional<ModeData>& defaults = device.mode[kDefault];
  const std::optional<ModeData>& saved = device.mode[kSaved];
  // The rig's pages are the default values; a drive that refuses them is given its current ones.
  const std::optional<ModeData>& base = defaults ? defaults : current ? current : saved;
  if (base) {
    const ModeData& header = current ? *current : *base;
    if (header.medium_type != 0) d["medium_type"] = header.medium_type;
    if (header.device_specific != 0) d["device_specific"] = header.device_specific;
    const json descriptor = descriptor_json(device, base->block_descriptor, notes);
    if (!descriptor.is_null()) d["block_descriptor"] = descriptor;
    d["mode_pages"] = pages_json(base->pages);
  }
  if (changeable && base) {
    // A mask belongs to a page of the same code and length.
    std::vector<Bytes> masks;
    for (const Bytes& mask : changeable->pages) {
      for (const Bytes& page : base->pages) {
        if ((page[0] & kPageCodeMask) == (mask[0] & kPageCodeMask) && page.size() == mask.size()) {
          masks.push_back(without_ps(mask));
        }
      }
    }
    d["changeable_pages"] = pages_json(masks);
  }
  if (!device.can_save()) d["can_save"] = false;
  const bool descriptors = base && !base->block_descriptor.empty();
  if (saved && base && (!same_pages(saved->pages, base->pages) || saved->block_descriptor != base->block_descriptor)) {
    d["saved"] = values_json(device, *saved, descriptors, notes);
  }
  // The drive starts with its saved values (its defaults when it cannot save): the values in
  // effect are written only where they differ.
  const std::optional<ModeData>& power_on = saved ? saved : base;
  if (current && power_on &&
      (!same_pages(current->pages, power_on->pages) || current->block_descriptor != power_on->block_descriptor)) {
    d["current"] = values_json(device, *current, descriptors, notes);
  }
  if (!device.refused_page_controls.empty()) {
    json refused = json::object();
    for (const auto& [control, sense] : device.refused_page_controls) refused[std::to_string(control)] = hex(sense);
    d["page_control_refused"] = refused;
  }
  if (current) {
    json bits = json::object();
    for (const Bytes& page : current->pages) {
      const bool ps = (page[0] & kPsBit) != 0;
      if (ps != device.can_save()) bits[code_key(page[0] & kPageCodeMask)] = ps;
    }
    if (!bits.empty()) d["ps_bits"] = bits;
  }
  json faults = first_command_faults(device);
  for (const auto& [code, sense] : device.refused_vpd_pages) {
    if (code == kVendorPage) {
      json fault;
      fault["command"] = "vpd_c0";
      fault["sense"] = hex(sense);
      faults.push_back(fault);
    } else {
      notes->push_back(where(device) + "vital product data page " + code_key(code) +
                       " is listed but refused (" + sense_text(sense) + "): not captured");
    }
  }
  // A simulated drive refuses a page it does not list on its own, with the field pointer on the
  // page code; a drive that refused page 0xC0 otherwise has its refusal as a fault.
  const sim::DriveResult own_refusal = sim::illegal_request(kAscInvalidFieldInCdb, {true, kCdbPageCodeByte, -1});
  if (device.unlisted_vendor_page_refusal && *device.unlisted_vendor_page_refusal != own_refusal.sense) {
    json fault;
    fault["command"] = "vpd_c0";
    fault["sense"] = hex(*device.unlisted_vendor_page_refusal);
    faults.push_back(fault);
  }
  if (!faults.empty()) d["faults"] = faults;
  return d;
}

json captured_rig(const json& frame, const std::vector<CapturedDevice>& devices, std::vector<std::string>* notes) {
  json rig = frame;
  json& adapters = rig["adapters"];
  for (json& adapter : adapters) adapter["devices"] = json::array();
  for (const CapturedDevice& device : devices) {
    adapters.at(static_cast<std::size_t>(device.address.adapter))["devices"].push_back(device_json(device, notes));
  }
  return rig;
}

}  // namespace tarvik::capture
