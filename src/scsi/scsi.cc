/*
 * Builds six-byte CDBs for INQUIRY, MODE SENSE and MODE SELECT and hands them to
 * send_scsi_command, which chooses the generation-5 pass-through or the generation-4 direct path
 * by DriverGeneration. It also defines the program-wide buffers that these commands fill;
 * fetch_sense copies out SenseCache, the sense data of the last check condition.
 */
#include "scsi/scsi.h"

#include <cstring>

#include "controller/adapters.h"
#include "controller/gen4.h"
#include "controller/gen5.h"

namespace tarvik {

std::uint8_t SenseCache[kSenseLength];
std::uint8_t SenseBuffer[kSenseBufferSize];
std::uint8_t InquiryBuffer[kInquiryBufferSize];
std::uint8_t VendorPageBuffer[kVendorPageBufferSize];
std::uint8_t ModePageBuffer[kModePageBufferSize];

namespace {

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpModeSelect6 = 0x15;
constexpr std::uint8_t kInquiryEvpd = 0x01;
constexpr std::uint8_t kModeSelectPfSp = 0x11;  // page format, save pages

// CDB bytes of the 6-byte commands.
constexpr std::size_t kCdbOpcode = 0;
constexpr std::size_t kCdbByte1 = 1;
constexpr std::size_t kCdbPage = 2;
constexpr std::size_t kCdbLengthByte = 4;

// Sets only bytes 0, 1, 2 and 4, leaving byte 3 and the control byte zero. The one-byte length is
// both the CDB's allocation or parameter list length and the transfer length, so the buffer must
// hold that many bytes, for example 240 for MODE SENSE.
CommandStatus send_cdb6(std::uint8_t channel, std::uint8_t target, DataDirection direction,
                        std::uint8_t opcode, std::uint8_t byte1, std::uint8_t page,
                        std::uint8_t length, std::uint8_t* buffer) {
  std::uint8_t cdb[kCdbLength] = {};
  cdb[kCdbOpcode] = opcode;
  cdb[kCdbByte1] = byte1;
  cdb[kCdbPage] = page;
  cdb[kCdbLengthByte] = length;
  return send_scsi_command(CurrentAdapter, channel, target, direction, cdb, kCdbLength, buffer,
                           length);
}

}  // namespace

CommandStatus send_scsi_command(int adapter, std::uint8_t channel, std::uint8_t target,
                                DataDirection direction, const std::uint8_t* cdb,
                                std::uint8_t cdb_length, std::uint8_t* buffer,
                                std::uint32_t length) {
  // Any generation other than 5 goes to the generation-4 path.
  if (DriverGeneration == 5) {
    return pass_through_gen5(adapter, channel, target, direction, cdb, cdb_length, buffer, length);
  }
  return direct_cdb_gen4(adapter, channel, target, direction, cdb, cdb_length, buffer, length);
}

CommandStatus scsi_inquiry(std::uint8_t channel, std::uint8_t target, std::uint8_t* buffer) {
  return send_cdb6(channel, target, kDataIn, kOpInquiry, 0, 0, kInquiryLength, buffer);
}

CommandStatus scsi_inquiry_vendor_page(std::uint8_t channel, std::uint8_t target,
                                       std::uint8_t* buffer) {
  // EVPD set with page 0xC0 asks for that vital product data page, 36 bytes long.
  return send_cdb6(channel, target, kDataIn, kOpInquiry, kInquiryEvpd, kVendorPageCode,
                   kVendorPageLength, buffer);
}

CommandStatus scsi_mode_sense(std::uint8_t channel, std::uint8_t target, std::uint8_t page,
                              std::uint8_t* buffer) {
  // Byte 2 carries the page code with page control 0 in its top two bits, so current values are
  // asked; kAllModePages (0x3F) asks for every page.
  return send_cdb6(channel, target, kDataIn, kOpModeSense6, 0, page, kModeSenseLength, buffer);
}

CommandStatus scsi_mode_select(std::uint8_t channel, std::uint8_t target, std::uint8_t* buffer,
                               std::size_t length) {
  // The parameter list length is one byte: callers keep their lists within 255 bytes.
  return send_cdb6(channel, target, kDataOut, kOpModeSelect6, kModeSelectPfSp, 0,
                   static_cast<std::uint8_t>(length), buffer);
}

void fetch_sense(std::uint8_t* buffer) { std::memcpy(buffer, SenseCache, kSenseLength); }

}  // namespace tarvik
