#include "sim/drive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bytes.h"

namespace tarvik::sim {
namespace {

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpModeSelect6 = 0x15;

constexpr std::uint8_t kKeyIllegalRequest = 0x05;
constexpr std::uint8_t kAscParameterListLength = 0x1A;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint8_t kAscInvalidFieldInList = 0x26;

constexpr std::size_t kModeHeader = 4;
constexpr std::size_t kBlockDescriptor = 8;
constexpr std::uint8_t kAllPages = 0x3F;

// Copies what fits of the answer into the data-in buffer.
void answer(const std::vector<std::uint8_t>& reply, std::size_t allocation, std::uint8_t* data,
            std::size_t length) {
  const std::size_t n = std::min({reply.size(), allocation, length});
  if (n != 0) std::memcpy(data, reply.data(), n);
}

std::vector<std::uint8_t> block_descriptor_bytes(const BlockDescriptor& descriptor) {
  std::vector<std::uint8_t> bytes(kBlockDescriptor, 0);
  put_be32(bytes.data(), descriptor.blocks);
  bytes[5] = static_cast<std::uint8_t>(descriptor.block_length >> 16);
  put_be16(bytes.data() + 6, static_cast<std::uint16_t>(descriptor.block_length));
  return bytes;
}

std::vector<std::uint8_t>* find_page(std::vector<std::vector<std::uint8_t>>& pages, std::uint8_t code) {
  for (auto& page : pages) {
    if ((page[0] & 0x3F) == code) return &page;
  }
  return nullptr;
}

}  // namespace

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

DriveResult illegal_request(std::uint8_t asc, FieldPointer field) {
  DriveResult result = check_condition(kKeyIllegalRequest, asc, 0);
  std::uint8_t specific = 0x80;  // SKSV
  if (field.in_cdb) specific |= 0x40;
  if (field.bit >= 0) specific |= static_cast<std::uint8_t>(0x08 | (field.bit & 7));
  result.sense[15] = specific;
  put_be16(result.sense.data() + 16, field.byte);
  return result;
}

SimDrive::SimDrive(DeviceSpec spec) : spec_(std::move(spec)) {
  auto order = [](const std::vector<std::uint8_t>& page) {
    const int code = page[0] & 0x3F;
    return code == 0 ? 0x40 : code;
  };
  std::stable_sort(spec_.mode_pages.begin(), spec_.mode_pages.end(),
                   [&](const auto& a, const auto& b) { return order(a) < order(b); });
}

DriveResult SimDrive::execute(const std::uint8_t* cdb, std::size_t cdb_length,
                              drivers::BusDirection direction, std::uint8_t* data, std::size_t length) {
  if (cdb_length < 6) return illegal_request(kAscInvalidOpcode, {true, 0, -1});
  switch (cdb[0]) {
    case kOpInquiry:
      if (direction != drivers::BusDirection::kIn) break;
      return inquiry(cdb, data, length);
    case kOpModeSense6:
      if (direction != drivers::BusDirection::kIn) break;
      return mode_sense(cdb, data, length);
    case kOpModeSelect6:
      return mode_select(cdb, direction == drivers::BusDirection::kOut ? data : nullptr,
                         direction == drivers::BusDirection::kOut ? length : 0);
    default:
      return illegal_request(kAscInvalidOpcode, {true, 0, -1});
  }
  // A command whose data move the wrong way never gets its data phase.
  return check_condition(0x0B, 0x4B, 0x00);  // ABORTED COMMAND, DATA PHASE ERROR
}

DriveResult SimDrive::inquiry(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length) {
  const bool evpd = (cdb[1] & 0x01) != 0;
  const std::uint8_t page = cdb[2];
  const std::size_t allocation = cdb[4];
  if (!evpd) {
    if (page != 0) return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
    answer(spec_.inquiry, allocation, data, length);
    return {};
  }
  const std::uint8_t peripheral = spec_.inquiry.empty() ? 0 : spec_.inquiry[0];
  if (page == 0x00) {
    std::vector<std::uint8_t> supported = {peripheral, 0x00, 0x00, 0x00, 0x00};
    if (spec_.vpd_c0) supported.push_back(0xC0);
    supported[3] = static_cast<std::uint8_t>(supported.size() - 4);
    answer(supported, allocation, data, length);
    return {};
  }
  if (page == 0xC0 && spec_.vpd_c0) {
    answer(*spec_.vpd_c0, allocation, data, length);
    return {};
  }
  return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
}

DriveResult SimDrive::mode_sense(const std::uint8_t* cdb, std::uint8_t* data, std::size_t length) {
  const bool dbd = (cdb[1] & 0x08) != 0;
  const std::uint8_t page = cdb[2] & 0x3F;
  const std::size_t allocation = cdb[4];

  std::vector<std::uint8_t> reply(kModeHeader, 0);
  reply[1] = spec_.medium_type;
  reply[2] = spec_.device_specific;
  if (spec_.block_descriptor && !dbd) {
    const auto descriptor = block_descriptor_bytes(*spec_.block_descriptor);
    reply[3] = static_cast<std::uint8_t>(descriptor.size());
    reply.insert(reply.end(), descriptor.begin(), descriptor.end());
  }
  if (page == kAllPages) {
    for (const auto& p : spec_.mode_pages) reply.insert(reply.end(), p.begin(), p.end());
  } else {
    const std::vector<std::uint8_t>* found = find_page(spec_.mode_pages, page);
    if (found == nullptr) return illegal_request(kAscInvalidFieldInCdb, {true, 2, -1});
    reply.insert(reply.end(), found->begin(), found->end());
  }
  // The mode data length is the full length, whatever the allocation length cuts off.
  reply[0] = static_cast<std::uint8_t>(std::min<std::size_t>(reply.size() - 1, 255));
  answer(reply, allocation, data, length);
  return {};
}

DriveResult SimDrive::mode_select(const std::uint8_t* cdb, const std::uint8_t* data, std::size_t length) {
  const std::size_t list_length = cdb[4];
  if (list_length == 0) return {};
  if (length < list_length) return check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);
  if (list_length < kModeHeader) return check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);
  if (data[0] != 0) return illegal_request(kAscInvalidFieldInList, {false, 0, -1});
  const std::size_t bdl = data[3];
  if (bdl != 0 && bdl != kBlockDescriptor) return illegal_request(kAscInvalidFieldInList, {false, 3, -1});
  if (kModeHeader + bdl > list_length) return check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);

  // Check the whole list before anything changes: a refused list changes nothing.
  auto pages = spec_.mode_pages;
  std::size_t offset = kModeHeader + bdl;
  while (offset < list_length) {
    if (offset + 2 > list_length) return check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);
    const std::uint8_t code = data[offset] & 0x3F;
    const std::size_t page_length = data[offset + 1];
    if (offset + 2 + page_length > list_length) {
      return check_condition(kKeyIllegalRequest, kAscParameterListLength, 0);
    }
    std::vector<std::uint8_t>* page = find_page(pages, code);
    if (page == nullptr) {
      return illegal_request(kAscInvalidFieldInList, {false, static_cast<std::uint16_t>(offset), 5});
    }
    if (page->size() != page_length + 2) {
      return illegal_request(kAscInvalidFieldInList, {false, static_cast<std::uint16_t>(offset + 1), -1});
    }
    std::copy(data + offset + 2, data + offset + 2 + page_length, page->begin() + 2);
    offset += page_length + 2;
  }

  if (bdl == kBlockDescriptor && spec_.block_descriptor) {
    const std::uint32_t blocks = get_be32(data + kModeHeader);
    const std::uint32_t block_length =
        (static_cast<std::uint32_t>(data[kModeHeader + 5]) << 16) | get_be16(data + kModeHeader + 6);
    if (blocks != 0) spec_.block_descriptor->blocks = blocks;
    if (block_length != 0) spec_.block_descriptor->block_length = block_length;
  }
  spec_.mode_pages = std::move(pages);
  return {};
}

}  // namespace tarvik::sim
