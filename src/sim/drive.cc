/*
 * Answers INQUIRY, MODE SENSE(6) and MODE SELECT(6) for one simulated drive built from a
 * DeviceSpec, and refuses any other opcode with ILLEGAL REQUEST sense. The constructor builds four
 * page lists (default, saved, changeable, current) in one order, so an index found in one names
 * the same page in all. MODE SENSE reads the list its page control picks. MODE SELECT checks a
 * whole parameter list against current_ and changeable_ before it writes current_, and with SP
 * also saved_. check_condition and illegal_request build the fixed-format sense of every refusal,
 * and saved_values with take_saved_change lets a caller pick up saved values once a command has
 * changed them.
 */
#include "sim/drive.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace tarvik::sim {
namespace {

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpModeSelect6 = 0x15;

constexpr std::uint8_t kKeyIllegalRequest = 0x05;
constexpr std::uint8_t kKeyAbortedCommand = 0x0B;
constexpr std::uint8_t kAscParameterListLength = 0x1A;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint8_t kAscInvalidFieldInList = 0x26;
constexpr std::uint8_t kAscSavingNotSupported = 0x39;
constexpr std::uint8_t kAscDataPhaseError = 0x4B;

// Both mode commands lay out a 4-byte header, then an optional 8-byte block descriptor whose
// 24-bit block length sits at bytes 5 to 7, then the pages.
constexpr std::size_t kModeHeader = 4;
constexpr std::size_t kBlockDescriptor = 8;
constexpr std::size_t kDescriptorBlockLength = 5;  // the 3-byte block length within the descriptor
constexpr std::uint8_t kAllPages = 0x3F;
constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr std::uint8_t kPsBit = 0x80;

constexpr std::uint8_t kModeSelectPf = 0x10;
constexpr std::uint8_t kModeSelectSp = 0x01;
constexpr std::uint8_t kModeSenseDbd = 0x08;

enum PageControl { kCurrent = 0, kChangeable = 1, kDefault = 2, kSaved = 3 };

// Copies what fits of the answer into the data-in buffer.
void answer(const std::vector<std::uint8_t>& reply, std::size_t allocation, std::uint8_t* data,
            std::size_t length) {
  // Cut to the shortest of the reply, the CDB's allocation length and the buffer; bytes past n are
  // left as they were. Example: a 96-byte INQUIRY asked with allocation 36 into a 255-byte buffer
  // copies 36 bytes.
  const std::size_t n = std::min({reply.size(), allocation, length});
  if (n != 0) std::memcpy(data, reply.data(), n);
}

void put_descriptor(std::vector<std::uint8_t>& reply, const BlockDescriptor& descriptor) {
  std::uint8_t bytes[kBlockDescriptor] = {};
  // Example: block_length 512 is 0x000200, so bytes 5 to 7 become 00 02 00, while byte 4 stays
  // zero.
  put_be32(bytes, descriptor.blocks);
  bytes[kDescriptorBlockLength] = static_cast<std::uint8_t>(descriptor.block_length >> 16);
  put_be16(bytes + kDescriptorBlockLength + 1, static_cast<std::uint16_t>(descriptor.block_length));
  reply.insert(reply.end(), bytes, bytes + kBlockDescriptor);
}

// Returns the index of the first page whose code, PS bit aside, equals code, or -1. code is
// compared as given, so callers mask it first.
int find_page(const std::vector<ModePage>& pages, std::uint8_t code) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if ((pages[i][0] & kPageCodeMask) == code) return static_cast<int>(i);
  }
  return -1;
}

int page_order(const ModePage& page) {
  const int code = page[0] & kPageCodeMask;
  // Codes run from 0 to 0x3F, so 0x40 puts page 0 after every other page.
  return code == 0 ? 0x40 : code;
}

ModePage without_ps(ModePage page) {
  page[0] &= kPageCodeMask;
  return page;
}

// Changeable bits of the parameter bytes of the pages a disk of the 1990s and 2000s carries.
struct TypicalMask {
  std::uint8_t code;
  std::vector<std::uint8_t> bytes;
};

const std::vector<TypicalMask>& typical_masks() {
  static const std::vector<TypicalMask> masks = {
      // read-write error recovery: the flags, read and write retry counts, recovery time limit
      {0x01, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF}},
      // disconnect-reconnect: ratios, bus inactivity, disconnect and connect time, burst size
      {0x02, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      // format device and rigid disk geometry: fixed by the drive
      {0x03, std::vector<std::uint8_t>(22, 0x00)},
      {0x04, std::vector<std::uint8_t>(22, 0x00)},
      // verify error recovery: EER, PER, DTE, DCR, verify retry count, recovery time limit
      {0x07, {0x0F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
      // caching: WCE and RCD, prefetch lengths, FSW and DRA, cache segments
      {0x08, {0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA0, 0xFF, 0xFF, 0xFF, 0x00,
              0x00, 0x00, 0x00}},
      // control: GLTSD, queue algorithm and QErr, busy timeout
      {0x0A, {0x02, 0xF2, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
      // informational exceptions control: PERF, EBF, EWASC, DEXCPT, TEST, LOGERR, MRIE, timer, count
      {0x1C, {0xBD, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  return masks;
}

}  // namespace

// Byte 0 is the code without PS and byte 1 the page length as given. Parameter bytes past the
// table's end get 0x00, and table bytes past the page's end are dropped. Example: a 12-byte page
// 0x01 takes the ten table bytes at offsets 2 to 11.
ModePage typical_changeable_mask(const ModePage& page) {
  ModePage mask(page.size(), 0xFF);  // vendor and unknown pages: every bit
  mask[0] = page[0] & kPageCodeMask;
  mask[1] = page[1];
  for (const TypicalMask& typical : typical_masks()) {
    if (typical.code != mask[0]) continue;
    for (std::size_t i = 2; i < mask.size(); ++i) {
      mask[i] = i - 2 < typical.bytes.size() ? typical.bytes[i - 2] : 0x00;
    }
  }
  return mask;
}

// Fixed-format sense: key in byte 2, 10 additional bytes so 18 in use, ASC and ASCQ in bytes 12
// and 13; the rest of the 64 stay zero.
DriveResult check_condition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  DriveResult result;
  result.status = 2;
  result.sense[0] = 0x70;  // current error, fixed format
  result.sense[2] = key;
  result.sense[7] = 10;  // additional sense length
  result.sense[12] = asc;
  result.sense[13] = ascq;
  return result;
}

// Byte 15 gets SKSV, C/D when the field is in the CDB, and BPV with the bit number; bytes 16 and
// 17 hold the byte number. Example: {true, 1, 4} gives 0xCC, then 00 01.
DriveResult illegal_request(std::uint8_t asc, FieldPointer field) {
  DriveResult result = check_condition(kKeyIllegalRequest, asc, 0);
  std::uint8_t specific = 0x80;  // SKSV
  if (field.in_cdb) specific |= 0x40;
  if (field.bit >= 0) specific |= static_cast<std::uint8_t>(0x08 | (field.bit & 7));
  result.sense[15] = specific;
  put_be16(result.sense.data() + 16, field.byte);
  return result;
}

SimDrive::SimDrive(const DeviceSpec& device)
    : inquiry_(device.inquiry),
      vpd_pages_(device.vpd_pages),
      medium_type_(device.medium_type),
      device_specific_(device.device_specific),
      max_blocks_(device.max_blocks),
      block_lengths_(device.block_lengths),
      can_save_(device.can_save),
      lenient_(device.lenient),
      default_descriptor_(device.block_descriptor),
      raw_descriptor_(device.block_descriptor_bytes),
      mode_sense_answer_(device.mode_sense_answer) {
  // With PS stripped here, lookups and comparisons see the bare code; mode_sense sets PS again per
  // page on the way out.
  for (const ModePage& page : device.mode_pages) default_.push_back(without_ps(page));
  // read_pages refuses duplicate codes, so a rig never gives this sort equal keys.
  std::stable_sort(default_.begin(), default_.end(),
                   [](const ModePage& a, const ModePage& b) { return page_order(a) < page_order(b); });
  saved_ = default_;
  saved_descriptor_ = default_descriptor_;
  // A saved page replaces the default only when a page of that code and size exists; others are
  // dropped without error. A saved descriptor counts only when the drive has a default descriptor.
  if (device.saved) {
    for (const ModePage& page : device.saved->pages) {
      const int i = find_page(saved_, page[0] & kPageCodeMask);
      if (i >= 0 && saved_[i].size() == page.size()) saved_[i] = without_ps(page);
    }
    if (device.saved->block_descriptor && default_descriptor_) saved_descriptor_ = device.saved->block_descriptor;
  }
  // Built in default_ order, so changeable_[i] masks current_[i]; mode_select relies on that index
  // match.
  for (const ModePage& page : default_) {
    const int given = find_page(device.changeable_pages, page[0]);
    changeable_.push_back(given >= 0 ? without_ps(device.changeable_pages[given]) : typical_changeable_mask(page));
  }
  // Powered on with the saved values.
  current_ = saved_;
  current_descriptor_ = saved_descriptor_;
  // A captured drive starts with the values it had in effect.
  if (device.current) {
    for (const ModePage& page : device.current->pages) {
      const int i = find_page(current_, page[0] & kPageCodeMask);
      if (i >= 0 && current_[i].size() == page.size()) current_[i] = without_ps(page);
    }
    if (device.current->block_descriptor && current_descriptor_) {
      current_descriptor_ = device.current->block_descriptor;
    }
  }
  refused_page_controls_ = device.captured.refused_page_controls;
  ps_bits_ = device.captured.ps_bits;

  // The space commands reuse, taken now.
  std::size_t all_pages = kModeHeader + kBlockDescriptor;
  for (const ModePage& page : default_) all_pages += page.size();
  reply_.reserve(all_pages);
  // Copying current_ into selected_ sizes each scratch page now, so mode_select's later assignment
  // reuses that storage; the call to saved_values does the same for saved_values_.
  selected_ = current_;
  carried_.reserve(current_.size());
  saved_values();
}

const SavedValues& SimDrive::saved_values() {
  saved_values_.pages = saved_;
  saved_values_.block_descriptor = saved_descriptor_;
  return saved_values_;
}

// Reads and clears the flag, so each change is reported once.
bool SimDrive::take_saved_change() {
  const bool changed = saved_changed_;
  saved_changed_ = false;
  return changed;
}

DriveResult SimDrive::execute(const std::uint8_t* cdb, std::size_t cdb_length,
                              drivers::BusDirection direction, std::uint8_t* data, std::size_t length) {
  // A CDB under 6 bytes can't hold a 6-byte command, so it is refused as an invalid opcode
  // pointing at CDB byte 0.
  if (cdb_length < 6) return illegal_request(kAscInvalidOpcode, {true, 0, -1});
  switch (cdb[0]) {
    case kOpInquiry:
      if (direction != drivers::BusDirection::kIn) break;
      return inquiry(cdb, data, length);
    case kOpModeSense6:
      if (direction != drivers::BusDirection::kIn) break;
      return mode_sense(cdb, data, length);
    case kOpModeSelect6:
      if (direction == drivers::BusDirection::kIn) break;
      // A MODE SELECT without a data-out phase gets no list, so with a nonzero list length it
      // fails as a parameter list length error.
      return mode_select(cdb, direction == drivers::BusDirection::kOut ? data : nullptr,
                         direction == drivers::BusDirection::kOut ? length : 0);
    default:
      return illegal_request(kAscInvalidOpcode, {true, 0, -1});
  }
  // A command whose data move the wrong way never gets through its data phase.
  return check_condition(kKeyAbortedCommand, kAscDataPhaseError, 0);
}

DriveResult SimDrive::inquiry(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length) {
  // The allocation length is CDB byte 4, so at most 255 bytes come back.
  const bool evpd = (cdb[1] & 0x01) != 0;
  const std::uint8_t page = cdb[2];
  const std::size_t allocation = cdb[4];
  if (!evpd) {
    // Without EVPD a nonzero page code is refused, the pointer naming CDB byte 2.
    if (page != 0) return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
    answer(inquiry_, allocation, data, length);
    return {};
  }
  const std::uint8_t peripheral = inquiry_.empty() ? 0 : inquiry_[0];
  if (page == 0x00) {
    // Page 0 is built, not taken from the rig. Byte 4 lists page 0 itself, then every other rig
    // page follows in ascending code order as std::map keeps it, and byte 3 counts the entries.
    // Example: pages {0xC0} give peripheral, 00, 00, 02, 00, C0.
    std::vector<std::uint8_t> supported = {peripheral, 0x00, 0x00, 0x00, 0x00};
    for (const auto& entry : vpd_pages_) {
      if (entry.first != 0x00) supported.push_back(entry.first);
    }
    supported[3] = static_cast<std::uint8_t>(supported.size() - 4);
    answer(supported, allocation, data, length);
    return {};
  }
  const auto found = vpd_pages_.find(page);
  if (found == vpd_pages_.end()) return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
  answer(found->second, allocation, data, length);
  return {};
}

DriveResult SimDrive::mode_sense(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length) {
  // DBD is byte 1 bit 3; the page control is the top two bits of byte 2, and the page code its low
  // six bits.
  const bool dbd = (cdb[1] & kModeSenseDbd) != 0;
  const int control = cdb[2] >> 6;
  const std::uint8_t page = cdb[2] & kPageCodeMask;
  const std::size_t allocation = cdb[4];
  // Checked first, so neither captured refusals nor can_save_ ever apply to a verbatim answer.
  if (mode_sense_answer_) {
    // The rig's bytes, whatever was asked; the allocation length cuts them.
    answer(*mode_sense_answer_, allocation, data, length);
    return {};
  }
  // A captured refusal answers check condition with the drive's own sense, ahead of the saving
  // check below.
  const auto refused = refused_page_controls_.find(control);
  if (refused != refused_page_controls_.end()) {
    DriveResult result;
    result.status = 2;
    result.sense = refused->second;
    return result;
  }
  if (control == kSaved && !can_save_) return check_condition(kKeyIllegalRequest, kAscSavingNotSupported, 0);

  // Changeable values report the current descriptor, since only default and saved have descriptors
  // of their own.
  const std::vector<ModePage>& pages = control == kCurrent      ? current_
                                       : control == kChangeable ? changeable_
                                       : control == kDefault    ? default_
                                                                : saved_;
  const std::optional<BlockDescriptor>& descriptor = control == kDefault ? default_descriptor_
                                                     : control == kSaved ? saved_descriptor_
                                                                         : current_descriptor_;
  std::vector<std::uint8_t>& reply = reply_;
  reply.assign(kModeHeader, 0);
  reply[1] = medium_type_;
  reply[2] = device_specific_;
  // A raw descriptor wins over the 8-byte one, and DBD drops either; byte 3 holds the descriptor
  // length or stays 0.
  if (raw_descriptor_ && !dbd) {
    reply[3] = static_cast<std::uint8_t>(raw_descriptor_->size());
    reply.insert(reply.end(), raw_descriptor_->begin(), raw_descriptor_->end());
  } else if (descriptor && !dbd) {
    reply[3] = kBlockDescriptor;
    put_descriptor(reply, *descriptor);
  }
  auto put_page = [&](const ModePage& p) {
    const std::size_t at = reply.size();
    reply.insert(reply.end(), p.begin(), p.end());
    const auto ps = ps_bits_.find(p[0] & kPageCodeMask);
    // PS follows the captured per-page bit where one exists, otherwise can_save_, on every page
    // control.
    if (ps != ps_bits_.end() ? ps->second : can_save_) reply[at] |= kPsBit;
  };
  if (page == kAllPages) {
    for (const ModePage& p : pages) put_page(p);
  } else {
    const int i = find_page(pages, page);
    // A page the list doesn't hold is refused with the pointer on CDB byte 2.
    if (i < 0) return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
    put_page(pages[i]);
  }
  // The mode data length is the full length, whatever the allocation length cuts off.
  reply[0] = static_cast<std::uint8_t>(std::min<std::size_t>(reply.size() - 1, 255));
  answer(reply, allocation, data, length);
  return {};
}

DriveResult SimDrive::mode_select(const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length) {
  const bool save = (cdb[1] & kModeSelectSp) != 0;
  // PF (byte 1 bit 4) must be set, and SP (bit 0) needs can_save_; each refusal points at its own
  // bit.
  if ((cdb[1] & kModeSelectPf) == 0) return illegal_request(kAscInvalidFieldInCdb, {true, 1, 4});
  if (save && !can_save_) return illegal_request(kAscInvalidFieldInCdb, {true, 1, 0});
  const std::size_t list_length = std::min<std::size_t>(cdb[4], length);
  const DriveResult length_error = check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);
  if (cdb[4] == 0) return {};  // an empty list changes nothing
  if (list_length < kModeHeader) return length_error;
  if (data[0] != 0) return illegal_request(kAscInvalidFieldInList, {false, 0, -1});
  const std::size_t bdl = data[3];
  // A descriptor given as bytes is taken back at its own length and changes nothing.
  const std::size_t descriptor_length = raw_descriptor_ ? raw_descriptor_->size() : kBlockDescriptor;
  // Example: with an 8-byte descriptor length, a block descriptor length of 16 is refused pointing
  // at list byte 3, while 0 means no descriptor. A drive with no descriptor still accepts an
  // 8-byte one, which then changes nothing.
  if (bdl != 0 && bdl != descriptor_length) return illegal_request(kAscInvalidFieldInList, {false, 3, -1});
  if (kModeHeader + bdl > list_length) return length_error;

  // Everything is checked before anything changes: a refused list changes nothing.
  std::optional<BlockDescriptor> descriptor = current_descriptor_;
  // The block length must be one of block_lengths_ (pointer at list byte 9), and the count must be
  // at most max_blocks_ (pointer at byte 4). A count of 0 keeps the current count.
  if (bdl == kBlockDescriptor && descriptor) {
    const std::uint8_t* d = data + kModeHeader;
    const std::uint32_t blocks = get_be32(d);
    const std::uint32_t block_length =
        (static_cast<std::uint32_t>(d[kDescriptorBlockLength]) << 16) | get_be16(d + kDescriptorBlockLength + 1);
    if (std::find(block_lengths_.begin(), block_lengths_.end(), block_length) == block_lengths_.end()) {
      return illegal_request(kAscInvalidFieldInList,
                             {false, static_cast<std::uint16_t>(kModeHeader + kDescriptorBlockLength), -1});
    }
    if (blocks > max_blocks_) {
      return illegal_request(kAscInvalidFieldInList, {false, static_cast<std::uint16_t>(kModeHeader), -1});
    }
    if (blocks != 0) descriptor->blocks = blocks;
    descriptor->block_length = block_length;
  }

  // Pages are changed in the reused copy and reach current_ only once the whole list has passed.
  std::vector<ModePage>& pages = selected_;
  pages = current_;
  std::vector<bool>& carried = carried_;
  carried.assign(pages.size(), false);
  std::size_t offset = kModeHeader + bdl;
  while (offset < list_length) {
    if (offset + 2 > list_length) return length_error;
    const auto at = static_cast<std::uint16_t>(offset);
    const int i = find_page(pages, data[offset] & kPageCodeMask);
    // An unknown page code is refused with the pointer on its byte, bit 5, the top bit of the code
    // field.
    if (i < 0) return illegal_request(kAscInvalidFieldInList, {false, at, 5});
    ModePage& page = pages[i];
    const std::size_t page_length = data[offset + 1];
    // The length sent must match the drive's page exactly; the pointer names the length byte.
    if (page_length + 2 != page.size()) {
      return illegal_request(kAscInvalidFieldInList, {false, static_cast<std::uint16_t>(at + 1), -1});
    }
    if (offset + 2 + page_length > list_length) return length_error;
    const ModePage& mask = changeable_[i];
    for (std::size_t b = 2; b < page.size(); ++b) {
      const std::uint8_t wanted = data[offset + b];
      // These are the bits that differ from the current value outside the changeable mask; a
      // strict drive refuses the list and points at the highest such bit. Example: wanted 0x12,
      // current 0x02 and mask 0x05 give 0x10, so bit 4 at offset+b.
      const auto fixed = static_cast<std::uint8_t>((wanted ^ page[b]) & ~mask[b]);
      if (fixed != 0 && !lenient_) {
        int bit = 7;
        while ((fixed & (1U << bit)) == 0) --bit;
        return illegal_request(kAscInvalidFieldInList, {false, static_cast<std::uint16_t>(offset + b), bit});
      }
      // Only changeable bits are taken, so a lenient drive keeps the other bits as they were: the
      // same example stores 0x02.
      page[b] = static_cast<std::uint8_t>((wanted & mask[b]) | (page[b] & ~mask[b]));
    }
    // Marks the page as sent, so SP saves only pages the list carried.
    carried[i] = true;
    offset += page_length + 2;
  }

  current_ = pages;
  current_descriptor_ = descriptor;
  // Saves only carried pages that differ from their saved value, and only an 8-byte descriptor the
  // list carried; saved_changed_ is set only when something actually changed.
  if (save) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (carried[i] && saved_[i] != pages[i]) {
        saved_[i] = pages[i];
        saved_changed_ = true;
      }
    }
    if (bdl == kBlockDescriptor && descriptor && (saved_descriptor_->blocks != descriptor->blocks ||
                                                  saved_descriptor_->block_length != descriptor->block_length)) {
      saved_descriptor_ = descriptor;
      saved_changed_ = true;
    }
  }
  return {};
}

}  // namespace tarvik::sim
