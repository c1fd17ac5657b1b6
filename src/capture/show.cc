/*
 * Shows every captured device's mode page fields as one row each, with one column per page
 * control, as text or JSON. Pages come from the current values only, and a field is shown only
 * when the table has it and it fits the current page. Each value is then looked up in that
 * control's own page, giving "-" or null where that page is missing or too short.
 */
#include "capture/show.h"

#include <cstdio>
#include <optional>

#include "capture/page_fields.h"

namespace tarvik::capture {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint8_t kPageCodeMask = 0x3F;
// Indexed by page control, in the same order as the text columns, and used as the JSON keys.
constexpr const char* kControlNames[kPageControls] = {"current", "changeable", "default", "saved"};
constexpr int kNameWidth = 40;
constexpr int kValueWidth = 12;

// "08", as the plan gives a page code.
std::string page_hex(std::uint8_t code) { return hex_byte_text(code).substr(2); }

// The field's value with one page control; none when the drive did not report it.
std::optional<std::uint32_t> value_of(const CapturedDevice& device, int control, std::uint8_t code, const Field& field) {
  const Bytes* page = mode_page(device.mode[control], code);
  // The fit is checked again per control, so a shorter saved or default page shows "-" for a field
  // that the current page holds.
  if (page == nullptr || !field_fits(field, page->size())) return std::nullopt;
  return field_value(page->data(), field);
}

// Decimal; a mask of several bytes in hexadecimal, where its bits show.
std::string value_text(const std::optional<std::uint32_t>& value, int control, const Field& field) {
  if (!value) return "-";
  char text[16];
  // A two-byte mask of all ones prints as 0xffff; a one-byte mask and every other value print in
  // decimal.
  if (control == kChangeable && field.bytes > 1) {
    std::snprintf(text, sizeof text, "0x%0*x", 2 * field.bytes, static_cast<unsigned>(*value));
  } else {
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(*value));
  }
  return text;
}

// The fields of the table that the page holds, the page as the current values give it.
std::vector<const Field*> shown_fields(const Bytes& page) {
  std::vector<const Field*> shown;
  for (const Field* field : page_fields(page[0] & kPageCodeMask)) {
    if (field_fits(*field, page.size())) shown.push_back(field);
  }
  return shown;
}

std::string device_line(const CapturedDevice& device) {
  return address_text(device.address) + " " + device.vendor() + " " + device.product();
}

}  // namespace

std::string show_text(const std::vector<CapturedDevice>& devices) {
  std::string text;
  // The header row takes 4 + 40 + 4 × 12 = 92 characters; a field name longer than kNameWidth only
  // widens its own row.
  char line[160];
  for (const CapturedDevice& device : devices) {
    text += device_line(device) + "\n";
    // The JSON form marks the same case with current_refused and an empty page list.
    if (!device.mode[kCurrent]) {
      text += "  the current values were refused: no page to show\n";
      continue;
    }
    for (const Bytes& page : device.mode[kCurrent]->pages) {
      const auto code = static_cast<std::uint8_t>(page[0] & kPageCodeMask);
      const std::vector<const Field*> fields = shown_fields(page);
      // A page the table knows nothing about is still listed by its code, without a name.
      if (fields.empty()) {
        text += "  page " + hex_byte_text(code) + ": no fields in the table\n";
        continue;
      }
      text += "  page " + hex_byte_text(code) + " " + page_name(code) + "\n";
      std::snprintf(line, sizeof line, "    %-*s%*s%*s%*s%*s\n", kNameWidth, "field", kValueWidth, "current",
                    kValueWidth, "changeable", kValueWidth, "default", kValueWidth, "saved");
      text += line;
      for (const Field* field : fields) {
        std::string values;
        // The controls run from kCurrent up to kPageControls, matching the header's order of
        // current, changeable, default and saved.
        for (int control = kCurrent; control < kPageControls; ++control) {
          std::snprintf(line, sizeof line, "%*s", kValueWidth,
                        value_text(value_of(device, control, code, *field), control, *field).c_str());
          values += line;
        }
        std::snprintf(line, sizeof line, "    %-*s", kNameWidth, field->name);
        text += line + values + "\n";
      }
    }
  }
  return text;
}

json show_json(const std::vector<CapturedDevice>& devices) {
  json list = json::array();
  for (const CapturedDevice& device : devices) {
    json pages = json::array();
    if (device.mode[kCurrent]) {
      for (const Bytes& page : device.mode[kCurrent]->pages) {
        const auto code = static_cast<std::uint8_t>(page[0] & kPageCodeMask);
        json fields = json::array();
        for (const Field* field : shown_fields(page)) {
          json entry = {{"name", field->name},
                        {"qualified_name", qualified_name(*field)},
                        {"byte", field->byte},
                        {"bytes", field->bytes},
                        {"bits", hex_byte_text(field->bits)},
                        {"description", field->description}};
          for (int control = kCurrent; control < kPageControls; ++control) {
            const std::optional<std::uint32_t> value = value_of(device, control, code, *field);
            entry[kControlNames[control]] = value ? json(*value) : json(nullptr);
          }
          fields.push_back(std::move(entry));
        }
        pages.push_back({{"page", page_hex(code)}, {"name", page_name(code)}, {"fields", std::move(fields)}});
      }
    }
    list.push_back({{"adapter", device.address.adapter},
                    {"channel", device.address.channel},
                    {"target", device.address.target},
                    {"peripheral", device.peripheral()},
                    {"vendor", device.vendor()},
                    {"product", device.product()},
                    {"current_refused", !device.mode[kCurrent].has_value()},
                    {"pages", std::move(pages)}});
  }
  return {{"devices", std::move(list)}};
}

}  // namespace tarvik::capture
