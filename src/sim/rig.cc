/*
 * Turns rig text into a Rig. parse_rig_json parses the JSON. rig_from_json reads the driver first,
 * since adapters, devices and faults are checked against it, then walks down through read_adapter
 * and read_device to the readers for inquiry data, mode pages, block descriptors, faults and raw
 * byte answers. Every object is checked for unknown keys, every number for range and every list
 * for form, and the first fault throws a RigError whose text starts with a dotted path such as
 * rig.adapters[0].devices[2].inquiry. read_gen5_failures runs last because it needs the driver and
 * every device's faults.
 */
#include "sim/rig.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "common/bytes.h"

namespace tarvik::sim {
namespace {

using json = nlohmann::ordered_json;

// The INQUIRY data of every device is 96 bytes, and sense data is capped at 64.
constexpr std::size_t kInquirySize = 96;
constexpr std::size_t kSenseSize = 64;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  // Every message reads where, a colon, then what.
  throw RigError(where + ": " + what);
}

void check_keys(const json& object, const std::string& where,
                std::initializer_list<const char*> allowed) {
  // A non-object is refused here, so each caller's later contains and at calls see an object.
  if (!object.is_object()) fail(where, "must be an object");
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) fail(where, "unknown field \"" + item.key() + "\"");
  }
}

long long integer(const json& object, const char* key, long long fallback, long long low,
                  long long high, const std::string& where) {
  // An absent key returns the fallback unchecked, so a fallback may lie outside low to high:
  // read_fault's count falls back to -1 though its range starts at 1.
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  // A number written with a fraction, such as 2.0, parses as a float and is refused.
  if (!value.is_number_integer()) fail(where + "." + key, "must be a whole number");
  const auto number = value.get<long long>();
  if (number < low || number > high) {
    fail(where + "." + key, "must be from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return number;
}

std::vector<std::uint8_t> hex_field(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where, "must be a string of hexadecimal bytes");
  try {
    return parse_hex_bytes(value.get<std::string>());
  } catch (const RigError& e) {
    fail(where, e.what());
  }
}

// A text field of fixed width, padded with blanks; longer text is an error.
void put_text(std::vector<std::uint8_t>& data, std::size_t offset, std::size_t width,
              const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) return;
  const json& value = object.at(key);
  if (!value.is_string()) fail(where + "." + key, "must be a string");
  const auto text = value.get<std::string>();
  if (text.size() > width) fail(where + "." + key, "has more than " + std::to_string(width) + " characters");
  // Blank-fills the whole width first, so short text is padded: "vendor": "ABC" gives ABC and five
  // blanks at bytes 8 to 15. An absent key leaves the bytes zero.
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(offset),
            data.begin() + static_cast<std::ptrdiff_t>(offset + width), ' ');
  std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<std::uint8_t> read_inquiry(const json& value, const std::string& where) {
  std::vector<std::uint8_t> data(kInquirySize, 0);
  // A hex string is taken as the raw INQUIRY data: a shorter one is zero-filled to 96 bytes, and
  // no header byte is set.
  if (value.is_string()) {
    const auto bytes = hex_field(value, where);
    if (bytes.size() > kInquirySize) fail(where, "has more than 96 bytes");
    std::copy(bytes.begin(), bytes.end(), data.begin());
    return data;
  }
  check_keys(value, where, {"peripheral", "vendor", "product", "revision", "vendor_specific"});
  data[0] = static_cast<std::uint8_t>(integer(value, "peripheral", 0, 0, 255, where));
  data[2] = 0x05;  // SPC-3
  data[3] = 0x02;  // response data format 2
  // The additional length counts the bytes after byte 4: 96 - 5 = 91.
  data[4] = static_cast<std::uint8_t>(kInquirySize - 5);
  put_text(data, 8, 8, value, "vendor", where);
  put_text(data, 16, 16, value, "product", where);
  put_text(data, 32, 4, value, "revision", where);
  put_text(data, 36, 8, value, "vendor_specific", where);
  return data;
}

ScsiCommandKind command_kind(const json& value, const std::string& where) {
  static const std::pair<const char*, ScsiCommandKind> kNames[] = {
      {"inquiry", ScsiCommandKind::kInquiry},
      {"vpd_c0", ScsiCommandKind::kVpdC0},
      {"mode_sense", ScsiCommandKind::kModeSense},
      {"mode_select", ScsiCommandKind::kModeSelect},
      {"any", ScsiCommandKind::kAny},
  };
  // A non-string or an unknown name falls through to the one error.
  if (value.is_string()) {
    for (const auto& [name, kind] : kNames) {
      if (value.get<std::string>() == name) return kind;
    }
  }
  fail(where, R"(must be one of "inquiry", "vpd_c0", "mode_sense", "mode_select", "any")");
}

// A generation-5 request status of 32 bits, with the sense data the record may carry beside it.
FaultSpec read_request_status_fault(const json& value, const std::string& where, FaultSpec fault) {
  // request_status excludes the other status kinds; sense may sit beside it and is copied into the
  // front of fault.sense.
  for (const char* other : {"status", "driver_status", "ioctl_fails"}) {
    if (value.contains(other)) fail(where, "\"request_status\" stands alone or beside \"sense\"");
  }
  fault.kind = FaultSpec::Kind::kRequestStatus;
  // The key is known to be present, so the fallback is never used; 0 is refused by the range.
  fault.request_status =
      static_cast<std::uint32_t>(integer(value, "request_status", 1, 1, 0xFFFFFFFFLL, where));
  if (value.contains("sense")) {
    const auto bytes = hex_field(value.at("sense"), where + ".sense");
    if (bytes.size() > kSenseSize) fail(where + ".sense", "has more than 64 bytes");
    std::copy(bytes.begin(), bytes.end(), fault.sense.begin());
  }
  return fault;
}

FaultSpec read_fault(const json& value, const std::string& where) {
  check_keys(value, where,
             {"command", "sense", "status", "driver_status", "ioctl_fails", "request_status", "skip", "count"});
  FaultSpec fault;
  if (!value.contains("command")) fail(where, "needs \"command\"");
  fault.command = command_kind(value.at("command"), where + ".command");
  // skip defaults to 0 and count to -1 when absent; a given count must be at least 1.
  fault.skip = static_cast<int>(integer(value, "skip", 0, 0, 1000000, where));
  fault.count = static_cast<int>(integer(value, "count", -1, 1, 1000000, where));
  if (value.contains("request_status")) return read_request_status_fault(value, where, fault);
  const bool has_sense = value.contains("sense");
  // Counts the kinds given; exactly one is needed, or sense with status. Example: sense with
  // driver_status makes 2 kinds without that pair and is refused.
  const int kinds = static_cast<int>(has_sense) + static_cast<int>(value.contains("status")) +
                    static_cast<int>(value.contains("driver_status")) +
                    static_cast<int>(value.contains("ioctl_fails"));
  // "status": 2 beside "sense" says the same check condition twice.
  const bool sense_and_status = has_sense && value.contains("status");
  if (kinds != 1 && !(kinds == 2 && sense_and_status)) {
    fail(where, "needs exactly one of \"sense\", \"status\", \"driver_status\", \"ioctl_fails\"");
  }
  if (value.contains("status")) {
    // status runs from 1, so 0 is refused; 2 alone makes a check condition with no sense bytes
    // given, and any other value a plain status.
    fault.status = static_cast<std::uint16_t>(integer(value, "status", 0, 1, 0xFFFF, where));
    if (sense_and_status && fault.status != 2) fail(where + ".status", "must be 2 beside \"sense\"");
    fault.kind = fault.status == 2 ? FaultSpec::Kind::kCheckCondition : FaultSpec::Kind::kStatus;
  }
  // Runs after the status block, so sense beside status 2 ends as the same check condition.
  if (has_sense) {
    fault.kind = FaultSpec::Kind::kCheckCondition;
    fault.status = 2;
    const auto bytes = hex_field(value.at("sense"), where + ".sense");
    if (bytes.size() > kSenseSize) fail(where + ".sense", "has more than 64 bytes");
    std::copy(bytes.begin(), bytes.end(), fault.sense.begin());
  }
  if (value.contains("driver_status")) {
    fault.kind = FaultSpec::Kind::kDriverStatus;
    fault.status = static_cast<std::uint16_t>(integer(value, "driver_status", 0, 1, 0xFFFF, where));
  }
  if (value.contains("ioctl_fails")) {
    // Only the literal true is accepted; false is refused as well.
    if (value.at("ioctl_fails") != true) fail(where + ".ioctl_fails", "must be true");
    fault.kind = FaultSpec::Kind::kIoctlFails;
  }
  return fault;
}

bool boolean(const json& object, const char* key, bool fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_boolean()) fail(where + "." + key, "must be true or false");
  return object.at(key).get<bool>();
}

std::vector<ModePage> read_pages(const json& object, const char* key, const std::string& where) {
  std::vector<ModePage> pages;
  if (!object.contains(key)) return pages;
  const json& list = object.at(key);
  const std::string list_where = where + "." + key;
  if (!list.is_array()) fail(list_where, "must be a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string page_where = list_where + "[" + std::to_string(i) + "]";
    ModePage page = hex_field(list[i], page_where);
    // A page must hold its code, its length byte L and exactly L more bytes. Example: "01 02 aa
    // bb" holds, while "01 03 aa bb" is refused.
    if (page.size() < 2 || page.size() != static_cast<std::size_t>(page[1]) + 2) {
      fail(page_where, "must hold the page code, the page length L and L bytes");
    }
    // Codes are compared without the PS bit, so 0x81 and 0x01 count as the same page.
    for (const ModePage& other : pages) {
      if ((other[0] & 0x3F) == (page[0] & 0x3F)) fail(page_where, "a second page with this code");
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

std::optional<BlockDescriptor> read_block_descriptor(const json& object, const std::string& where) {
  // An absent or null block_descriptor both mean no descriptor.
  if (!object.contains("block_descriptor") || object.at("block_descriptor").is_null()) return std::nullopt;
  const json& bd = object.at("block_descriptor");
  const std::string bd_where = where + ".block_descriptor";
  check_keys(bd, bd_where, {"blocks", "block_length"});
  BlockDescriptor descriptor;
  // blocks defaults to 0 and block_length to 512; the length has a 24-bit range, the width of the
  // descriptor's field.
  descriptor.blocks = static_cast<std::uint32_t>(integer(bd, "blocks", 0, 0, 0xFFFFFFFFLL, bd_where));
  descriptor.block_length = static_cast<std::uint32_t>(integer(bd, "block_length", 512, 1, 0xFFFFFF, bd_where));
  return descriptor;
}

std::uint8_t page_code_key(const std::string& key, const std::string& where) {
  // A key must parse to one hex byte: "c0" gives 0xC0, while "c0 01" is refused.
  const auto bytes = parse_hex_bytes(key);
  if (bytes.size() != 1) fail(where, "\"" + key + "\" is not a page code in hexadecimal");
  return bytes[0];
}

// A block descriptor of any length as raw bytes, and a verbatim MODE SENSE answer.
constexpr std::size_t kMaxRawDescriptor = 251;  // the mode data length still counts it
// A MODE SENSE(6) allocation length is one byte, so at most 255 bytes can be fetched; 4 header
// bytes plus 251 descriptor bytes reach that limit.
constexpr std::size_t kMaxModeSenseAnswer = 255;

void read_byte_answers(const json& value, const std::string& where, DeviceSpec& device) {
  if (value.contains("block_descriptor_bytes")) {
    const std::string field = where + ".block_descriptor_bytes";
    // Checked after block_descriptor, max_blocks, block_lengths and saved are read, since a raw
    // descriptor stands in for all of them.
    if (device.block_descriptor || value.contains("max_blocks") || value.contains("block_lengths") ||
        (device.saved && device.saved->block_descriptor)) {
      fail(field, "stands in place of block_descriptor, max_blocks, block_lengths and a saved block_descriptor");
    }
    device.block_descriptor_bytes = hex_field(value.at("block_descriptor_bytes"), field);
    if (device.block_descriptor_bytes->size() > kMaxRawDescriptor) fail(field, "has more than 251 bytes");
  }
  if (value.contains("mode_sense_answer")) {
    const std::string field = where + ".mode_sense_answer";
    device.mode_sense_answer = hex_field(value.at("mode_sense_answer"), field);
    if (device.mode_sense_answer->size() > kMaxModeSenseAnswer) fail(field, "has more than 255 bytes");
  }
}

DeviceSpec read_device(const json& value, const std::string& where) {
  check_keys(value, where,
             {"channel", "target", "inquiry", "vpd_c0", "vpd_pages", "medium_type", "device_specific",
              "block_descriptor", "max_blocks", "block_lengths", "mode_pages", "changeable_pages",
              "saved", "can_save", "lenient", "faults", "comment",
              "current", "page_control_refused", "ps_bits", "block_descriptor_bytes", "mode_sense_answer"});
  DeviceSpec device;
  device.channel = static_cast<std::uint8_t>(integer(value, "channel", 0, 0, 255, where));
  device.target = static_cast<std::uint8_t>(integer(value, "target", 0, 0, 255, where));
  if (!value.contains("inquiry")) fail(where, "needs \"inquiry\"");
  device.inquiry = read_inquiry(value.at("inquiry"), where + ".inquiry");
  if (value.contains("vpd_pages")) {
    const json& pages = value.at("vpd_pages");
    if (!pages.is_object()) fail(where + ".vpd_pages", "must be an object of page code: bytes");
    // Keys are hex page codes; "c0" and "C0" name the same page, and the later one overwrites.
    for (const auto& item : pages.items()) {
      const std::string page_where = where + ".vpd_pages." + item.key();
      device.vpd_pages[page_code_key(item.key(), page_where)] = hex_field(item.value(), page_where);
    }
  }
  // Read after vpd_pages, so vpd_c0 replaces a c0 entry given there.
  if (value.contains("vpd_c0")) device.vpd_pages[0xC0] = hex_field(value.at("vpd_c0"), where + ".vpd_c0");
  device.medium_type = static_cast<std::uint8_t>(integer(value, "medium_type", 0, 0, 255, where));
  device.device_specific = static_cast<std::uint8_t>(integer(value, "device_specific", 0, 0, 255, where));
  device.block_descriptor = read_block_descriptor(value, where);
  // max_blocks defaults to the descriptor's count, and block_lengths always starts with the
  // descriptor's own length, so that length stays selectable.
  if (device.block_descriptor) {
    device.max_blocks = static_cast<std::uint32_t>(
        integer(value, "max_blocks", device.block_descriptor->blocks, 0, 0xFFFFFFFFLL, where));
    device.block_lengths.push_back(device.block_descriptor->block_length);
  } else if (value.contains("max_blocks") || value.contains("block_lengths")) {
    fail(where, "max_blocks and block_lengths need a block_descriptor");
  }
  if (value.contains("block_lengths")) {
    const json& lengths = value.at("block_lengths");
    if (!lengths.is_array()) fail(where + ".block_lengths", "must be a list");
    for (const json& length : lengths) {
      if (!length.is_number_integer() || length.get<long long>() < 1 || length.get<long long>() > 0xFFFFFF) {
        fail(where + ".block_lengths", "must list block lengths from 1 to 16777215");
      }
      // Extra lengths are appended after the descriptor's own; a repeated length just appears
      // twice.
      device.block_lengths.push_back(length.get<std::uint32_t>());
    }
  }
  device.mode_pages = read_pages(value, "mode_pages", where);
  device.changeable_pages = read_pages(value, "changeable_pages", where);
  // Each changeable mask must pair with a mode page of the same code, PS aside, and the same byte
  // size.
  for (const ModePage& mask : device.changeable_pages) {
    bool matched = false;
    for (const ModePage& page : device.mode_pages) {
      matched = matched || ((page[0] & 0x3F) == (mask[0] & 0x3F) && page.size() == mask.size());
    }
    if (!matched) {
      fail(where + ".changeable_pages", "each mask needs a page of mode_pages with its code and length");
    }
  }
  // can_save defaults to true and lenient to false.
  device.can_save = boolean(value, "can_save", true, where);
  device.lenient = boolean(value, "lenient", false, where);
  // saved and current take only mode_pages and block_descriptor; the drive later keeps just those
  // pages that match a mode page in code and size.
  if (value.contains("saved")) {
    const json& saved = value.at("saved");
    const std::string saved_where = where + ".saved";
    check_keys(saved, saved_where, {"mode_pages", "block_descriptor"});
    SavedValues values;
    values.pages = read_pages(saved, "mode_pages", saved_where);
    values.block_descriptor = read_block_descriptor(saved, saved_where);
    device.saved = std::move(values);
  }
  if (value.contains("current")) {
    const json& current = value.at("current");
    const std::string current_where = where + ".current";
    check_keys(current, current_where, {"mode_pages", "block_descriptor"});
    device.current = SavedValues{read_pages(current, "mode_pages", current_where),
                                 read_block_descriptor(current, current_where)};
  }
  device.captured = read_captured_answers(value, where);
  if (value.contains("faults")) {
    const json& faults = value.at("faults");
    if (!faults.is_array()) fail(where + ".faults", "must be a list");
    for (std::size_t i = 0; i < faults.size(); ++i) {
      device.faults.push_back(read_fault(faults[i], where + ".faults[" + std::to_string(i) + "]"));
    }
  }
  read_byte_answers(value, where, device);
  return device;
}

AdapterSpec read_adapter(const json& value, const std::string& where, int driver) {
  check_keys(value, where, {"kind", "channels", "targets", "info_query", "devices", "comment"});
  AdapterSpec adapter;
  if (value.contains("kind")) {
    const json& kind = value.at("kind");
    // With kind absent, AdapterSpec keeps its own default. "other" exists only for driver 4 and
    // makes the info query fail at the ioctl.
    if (kind == "KR5200") {
      adapter.kr5200 = true;
    } else if (kind == "other" && driver == 4) {
      adapter.kr5200 = false;
      adapter.info_failure = AdapterSpec::InfoFailure::kIoctlFails;
    } else {
      fail(where + ".kind", driver == 4 ? "must be \"KR5200\" or \"other\"" : "must be \"KR5200\"");
    }
  }
  adapter.channels = static_cast<std::uint8_t>(integer(value, "channels", 2, 0, 255, where));
  adapter.targets = static_cast<std::uint8_t>(integer(value, "targets", 16, 0, 255, where));
  // Read after kind, so an info_query given here overrides the failure that "other" sets.
  if (value.contains("info_query")) {
    const json& query = value.at("info_query");
    const std::string query_where = where + ".info_query";
    if (query == "answers") {
      adapter.info_failure = AdapterSpec::InfoFailure::kNone;
    } else if (query == "ioctl_fails") {
      adapter.info_failure = AdapterSpec::InfoFailure::kIoctlFails;
    } else if (query.is_object()) {
      check_keys(query, query_where, {"status"});
      adapter.info_failure = AdapterSpec::InfoFailure::kDriverStatus;
      // A generation-4 driver status has 16 bits, a generation-5 request status 32.
      const long long highest = driver == 5 ? 0xFFFFFFFFLL : 0xFFFF;
      // An empty object gives status 1.
      adapter.info_status = static_cast<std::uint32_t>(integer(query, "status", 1, 1, highest, query_where));
    } else {
      fail(query_where, R"(must be "answers", "ioctl_fails" or {"status": N})");
    }
  }
  if (value.contains("devices")) {
    const json& devices = value.at("devices");
    if (!devices.is_array()) fail(where + ".devices", "must be a list");
    for (std::size_t i = 0; i < devices.size(); ++i) {
      DeviceSpec device = read_device(devices[i], where + ".devices[" + std::to_string(i) + "]");
      // Two devices may not share a channel and target; each device is checked against those
      // already read.
      for (const DeviceSpec& other : adapter.devices) {
        if (other.channel == device.channel && other.target == device.target) {
          fail(where + ".devices[" + std::to_string(i) + "]",
               "a second device at channel " + std::to_string(device.channel) + ", target " +
                   std::to_string(device.target));
        }
      }
      adapter.devices.push_back(std::move(device));
    }
  }
  return adapter;
}

std::size_t line_of(const std::string& text, std::size_t byte) {
  const std::size_t end = std::min(byte, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

}  // namespace

std::vector<std::uint8_t> parse_hex_bytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    // Spaces, tabs and newlines separate bytes; any other character, a carriage return or a comma
    // included, yields a zero-digit token and an error.
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0) {
      const char c = text[i];
      // (c | 0x20) lowercases a hex letter. Example: "1F" gives 1 * 16 + 15 = 31.
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
      ++i;
    }
    // Each token is one or two hex digits: "a" and "0a" both give 0x0A, while "0a0b" run together
    // is four digits and is refused.
    if (digits == 0 || digits > 2) {
      throw RigError("\"" + text + "\" is not a list of hexadecimal bytes");
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

nlohmann::ordered_json parse_rig_json(const std::string& text) {
  try {
    // ordered_json keeps the keys in file order.
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw RigError("line " + std::to_string(line_of(text, e.byte)) + ": not valid JSON (" + e.what() + ")");
  } catch (const json::exception& e) {
    // A number too large for any JSON number type, for one; the parser gives no position.
    throw RigError(std::string("not valid JSON (") + e.what() + ")");
  }
}

Rig parse_rig(const std::string& text) { return rig_from_json(parse_rig_json(text)); }

// Generation 5: the start-up queries and the control call of the count query, made to fail; and
// request statuses only where there is a generation-5 record to carry them.
void read_gen5_failures(const json& root, Rig& rig) {
  const bool given = root.contains("startup_queries") || root.contains("controller_count_query");
  if (given && rig.driver != 5) fail("rig", "startup_queries and controller_count_query belong to driver 5");
  if (root.contains("startup_queries")) {
    const json& list = root.at("startup_queries");
    // Exactly two entries, one per start-up query; each is "answers", "ioctl_fails" or an object
    // whose status defaults to 1.
    if (!list.is_array() || list.size() != 2) fail("rig.startup_queries", "must be a list of two queries");
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string where = "rig.startup_queries[" + std::to_string(i) + "]";
      const json& query = list[i];
      if (query == "ioctl_fails") {
        rig.startup_queries[i].ioctl_fails = true;
      } else if (query.is_object()) {
        check_keys(query, where, {"status"});
        rig.startup_queries[i].status = static_cast<std::uint32_t>(integer(query, "status", 1, 1, 0xFFFFFFFFLL, where));
      } else if (query != "answers") {
        fail(where, R"(must be "answers", "ioctl_fails" or {"status": N})");
      }
    }
  }
  if (root.contains("controller_count_query")) {
    const json& query = root.at("controller_count_query");
    if (query == "ioctl_fails") {
      rig.controller_count_ioctl_fails = true;
    } else if (query != "answers") {
      fail("rig.controller_count_query", R"(must be "answers" or "ioctl_fails")");
    }
  }
  for (std::size_t a = 0; a < rig.adapters.size(); ++a) {
    for (std::size_t d = 0; d < rig.adapters[a].devices.size(); ++d) {
      for (const FaultSpec& fault : rig.adapters[a].devices[d].faults) {
        // read_fault has no driver to check against, so a request_status fault under driver 4 or
        // none is refused here.
        if (fault.kind == FaultSpec::Kind::kRequestStatus && rig.driver != 5) {
          fail("rig.adapters[" + std::to_string(a) + "].devices[" + std::to_string(d) + "]",
               "request_status belongs to driver 5");
        }
      }
    }
  }
}

Rig rig_from_json(const nlohmann::ordered_json& root) {
  check_keys(root, "rig", {"driver", "adapters", "controller_count", "controller_count_status", "startup_queries",
                           "controller_count_query", "comment"});
  Rig rig;
  // The driver is read before the adapters because read_adapter checks kind and info_query
  // statuses against it.
  if (!root.contains("driver")) fail("rig", "needs \"driver\" (4, 5 or \"none\")");
  const json& driver = root.at("driver");
  if (driver == 4 || driver == 5) {
    rig.driver = driver.get<int>();
  } else if (driver == "none") {
    // "none" is stored as 0, for which SimulatedHost registers no driver.
    rig.driver = 0;
  } else {
    fail("rig.driver", "must be 4, 5 or \"none\"");
  }
  if (root.contains("adapters")) {
    const json& adapters = root.at("adapters");
    if (!adapters.is_array()) fail("rig.adapters", "must be a list");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      rig.adapters.push_back(read_adapter(adapters[i], "rig.adapters[" + std::to_string(i) + "]", rig.driver));
    }
  }
  // controller_count and its status belong to driver 5; the count defaults to the number of
  // adapters and is accepted from 0 to 255.
  if (rig.driver != 5 && (root.contains("controller_count") || root.contains("controller_count_status"))) {
    fail("rig", "controller_count and controller_count_status belong to driver 5");
  }
  rig.controller_count = static_cast<std::uint8_t>(
      integer(root, "controller_count", static_cast<long long>(rig.adapters.size()), 0, 255, "rig"));
  rig.controller_count_status =
      static_cast<std::uint32_t>(integer(root, "controller_count_status", 0, 0, 0xFFFFFFFFLL, "rig"));
  read_gen5_failures(root, rig);
  return rig;
}

}  // namespace tarvik::sim
