/*
 * Checks and answers the miniport requests of one generation-4 port. io_control accepts one
 * control code and a single buffer used for both input and output. It checks the request header
 * and the command block, then dispatches on the opcode byte to adapter_info or direct_cdb, and
 * each of these writes its answer back into that same buffer. The direct-CDB path turns the record
 * into a BusCommand for the shared ScsiBus and copies the resulting status and sense into the
 * request. Any malformed field makes the call return false, which the caller sees as a failed
 * I/O-control call.
 */
#include "drivers/gen4_port.h"

#include <cstring>

#include "common/bytes.h"
#include "drivers/request_checks.h"

namespace tarvik::drivers {
namespace {

// The miniport request as this driver reads it. These offsets are the driver's own, kept apart
// from those of the program that builds the requests, so that a mistake on either side shows.
constexpr DWORD kMiniportCode = 0x0004D008U;
// Request header: a 28-byte block whose first field must equal its own size, 28; the length field
// at offset 24 counts every byte after the header.
constexpr std::size_t kSrbHeaderLength = 0;
constexpr std::size_t kSrbSignature = 4;
constexpr std::size_t kSrbTimeout = 12;
constexpr std::size_t kSrbControlCode = 16;
constexpr std::size_t kSrbReturnCode = 20;
constexpr std::size_t kSrbLength = 24;
constexpr std::uint32_t kSrbSize = 28;

// The command block fills bytes 28..59. The driver reads the opcode at 44 and writes its driver
// status at 30 and the completion status at 32; on input every byte but the opcode must be zero.
constexpr std::size_t kBlockStart = 28;  // adapter command block, 32 bytes
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kDriverStatusAt = 30;
constexpr std::size_t kCompletionAt = 32;
constexpr std::size_t kOpcodeAt = 44;
constexpr std::size_t kDataStart = 60;

constexpr std::uint8_t kOpAdapterInfo = 0xA0;
constexpr std::uint8_t kOpDirectCdb = 4;
constexpr std::size_t kAdapterInfoSize = 64;

// The direct-CDB record at offset 60.
constexpr std::size_t kRecordSize = 88;
constexpr std::size_t kRecAddress = 0;
constexpr std::size_t kRecFlags = 1;
constexpr std::size_t kRecTransfer = 2;
constexpr std::size_t kRecReserved = 4;
constexpr std::size_t kRecCdbLength = 8;
constexpr std::size_t kRecSenseLength = 9;
constexpr std::size_t kRecCdb = 10;
constexpr std::size_t kRecCdbField = 12;
constexpr std::size_t kRecSense = 22;
constexpr std::size_t kRecSenseField = 64;
constexpr std::size_t kRecTail = 86;

// The largest accepted request is 60 + 88 + 65535 = 65683 bytes. The 0xFFFF data limit is the most
// the record's 16-bit transfer field can state.
constexpr std::size_t kMaxRequest = kDataStart + kRecordSize + 0xFFFF;

// Everything of the command block but the opcode is zero in a request.
bool block_is_clean(const std::uint8_t* request) {
  // Checks the two ranges around the opcode byte: 28..43 (16 bytes) and 45..59 (15 bytes).
  return all_zero(request + kBlockStart, kOpcodeAt - kBlockStart) &&
         all_zero(request + kOpcodeAt + 1, kBlockStart + kBlockSize - kOpcodeAt - 1);
}

}  // namespace

bool Gen4Port::io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer,
                          DWORD out_size, DWORD* bytes_returned) {
  // The answer is written in place, so input and output must be the same buffer. A size below 60
  // cannot hold the header and the command block.
  if (code != kMiniportCode || in_buffer == nullptr || in_buffer != out_buffer ||
      in_size != out_size || in_size < kDataStart || in_size > kMaxRequest) {
    return false;
  }
  auto* request = static_cast<std::uint8_t*>(in_buffer);
  // For a 148-byte request, the length field at 24 must read 120; the time-out must be non-zero,
  // because it becomes the bus command's time-out.
  if (get_le32(request + kSrbHeaderLength) != kSrbSize || !all_zero(request + kSrbSignature, 8) ||
      get_le32(request + kSrbTimeout) == 0 || get_le32(request + kSrbControlCode) != 0 ||
      get_le32(request + kSrbReturnCode) != 0 || get_le32(request + kSrbLength) != in_size - kSrbSize ||
      !block_is_clean(request)) {
    return false;
  }
  // Everything after the command block; for a direct-CDB request, this is the 88-byte record
  // followed by the data.
  const std::uint32_t data_length = in_size - static_cast<std::uint32_t>(kDataStart);
  bool ok = false;
  switch (request[kOpcodeAt]) {
    case kOpAdapterInfo:
      ok = adapter_info(request, data_length);
      // The observer hears of the query whether it succeeded or not. A failed query reports status
      // 0, because nothing was written into the request in that case.
      if (on_query_) {
        QueryEvent event{"adapter_info"};
        event.number = config_.bus_adapter;
        event.ioctl_failed = !ok;
        event.status = ok ? get_le16(request + kDriverStatusAt) : 0;
        on_query_(event);
      }
      break;
    case kOpDirectCdb: ok = direct_cdb(request, data_length); break;
    default: return false;
  }
  // bytes_returned is set only on success, to the whole request size, since the answer overwrites
  // the request in place.
  if (ok) *bytes_returned = in_size;
  return ok;
}

bool Gen4Port::adapter_info(std::uint8_t* request, std::uint32_t data_length) {
  // The configured outcome chooses one of three ends: fail the call, answer with only a driver
  // status at offset 30, or fill the information area.
  switch (config_.info_query) {
    case Gen4PortConfig::InfoQuery::kIoctlFails:
      return false;
    case Gen4PortConfig::InfoQuery::kDriverStatus:
      put_le16(request + kDriverStatusAt, config_.info_driver_status);
      return true;
    case Gen4PortConfig::InfoQuery::kAnswers:
      break;
  }
  if (data_length < kAdapterInfoSize) return false;
  std::uint8_t* info = request + kDataStart;
  // The whole data area is cleared, not just the 64 bytes used, so every byte past the answer
  // comes back zero.
  std::memset(info, 0, data_length);
  info[4] = config_.targets;
  info[5] = config_.channels;
  // Six model characters, written from byte 16 of the information area.
  constexpr std::uint8_t kModel[] = {'K', 'R', '5', '2', '0', '0'};
  std::memcpy(info + 16, kModel, sizeof kModel);
  return true;
}

bool Gen4Port::direct_cdb(std::uint8_t* request, std::uint32_t data_length) {
  if (data_length < kRecordSize) return false;
  std::uint8_t* record = request + kDataStart;
  std::uint8_t* data = record + kRecordSize;
  // The transfer is whatever follows the record: a data area of 248 bytes gives a 160-byte
  // transfer.
  const std::uint32_t transfer = data_length - static_cast<std::uint32_t>(kRecordSize);
  const std::uint8_t flags = record[kRecFlags];
  const std::size_t cdb_length = record[kRecCdbLength];
  // The low two bits of the flags byte give the direction; the remaining bits must equal 0x90
  // exactly.
  const unsigned direction = flags & 3U;
  // The record must agree with the request size: the transfer field equals the bytes after the
  // record, and direction 0 carries no data. Direction 3 is refused. The CDB is 1 to 12 bytes with
  // its unused bytes zero. The sense length is 64, and the sense field and the last two bytes are
  // zero.
  if ((flags & ~3U) != 0x90 || direction == 3 || (direction == 0 && transfer != 0) ||
      get_le16(record + kRecTransfer) != transfer || !all_zero(record + kRecReserved, 4) ||
      cdb_length == 0 || cdb_length > kRecCdbField || record[kRecSenseLength] != kRecSenseField ||
      !all_zero(record + kRecCdb + cdb_length, kRecCdbField - cdb_length) ||
      !all_zero(record + kRecSense, kRecSenseField) || !all_zero(record + kRecTail, 2)) {
    return false;
  }
  // The data area of a read is the adapter's to fill and comes in empty.
  if (direction == 1 && !all_zero(data, transfer)) return false;

  BusCommand command;
  command.adapter = config_.bus_adapter;
  // The address byte packs the channel in its high nibble and the target in its low one: 0x23 is
  // channel 2, target 3.
  command.channel = static_cast<std::uint8_t>(record[kRecAddress] >> 4);
  command.target = static_cast<std::uint8_t>(record[kRecAddress] & 0x0F);
  // The CDB and data pointers lead into the request itself, so the bus reads the CDB there and
  // writes read data straight into the caller's buffer.
  command.cdb = record + kRecCdb;
  command.cdb_length = cdb_length;
  command.direction = bus_direction(direction);
  command.data = data;
  command.data_length = transfer;
  command.timeout_seconds = get_le32(request + kSrbTimeout);
  const BusResult result = bus_.execute(command);
  switch (result.outcome) {
    // A transport failure fails the call. A driver error still succeeds: it writes only the driver
    // status at 30 and leaves the completion status zero.
    case BusOutcome::kTransportFailure:
      return false;
    case BusOutcome::kDriverError:
      put_le16(request + kDriverStatusAt, result.status);
      return true;
    case BusOutcome::kCompleted:
      break;
  }
  put_le16(request + kCompletionAt, result.status);
  // Sense data is copied back only when the device status is 2; otherwise the sense field stays
  // zero, as checked on entry.
  if (result.status == 2) std::memcpy(record + kRecSense, result.sense, kRecSenseField);
  return true;
}

}  // namespace tarvik::drivers
