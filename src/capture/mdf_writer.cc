/*
 * Turns a captured drive's current mode data into MDF text. items formats a byte range as
 * two-digit hex joined by a separator. has_changeable_bits keeps only the current pages whose
 * changeable mask has a nonzero byte, and mdf_page_lines breaks each kept page into lines of 24
 * items. mdf_name copies the inquiry data into a zeroed fixed buffer for the file-name lookup.
 */
#include "capture/mdf_writer.h"

#include <algorithm>
#include <cstdio>

#include "modepages/mdf_reader.h"

namespace tarvik::capture {
namespace {

constexpr std::size_t kItemsPerLine = 24;
constexpr std::size_t kInquiryBuffer = 96;
constexpr std::size_t kPageHeader = 2;
constexpr std::uint8_t kPageCodeMask = 0x3F;

// Formats bytes [from, to), so an empty range gives an empty string; the 4-byte buffer holds two
// hex digits and the terminator.
std::string items(const Bytes& bytes, std::size_t from, std::size_t to, char separator) {
  std::string text;
  char item[4];
  for (std::size_t i = from; i < to; ++i) {
    std::snprintf(item, sizeof item, "%02x", bytes[i]);
    if (i != from) text += separator;
    text += item;
  }
  return text;
}

// The mask is matched by the low six bits of the page code, so bit 0x80 in either byte is ignored.
// The first matching mask decides, looking only past the two-byte header. A page with no mask is
// left out; for example, a mask "83 16 00 00 …" drops page 0x03.
bool has_changeable_bits(const CapturedDevice& device, const Bytes& page) {
  const std::optional<ModeData>& masks = device.mode[kChangeable];
  if (!masks) return true;  // the drive does not say: every page is a candidate
  for (const Bytes& mask : masks->pages) {
    if ((mask[0] & kPageCodeMask) != (page[0] & kPageCodeMask)) continue;
    return std::any_of(mask.begin() + kPageHeader, mask.end(), [](std::uint8_t b) { return b != 0; });
  }
  return false;
}

}  // namespace

std::string mdf_name(const CapturedDevice& device) {
  // Zero-fills to 96 bytes, so a shorter inquiry is padded with zeros and a longer one is cut at
  // 96.
  std::uint8_t inquiry[kInquiryBuffer] = {};
  std::copy_n(device.inquiry.begin(), std::min(device.inquiry.size(), kInquiryBuffer), inquiry);
  return mdf_file_name(inquiry);
}

std::string mdf_text(const CapturedDevice& device, bool with_block_descriptor) {
  const std::optional<ModeData>& current = device.mode[kCurrent];
  if (!current) return {};
  std::string text;
  const Bytes& descriptor = current->block_descriptor;
  // The descriptor line uses colons and the page lines use spaces; an empty descriptor writes no
  // line even when one is asked for.
  if (with_block_descriptor && !descriptor.empty()) text += items(descriptor, 0, descriptor.size(), ':') + "\n";
  for (const Bytes& page : current->pages) {
    if (has_changeable_bits(device, page)) text += mdf_page_lines(page);
  }
  return text;
}

std::string mdf_page_lines(const Bytes& page) {
  std::string text;
  // A 30-byte page gives bytes 0–23 on one line and 24–29 on a second; an empty page gives no
  // lines.
  for (std::size_t at = 0; at < page.size(); at += kItemsPerLine) {
    text += items(page, at, std::min(page.size(), at + kItemsPerLine), ' ') + "\n";
  }
  return text;
}

}  // namespace tarvik::capture
