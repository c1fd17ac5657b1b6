#include "linux/sense_format.h"

#include <scsi/sg_lib.h>

#include <cstring>

#include "common/bytes.h"

namespace tarvik::linux_scsi {
namespace {

// Response codes (byte 0, bits 0-6).
constexpr std::uint8_t kResponseCodeMask = 0x7F;
constexpr std::uint8_t kFixedCurrent = 0x70;
constexpr std::uint8_t kFixedDeferred = 0x71;
constexpr std::uint8_t kDescriptorCurrent = 0x72;
constexpr std::uint8_t kDescriptorDeferred = 0x73;

// Fixed format.
constexpr std::size_t kFixedLength = 18;
constexpr std::uint8_t kFixedValid = 0x80;          // byte 0: the information field is valid
constexpr std::size_t kFixedInformation = 3;        // bytes 3-6
constexpr std::size_t kFixedCommandSpecific = 8;    // bytes 8-11
constexpr std::size_t kFixedKeySpecific = 15;       // bytes 15-17

// Descriptor format: the information and command-specific information descriptors carry an
// 8-byte field at offset 4, 12 bytes in all; the sense-key-specific descriptor carries its three
// bytes at offset 4.
constexpr int kInformationDescriptor = 0x00;
constexpr int kCommandSpecificDescriptor = 0x01;
constexpr std::size_t kFieldDescriptorLength = 12;
constexpr int kKeySpecificDescriptor = 0x02;
constexpr std::size_t kDescriptorKeySpecific = 4;
constexpr std::size_t kKeySpecificLength = 3;
constexpr std::uint8_t kKeySpecificValid = 0x80;    // SKSV

bool fits_32(std::uint64_t value) { return value <= 0xFFFFFFFFULL; }

// Whether the first descriptor of TYPE in the sense data lies whole within their LENGTH valid
// bytes. The library finds a descriptor by where it starts, and reads its 8-byte field without
// asking whether the sense data hold it: a descriptor cut off by the sense length is not read.
bool descriptor_fits(const std::uint8_t* sense, std::size_t length, int type) {
  const std::uint8_t* descriptor = sg_scsi_sense_desc_find(sense, static_cast<int>(length), type);
  return descriptor != nullptr &&
         static_cast<std::size_t>(descriptor - sense) + kFieldDescriptorLength <= length;
}

}  // namespace

std::size_t to_fixed_format(std::uint8_t* sense, std::size_t length, std::size_t capacity) {
  if (length == 0 || capacity < kFixedLength) return length;
  const std::uint8_t code = sense[0] & kResponseCodeMask;
  if (code != kDescriptorCurrent && code != kDescriptorDeferred) return length;
  const int valid = static_cast<int>(length);
  sg_scsi_sense_hdr header{};
  if (!sg_scsi_normalize_sense(sense, valid, &header)) return length;

  std::uint8_t fixed[kFixedLength] = {};
  sg_build_sense_buffer(false, fixed, header.sense_key, header.asc, header.ascq);
  fixed[0] = code == kDescriptorDeferred ? kFixedDeferred : kFixedCurrent;
  std::uint64_t information = 0;
  if (descriptor_fits(sense, length, kInformationDescriptor) &&
      sg_get_sense_info_fld(sense, valid, &information) && fits_32(information)) {
    fixed[0] |= kFixedValid;
    put_be32(fixed + kFixedInformation, static_cast<std::uint32_t>(information));
  }
  std::uint64_t command_specific = 0;
  if (descriptor_fits(sense, length, kCommandSpecificDescriptor) &&
      sg_get_sense_cmd_spec_fld(sense, valid, &command_specific) && fits_32(command_specific))
    put_be32(fixed + kFixedCommandSpecific, static_cast<std::uint32_t>(command_specific));
  const std::uint8_t* key_specific = sg_scsi_sense_desc_find(sense, valid, kKeySpecificDescriptor);
  if (key_specific != nullptr && key_specific + kDescriptorKeySpecific + kKeySpecificLength <= sense + length &&
      (key_specific[kDescriptorKeySpecific] & kKeySpecificValid) != 0)
    std::memcpy(fixed + kFixedKeySpecific, key_specific + kDescriptorKeySpecific, kKeySpecificLength);

  std::memset(sense, 0, capacity);
  std::memcpy(sense, fixed, kFixedLength);
  return kFixedLength;
}

}  // namespace tarvik::linux_scsi
