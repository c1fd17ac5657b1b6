/*
 * Sends generation-4 requests through the SCSI port of one adapter. Every request is built in the
 * shared MiniportRequest buffer as a 28-byte SRB_IO_CONTROL header, a 32-byte adapter command
 * block and a payload, and the same buffer receives the driver's reply. begin_request zeroes and
 * heads the buffer, and send_request passes it to DeviceIoControl. The two public commands then
 * read the driver status and after it the completion status from the returned block. Because the
 * buffer is shared, each call overwrites the previous call's reply.
 */
#include "controller/gen4.h"

#include <cstring>

#include "common/bytes.h"
#include "controller/direct_cdb.h"

namespace tarvik {

HANDLE PortHandles[8];
std::uint8_t MiniportRequest[kMiniportRequestSize];

namespace {

// SRB_IO_CONTROL header.
constexpr std::size_t kHeaderLength = 0;
constexpr std::size_t kTimeout = 12;
constexpr std::size_t kLength = 24;
constexpr std::uint32_t kHeaderSize = 28;
constexpr std::uint32_t kTimeoutSeconds = 360;

// Adapter command block, 32 bytes from offset 28.
constexpr std::size_t kDriverStatus = 30;
constexpr std::size_t kCompletionStatus = 32;
constexpr std::size_t kOpcode = 44;
constexpr std::uint32_t kCommandBlockSize = 32;

constexpr std::size_t kPayload = 60;  // adapter command data, or the direct-CDB record
// The data area follows the direct-CDB record: 60 + 88 = 148, the same as kMiniportPrefix.
constexpr std::size_t kDirectCdbData = kPayload + kDirectCdbSize;
constexpr std::uint8_t kDirectCdbOpcode = 4;
constexpr std::uint8_t kDirectCdbFlagBits = 0x90;
constexpr std::uint8_t kTargetMask = 0x0F;

// Zeroes only the first size bytes, the part that is sent. after_header is the value for the
// header's length field and counts everything after the 28-byte header.
void begin_request(std::size_t size, std::uint32_t after_header, std::uint8_t opcode) {
  std::memset(MiniportRequest, 0, size);
  put_le32(MiniportRequest + kHeaderLength, kHeaderSize);
  put_le32(MiniportRequest + kTimeout, kTimeoutSeconds);
  put_le32(MiniportRequest + kLength, after_header);
  MiniportRequest[kOpcode] = opcode;
}

// The same buffer and size serve as input and output, so the reply lands over the request.
bool send_request(int adapter, std::size_t size) {
  DWORD returned = 0;
  return DeviceIoControl(PortHandles[adapter], IOCTL_SCSI_MINIPORT, MiniportRequest,
                         static_cast<DWORD>(size), MiniportRequest, static_cast<DWORD>(size),
                         &returned, nullptr) != 0;
}

}  // namespace

CommandStatus adapter_command_gen4(int adapter, std::uint8_t opcode, std::uint8_t* buffer,
                                   std::size_t length) {
  // The buffer is 403 bytes and the payload starts at 60, so at most 343 bytes fit; a longer
  // length returns 0xFFFF without sending anything.
  if (length > kMiniportRequestSize - kPayload) return kGen4AdapterCommandIoctlFailed;
  const std::size_t size = kPayload + length;
  begin_request(size, static_cast<std::uint32_t>(length) + kCommandBlockSize, opcode);
  if (!send_request(adapter, size)) return kGen4AdapterCommandIoctlFailed;
  // A nonzero driver status is returned as it is, and the completion status is then not read.
  const CommandStatus driver_status = get_le16(MiniportRequest + kDriverStatus);
  if (driver_status != 0) return driver_status;
  const CommandStatus completion = get_le16(MiniportRequest + kCompletionStatus);
  // Data is copied back only on completion status 0; on any other status the caller's buffer is
  // left untouched.
  if (completion == 0 && length != 0) std::memcpy(buffer, MiniportRequest + kPayload, length);
  return completion;
}

CommandStatus direct_cdb_gen4(int adapter, std::uint8_t channel, std::uint8_t target,
                              DataDirection direction, const std::uint8_t* cdb,
                              std::uint8_t cdb_length, std::uint8_t* buffer,
                              std::uint32_t length) {
  // A data area larger than the request can hold is never sent.
  if (length > kMiniportMaxData) return kGen4DirectCdbIoctlFailed;
  const std::size_t size = kDirectCdbData + length;
  begin_request(size, length + kCommandBlockSize + static_cast<std::uint32_t>(kDirectCdbSize),
                kDirectCdbOpcode);
  // The channel goes in the high four bits and the target in the low four: channel 1, target 5
  // gives 0x15, and target 18 is masked to 2.
  const auto address = static_cast<std::uint8_t>((channel << 4) | (target & kTargetMask));
  fill_direct_cdb(MiniportRequest + kPayload, address,
                  static_cast<std::uint8_t>(direction | kDirectCdbFlagBits),
                  static_cast<std::uint16_t>(length), cdb, cdb_length);
  // A zero length moves no data (and may come with no buffer).
  const unsigned data_direction = length == 0 ? 0U : direction & kDirectionMask;
  // Outgoing data is placed after the record before sending. Incoming data is copied out only when
  // the driver status is 0.
  if (data_direction == kDirectionOut) std::memcpy(MiniportRequest + kDirectCdbData, buffer, length);

  CommandStatus status;
  if (!send_request(adapter, size)) {
    status = kGen4DirectCdbIoctlFailed;
  } else if (get_le16(MiniportRequest + kDriverStatus) != 0) {
    status = get_le16(MiniportRequest + kDriverStatus);
  } else {
    if (data_direction == kDirectionIn) std::memcpy(buffer, MiniportRequest + kDirectCdbData, length);
    status = get_le16(MiniportRequest + kCompletionStatus);
  }
  // A status of 2 from either the driver-status word or the completion word copies the sense bytes
  // from offset 22 of the record (82 in the request) into SenseCache.
  if (status == kStatusCheckCondition) {
    std::memcpy(SenseCache, MiniportRequest + kPayload + kDirectCdbSense, kSenseLength);
  }
  return status;
}

}  // namespace tarvik
