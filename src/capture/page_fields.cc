/*
 * Finds mode pages and fields in the static tables by name or code, and reads and writes field
 * values in raw page bytes. Names are compared after folding case and separators. find_field takes
 * a bare name or one qualified by page name or hex code, and when nothing matches it ranks table
 * names by edit distance to suggest up to four. The field helpers work only from a field's first
 * byte, byte count and bit mask, so a page must pass field_fits before a value is read or written.
 */
#include "capture/page_fields.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/bytes.h"
#include "common/line_text.h"

namespace tarvik::capture {
namespace {

constexpr std::uint8_t kWholeByte = 0xFF;
constexpr unsigned kBitsPerByte = 8;
// A name this many edits from a table's name (or closer) is suggested for it.
constexpr std::size_t kNearEnough = 3;
// At most this many suggestions are listed, closest first.
constexpr std::size_t kMostSuggestions = 4;

// Names compared without case, and with blanks, hyphens and underscores alike.
std::string folded(const std::string& name) {
  std::string text;
  // Underscores are kept, so "Interval-Timer", "interval timer" and "interval_timer" all fold to
  // "interval_timer".
  for (const char c : name) {
    text += (c == ' ' || c == '-') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Levenshtein distance kept in one rolling row: row[j] is the cost of the first i characters of a
// against the first j of b. diagonal holds the previous row's row[j-1] before it is overwritten.
// For example, "wcf" against "wce" gives 1.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Returns the position of the lowest set bit, or 8 when no bit is set; for example, 0xF0 gives 4
// and 0x06 gives 1.
int lowest_bit(std::uint8_t bits) {
  int shift = 0;
  while (shift < static_cast<int>(kBitsPerByte) && (bits & (1U << shift)) == 0) ++shift;
  return shift;
}

}  // namespace

std::string hex_byte_text(std::uint8_t code) {
  const LineText text = LineText().text("0x").hex_byte(code);
  return {text.data(), text.size()};
}

namespace {

// The page that "caching", "0x08", "08" or "8" names; false when none.
bool find_page(const std::string& name, std::uint8_t* code) {
  const std::string wanted = folded(name);
  for (const PageEntry& page : page_table()) {
    if (folded(page.name) == wanted) {
      *code = page.code;
      return true;
    }
  }
  // Reached only when no page name matched. Since wanted is already lower-cased, "0X08", "0x08",
  // "08" and "8" are all read as hex, and the code must still be a page of the table.
  std::string digits = wanted.rfind("0x", 0) == 0 ? wanted.substr(2) : wanted;
  if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return false;
  }
  // stoul cannot fail here because digits was checked to be one or two hex digits.
  const auto value = static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16));
  for (const PageEntry& page : page_table()) {
    if (page.code == value) {
      *code = value;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string page_name(std::uint8_t code) {
  for (const PageEntry& page : page_table()) {
    if (page.code == code) return page.name;
  }
  return {};
}

std::string field_names(std::uint8_t code, std::size_t byte, std::uint8_t changed_bits) {
  std::string names;
  for (const Field& field : field_table()) {
    // A field is named when any changed bit falls within its bits of that byte. For page 0x08,
    // byte 3 with bits 0x11 hits both retention priorities.
    if (field.page != code || (field_bits_at(field, byte) & changed_bits) == 0) continue;
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

std::vector<const Field*> page_fields(std::uint8_t code) {
  std::vector<const Field*> fields;
  for (const Field& field : field_table()) {
    if (field.page == code) fields.push_back(&field);
  }
  return fields;
}

std::uint8_t field_bits_at(const Field& field, std::size_t byte) {
  if (byte < field.byte || byte >= std::size_t{field.byte} + field.bytes) return 0;
  // Every byte of a multi-byte field belongs wholly to it. For a 2-byte field at byte 10, this
  // gives 0xFF at bytes 10 and 11 and 0 at byte 12.
  return field.bytes == 1 ? field.bits : kWholeByte;
}

unsigned field_width(const Field& field) {
  if (field.bytes != 1) return field.bytes * kBitsPerByte;
  unsigned width = 0;
  // Counts set bits by clearing the lowest one on each pass; for example, 0x30 gives 2.
  for (std::uint8_t bits = field.bits; bits != 0; bits &= static_cast<std::uint8_t>(bits - 1)) ++width;
  return width;
}

bool field_fits(const Field& field, std::size_t size) { return std::size_t{field.byte} + field.bytes <= size; }

std::uint32_t field_value(const std::uint8_t* page, const Field& field) {
  const std::uint8_t* at = page + field.byte;
  switch (field.bytes) {
    case 1:
      // Masks, then shifts down: MRIE (0x0F) in byte 0xF3 reads 3, and TST (0xE0) in 0xBF reads 5.
      return static_cast<std::uint32_t>(at[0] & field.bits) >> lowest_bit(field.bits);
    case 2:
      return get_be16(at);
    case 3:
      return get_be24(at);
    default:
      return get_be32(at);
  }
}

void put_field_value(std::uint8_t* page, const Field& field, std::uint32_t value) {
  std::uint8_t* at = page + field.byte;
  switch (field.bytes) {
    case 1:
      // Clears the field's bits, then ORs in the shifted value masked to the field, so high bits
      // of value are dropped rather than reaching neighbouring fields. For example, WCE 0 written
      // into 0xFF gives 0xFB.
      at[0] = static_cast<std::uint8_t>((at[0] & ~field.bits) | ((value << lowest_bit(field.bits)) & field.bits));
      break;
    case 2:
      put_be16(at, static_cast<std::uint16_t>(value));
      break;
    case 3:
      // Writes three bytes: the top byte, then the low 16 bits big-endian; for example, 0x0A0B0C
      // becomes 0A 0B 0C.
      at[0] = static_cast<std::uint8_t>(value >> (2 * kBitsPerByte));
      put_be16(at + 1, static_cast<std::uint16_t>(value));
      break;
    default:
      put_be32(at, value);
      break;
  }
}

std::string qualified_name(const Field& field) { return page_name(field.page) + "." + field.name; }

const Field* find_field(const std::string& name, std::string* error) {
  // The last dot separates the page from the field name.
  const std::size_t dot = name.rfind('.');
  std::uint8_t page = 0;
  const bool qualified = dot != std::string::npos;
  if (qualified && !find_page(name.substr(0, dot), &page)) {
    *error = "no page \"" + name.substr(0, dot) + "\" in the field table (pages:";
    for (const PageEntry& entry : page_table()) *error += " " + hex_byte_text(entry.code) + " " + entry.name + ",";
    // Replaces the trailing comma of the page list with the closing parenthesis.
    error->back() = ')';
    return nullptr;
  }
  const std::string wanted = folded(qualified ? name.substr(dot + 1) : name);
  std::vector<const Field*> found;
  for (const Field& field : field_table()) {
    if ((!qualified || field.page == page) && folded(field.name) == wanted) found.push_back(&field);
  }
  if (found.size() == 1) return found.front();
  // An unqualified name that several pages share is refused, with both the named and the
  // hex-qualified form for each page.
  if (found.size() > 1) {
    *error = "the field name \"" + name + "\" is in more than one page: say which, as";
    for (const Field* field : found) *error += " " + qualified_name(*field) + " or " + hex_byte_text(field->page) + "." + field->name + ",";
    error->pop_back();
    return nullptr;
  }
  // When the name is qualified, suggestions come only from that page. The stable sort keeps table
  // order among equal distances.
  std::vector<std::pair<std::size_t, const Field*>> near;
  for (const Field& field : field_table()) {
    if (qualified && field.page != page) continue;
    const std::size_t distance = edit_distance(wanted, folded(field.name));
    if (distance <= kNearEnough) near.emplace_back(distance, &field);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  *error = "no field \"" + name + "\" in the field table";
  for (std::size_t i = 0; i < near.size() && i < kMostSuggestions; ++i) {
    *error += (i == 0 ? "; did you mean " : ", ") + qualified_name(*near[i].second);
  }
  if (!near.empty()) *error += "?";
  return nullptr;
}

}  // namespace tarvik::capture
