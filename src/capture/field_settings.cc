/*
 * Turns --set FIELD=VALUE arguments into one mode page file per disk model, built from the
 * captured current values. parse_setting checks each argument against its field's width.
 * set_fields groups the disks by their MDF name and, for each page code a setting touches, lets
 * build_page copy the first drive's current page and write the values in. build_page also checks
 * that every drive has the page, reports the field's bits as changeable and matches the first
 * drive outside the set bits. Problems become refusals and differing saved values become notes;
 * one refusal clears every file.
 */
#include "capture/field_settings.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "capture/mdf_writer.h"

namespace tarvik::capture {
namespace {

constexpr std::uint8_t kPageCodeMask = 0x3F;  // the page-save bit cleared
// Values above 32 bits are refused before a field's own width is checked.
constexpr std::uint64_t kLargestValue = 0xFFFFFFFF;

std::string page_text(std::uint8_t code) { return "page " + hex_byte_text(code) + " (" + page_name(code) + ")"; }

std::string drive_list(const std::vector<const CapturedDevice*>& drives) {
  std::string text;
  for (const CapturedDevice* drive : drives) text += (text.empty() ? "" : " ") + address_text(drive->address);
  return text;
}

// The value of "0x1f" or "31"; false when it is no number or more than 32 bits.
bool parse_value(const std::string& text, std::uint64_t* value) {
  // Hex needs 0x or 0X and at least one digit; a bare 0x falls to the decimal branch and fails on
  // the x, and signs or spaces fail the digit check.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // At most ten digits, so stoull cannot overflow 64 bits; 4294967296 passes here and is refused
  // by the 32-bit check.
  if (digits.empty() || digits.size() > 10) return false;
  for (const char c : digits) {
    const bool digit = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit) return false;
  }
  *value = std::stoull(digits, nullptr, hex ? 16 : 10);
  return *value <= kLargestValue;
}

// The settings of one page.
std::vector<const FieldSetting*> settings_of(const std::vector<FieldSetting>& settings, std::uint8_t code) {
  std::vector<const FieldSetting*> of;
  for (const FieldSetting& setting : settings) {
    if (setting.field->page == code) of.push_back(&setting);
  }
  return of;
}

// The page's bits that the settings set, byte by byte.
Bytes set_bits(const std::vector<const FieldSetting*>& settings, std::size_t size) {
  Bytes bits(size, 0);
  for (const FieldSetting* setting : settings) {
    // The union of all settings' bits in each byte, which the page comparisons ignore.
    for (std::size_t byte = 0; byte < size; ++byte) bits[byte] |= field_bits_at(*setting->field, byte);
  }
  return bits;
}

// The bytes of a page that differ between two drives outside the fields set ("byte 13",
// "bytes 2, 12"), empty when none do.
std::string differing_bytes(const Bytes& a, const Bytes& b, const Bytes& set) {
  if (a.size() != b.size()) return "the page length";
  std::string bytes;
  int count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Byte 0 is compared without its top two bits, so PS may differ; elsewhere only bits no
    // setting covers count. Example: set 0x10, a 0x18, b 0x08 is no difference.
    const auto outside = static_cast<std::uint8_t>(~set[i] & (i == 0 ? kPageCodeMask : 0xFF));
    if (((a[i] ^ b[i]) & outside) == 0) continue;
    bytes += (count++ == 0 ? "" : ", ") + std::to_string(i);
  }
  if (count == 0) return {};
  return (count == 1 ? "byte " : "bytes ") + bytes;
}

// One page of one model: the page to write, or the refusals.
void build_page(const std::string& model, const std::vector<const CapturedDevice*>& drives, std::uint8_t code,
                const std::vector<const FieldSetting*>& settings, Bytes* page, SetResult* result) {
  const std::string where = page_text(code) + " of model " + model;
  std::vector<const CapturedDevice*> lacking;
  for (const CapturedDevice* drive : drives) {
    // A drive lacking the page in its current values makes the whole page refused in one message
    // naming every setting on it; page is left empty.
    if (mode_page(drive->mode[kCurrent], code) == nullptr) lacking.push_back(drive);
  }
  if (!lacking.empty()) {
    std::string texts;
    for (const FieldSetting* setting : settings) texts += (texts.empty() ? "" : ", ") + setting->text;
    result->refusals.push_back(where + ": drives " + drive_list(lacking) + " do not have the page (" + texts + ")");
    return;
  }
  const Bytes& first = *mode_page(drives.front()->mode[kCurrent], code);
  const Bytes set = set_bits(settings, first.size());
  for (const FieldSetting* setting : settings) {
    // A field reaching past the page end is refused, skips the mask checks and is left out when
    // values are written.
    if (!field_fits(*setting->field, first.size())) {
      result->refusals.push_back(setting->text + ": " + where + " is " + std::to_string(first.size()) +
                                 " bytes long, too short for the field (drives " + drive_list(drives) + ")");
      continue;
    }
    std::vector<const CapturedDevice*> unknown;
    std::vector<const CapturedDevice*> forbidding;
    for (const CapturedDevice* drive : drives) {
      // A drive whose changeable values were refused cannot show a mask; this is a refusal of its
      // own, apart from a forbidding mask.
      if (!drive->mode[kChangeable]) {
        unknown.push_back(drive);
        continue;
      }
      const Bytes* mask = mode_page(drive->mode[kChangeable], code);
      const Field& field = *setting->field;
      bool changeable = mask != nullptr && field_fits(field, mask->size());
      // Every byte the field covers must have all the field's bits set in the mask; a missing or
      // too short mask page forbids the setting.
      for (std::size_t byte = field.byte; changeable && byte < std::size_t{field.byte} + field.bytes; ++byte) {
        const std::uint8_t bits = field_bits_at(field, byte);
        changeable = ((*mask)[byte] & bits) == bits;
      }
      if (!changeable) forbidding.push_back(drive);
    }
    if (!unknown.empty()) {
      result->refusals.push_back(setting->text + ": drives " + drive_list(unknown) + " of model " + model +
                                 " do not report which bits can change");
    }
    if (!forbidding.empty()) {
      result->refusals.push_back(setting->text + ": " + qualified_name(*setting->field) + " cannot be changed on drives " +
                                 drive_list(forbidding) + " of model " + model + " (their changeable mask of " +
                                 page_text(code) + " forbids it)");
    }
  }
  for (const CapturedDevice* drive : drives) {
    // The first drive compared with itself gives nothing; any other drive differing outside the
    // set bits is a refusal.
    const std::string bytes = differing_bytes(first, *mode_page(drive->mode[kCurrent], code), set);
    if (!bytes.empty()) {
      result->refusals.push_back(where + ": drives " + address_text(drives.front()->address) + " and " +
                                 address_text(drive->address) + " differ outside the fields set (" + bytes +
                                 "): one file cannot keep both");
    }
  }
  *page = first;
  (*page)[0] &= kPageCodeMask;
  // PS is cleared first; each setting that fits then overwrites its own bits in the copy.
  for (const FieldSetting* setting : settings) {
    if (field_fits(*setting->field, page->size())) put_field_value(page->data(), *setting->field, setting->value);
  }
  for (const CapturedDevice* drive : drives) {
    // Saved values yield only notes; drives with no saved page, or one of another length, are
    // passed over.
    const Bytes* saved = mode_page(drive->mode[kSaved], code);
    if (saved == nullptr || saved->size() != first.size()) continue;
    const std::string bytes = differing_bytes(first, *saved, set);
    if (!bytes.empty()) {
      result->notes.push_back(address_text(drive->address) + " " + where + ": the saved values differ from the current ones (" +
                              bytes + "); the file keeps the current ones");
    }
  }
}

}  // namespace

bool parse_setting(const std::string& argument, FieldSetting* setting, std::string* error) {
  // The name is everything before the first '=' and the value everything after it, so a value that
  // contains '=' fails as no number.
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    *error = "--set " + argument + ": FIELD=VALUE expected";
    return false;
  }
  setting->text = argument;
  std::string why;
  setting->field = find_field(argument.substr(0, equals), &why);
  if (setting->field == nullptr) {
    *error = "--set " + argument + ": " + why;
    return false;
  }
  std::uint64_t value = 0;
  const std::string text = argument.substr(equals + 1);
  const unsigned width = field_width(*setting->field);
  // Two to the width, less one: a 3-bit field takes 0 to 7, and a 32-bit field takes up to
  // 0xFFFFFFFF.
  const std::uint64_t largest = (std::uint64_t{1} << width) - 1;
  if (!parse_value(text, &value) || value > largest) {
    *error = "--set " + argument + ": " + qualified_name(*setting->field) + " is " + std::to_string(width) +
             (width == 1 ? " bit" : " bits") + " wide, values 0 to " + std::to_string(largest) + "; \"" + text +
             "\" is not one of them";
    return false;
  }
  setting->value = static_cast<std::uint32_t>(value);
  return true;
}

SetResult set_fields(const std::vector<CapturedDevice>& devices, const std::vector<FieldSetting>& settings) {
  SetResult result;
  std::vector<std::uint8_t> codes;
  // Each pair naming the same field is one refusal, so three settings of one field give three.
  for (std::size_t i = 0; i < settings.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (settings[j].field == settings[i].field) {
        result.refusals.push_back("--set " + settings[i].text + ": " + qualified_name(*settings[i].field) +
                                  " is set twice (--set " + settings[j].text + ")");
      }
    }
    if (std::find(codes.begin(), codes.end(), settings[i].field->page) == codes.end()) {
      codes.push_back(settings[i].field->page);
    }
  }
  // Pages are built in ascending page code, whatever the settings' order; every model's file
  // covers the same codes.
  std::sort(codes.begin(), codes.end());

  // The disk models in the order of their first drive.
  std::vector<std::string> models;
  std::map<std::string, std::vector<const CapturedDevice*>> drives;
  for (const CapturedDevice& device : devices) {
    // Only peripheral type 0 counts; other devices are passed over without a refusal.
    if (device.peripheral() != 0) continue;
    const std::string name = mdf_name(device);
    if (drives[name].empty()) models.push_back(name);
    drives[name].push_back(&device);
  }
  if (models.empty()) result.refusals.emplace_back("no disk was found to set fields on");
  for (const std::string& name : models) {
    const std::vector<const CapturedDevice*>& of_model = drives[name];
    // The name without its last extension; a name with no dot is used whole.
    const std::string model = name.substr(0, name.rfind('.'));
    if (name.find_first_of("/\\:") != std::string::npos) {
      result.refusals.push_back("model " + model + " (drives " + drive_list(of_model) + "): the MDF file name \"" + name +
                                "\" cannot be a file");
      continue;
    }
    std::vector<const CapturedDevice*> unread;
    for (const CapturedDevice* drive : of_model) {
      if (!drive->mode[kCurrent]) unread.push_back(drive);
    }
    if (!unread.empty()) {
      result.refusals.push_back("model " + model + ": drives " + drive_list(unread) + " refused to report their current values");
      continue;
    }
    SetFile file{name, {}, {}, codes};
    for (const CapturedDevice* drive : of_model) file.drives.push_back(drive->address);
    for (const std::uint8_t code : codes) {
      Bytes page;
      build_page(model, of_model, code, settings_of(settings, code), &page, &result);
      file.text += mdf_page_lines(page);
    }
    result.files.push_back(std::move(file));
  }
  // All or nothing: any refusal, of any model, drops every file, while refusals and notes stay.
  if (!result.refusals.empty()) result.files.clear();
  return result;
}

}  // namespace tarvik::capture
