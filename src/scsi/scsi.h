// The SCSI commands that the utility sends, their status, and the program-wide data buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

// 0 success, 2 check condition (sense data in SenseCache), 14 no device at the address, 1 / 0xFFFF /
// 155 a failed driver call, 0xFFFE a generation-5 request status with nothing in its low 16 bits;
// any other value is the driver's or the controller's own status.
using CommandStatus = std::uint16_t;

constexpr CommandStatus kStatusGood = 0;
constexpr CommandStatus kStatusCheckCondition = 2;
constexpr CommandStatus kStatusNoDevice = 14;

// Bits 1 to 0 carry the direction of the data transfer.
using DataDirection = std::uint8_t;
constexpr DataDirection kDataIn = 0x81;   // from the drive to the host
constexpr DataDirection kDataOut = 0x82;  // from the host to the drive
constexpr std::uint8_t kDirectionMask = 0x03;
constexpr std::uint8_t kDirectionIn = 1;
constexpr std::uint8_t kDirectionOut = 2;

constexpr std::size_t kSenseLength = 64;
constexpr std::size_t kSenseBufferSize = 96;
constexpr std::size_t kInquiryBufferSize = 80;
constexpr std::size_t kInquiryLength = 44;
constexpr std::size_t kVendorPageBufferSize = 96;
constexpr std::size_t kVendorPageLength = 36;
constexpr std::size_t kModePageBufferSize = 0xFFFF;
constexpr std::size_t kModeSenseLength = 240;
constexpr std::size_t kCdbLength = 6;

constexpr std::uint8_t kAllModePages = 0x3F;
constexpr std::uint8_t kVendorPageCode = 0xC0;

// Standard inquiry data.
constexpr std::size_t kInquiryPeripheral = 0;
constexpr std::size_t kInquiryVendor = 8;
constexpr std::size_t kInquiryProduct = 16;
constexpr std::size_t kInquiryTextLength = 36;  // vendor, product, revision, vendor-specific bytes

// Mode parameter data of MODE SENSE(6) and MODE SELECT(6).
constexpr std::size_t kModeDataLength = 0;
constexpr std::size_t kModeMediumType = 1;
constexpr std::size_t kModeDeviceSpecific = 2;
constexpr std::size_t kModeBlockDescriptorLength = 3;
constexpr std::size_t kModeHeaderLength = 4;
constexpr std::size_t kShortBlockDescriptorLength = 8;
constexpr std::size_t kModeFirstPage = kModeHeaderLength + kShortBlockDescriptorLength;

extern std::uint8_t SenseCache[kSenseLength];
extern std::uint8_t SenseBuffer[kSenseBufferSize];
extern std::uint8_t InquiryBuffer[kInquiryBufferSize];
extern std::uint8_t VendorPageBuffer[kVendorPageBufferSize];
extern std::uint8_t ModePageBuffer[kModePageBufferSize];

// Hands one CDB to the transport of DriverGeneration and returns its status unchanged.
CommandStatus send_scsi_command(int adapter, std::uint8_t channel, std::uint8_t target,
                                DataDirection direction, const std::uint8_t* cdb,
                                std::uint8_t cdb_length, std::uint8_t* buffer,
                                std::uint32_t length);

CommandStatus scsi_inquiry(std::uint8_t channel, std::uint8_t target, std::uint8_t* buffer);
CommandStatus scsi_inquiry_vendor_page(std::uint8_t channel, std::uint8_t target,
                                       std::uint8_t* buffer);
CommandStatus scsi_mode_sense(std::uint8_t channel, std::uint8_t target, std::uint8_t page,
                              std::uint8_t* buffer);
CommandStatus scsi_mode_select(std::uint8_t channel, std::uint8_t target, std::uint8_t* buffer,
                               std::size_t length);

// Copies the 64 bytes of SenseCache, the sense data of the last check condition.
void fetch_sense(std::uint8_t* buffer);

}  // namespace tarvik
