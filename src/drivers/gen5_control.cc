/*
 * Checks and answers the fixed-size control requests of the generation-5 control device.
 * io_control accepts one control code and a 68-byte buffer used for both input and output, and
 * checks its header. It then decodes the function code into one of the five kFunctions entries,
 * which fixes the size of the record the request points to by a 32-bit caller address. The record
 * is read through CallerMemory into a local copy, handled by one of four methods, and written back
 * only when the handler succeeds. Handlers tell the query observer what they answered, and a
 * pass-through sends its CDB to the shared ScsiBus, with its data copied through data_.
 */
#include "drivers/gen5_control.h"

#include <cstring>

#include "common/bytes.h"
#include "drivers/request_checks.h"

namespace tarvik::drivers {
namespace {

// The control request as this driver reads it; the driver's own offsets, apart from those of the
// program that builds the requests.
constexpr DWORD kControlDeviceCode = 0x90000000U;
// The request is the 28-byte header, then the function code at 40, a copy of it at 60 and the
// record address at 64: 68 bytes in all.
constexpr std::size_t kRequestSize = 68;
constexpr std::size_t kSrbHeaderLength = 0;
constexpr std::size_t kSrbTimeout = 12;
constexpr std::size_t kSrbLength = 24;
constexpr std::uint32_t kSrbSize = 28;
constexpr std::uint32_t kSrbLengthValue = 296;
constexpr std::size_t kFunctionCode = 40;
constexpr std::size_t kFunctionCodeCopy = 60;
constexpr std::size_t kRecordPointer = 64;

// Control code fields.
constexpr std::uint32_t kCodeBit29 = 1U << 29;
constexpr std::uint32_t kCodeInputBit = 1U << 30;
constexpr std::uint32_t kCodeBit31 = 1U << 31;
constexpr std::uint32_t kCodeGroup = 0x44;

// One driver function: its number, the exact size of the record it reads and writes, and whether
// its code carries the input bit.
struct Function {
  std::uint8_t number;
  std::uint32_t record_size;
  bool input;
};
// The size of the local record copy in io_control, equal to the largest record_size in kFunctions.
constexpr std::size_t kMaxRecordSize = 256;
constexpr Function kFunctions[] = {
    {0x0E, 4, false}, {0x1C, 32, false}, {0x0F, 256, false}, {0x00, 256, true}, {0x14, 112, true},
};

// Records.
constexpr std::size_t kStatusAt = 0;
constexpr std::size_t kSummaryCount = 4;
constexpr std::size_t kInfoNumber = 4;
constexpr std::size_t kInfoChannels = 60;
constexpr std::size_t kInfoTargets = 62;

// Pass-through record.
constexpr std::size_t kPtLength = 4;
constexpr std::size_t kPtAddress = 8;
constexpr std::size_t kPtController = 12;
constexpr std::size_t kPtChannel = 13;
constexpr std::size_t kPtTarget = 14;
constexpr std::size_t kPtDirection = 16;
constexpr std::size_t kPtCommandStatus = 18;
constexpr std::size_t kPtCdbRecord = 20;  // the direct-CDB record, 88 bytes
constexpr std::size_t kPtRecordSize = 112;
constexpr std::size_t kCdbAddress = 0;
constexpr std::size_t kCdbFlags = 1;
constexpr std::size_t kCdbTransfer = 2;
constexpr std::size_t kCdbLengthAt = 8;
constexpr std::size_t kCdbSenseLength = 9;
constexpr std::size_t kCdbBytes = 10;
constexpr std::size_t kCdbField = 12;
constexpr std::size_t kCdbSense = 22;
constexpr std::size_t kSenseField = 64;

// A code must have bit 29 set and bit 31 clear, group 0x44 in bits 8..15, and a number (bits
// 0..7), record size (bits 16..28) and input bit (30) that match one entry. For example,
// 0x60704414 decodes to function 0x14 with a 112-byte input record.
const Function* decode(std::uint32_t code) {
  if ((code & kCodeBit31) != 0 || (code & kCodeBit29) == 0 || ((code >> 8) & 0xFF) != kCodeGroup) {
    return nullptr;
  }
  // Every field must match, so a known number with the wrong size or input bit is refused.
  for (const Function& f : kFunctions) {
    if (f.number == (code & 0xFF) && f.record_size == ((code >> 16) & 0x1FFF) &&
        f.input == ((code & kCodeInputBit) != 0)) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

bool Gen5ControlDevice::io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer,
                                   DWORD out_size, DWORD* bytes_returned) {
  // The call's own code is fixed; the function is chosen by the code inside the request.
  if (code != kControlDeviceCode || in_buffer == nullptr || in_buffer != out_buffer ||
      in_size != kRequestSize || out_size != kRequestSize) {
    return false;
  }
  const auto* request = static_cast<const std::uint8_t*>(in_buffer);
  // This code is read once here, checked against its copy at 60, and then decoded.
  const std::uint32_t function_code = get_le32(request + kFunctionCode);
  // Apart from the header values, the two codes and the record address, the request is zero.
  if (get_le32(request + kSrbHeaderLength) != kSrbSize || get_le32(request + kSrbTimeout) == 0 ||
      get_le32(request + kSrbLength) != kSrbLengthValue || !all_zero(request + 4, 8) ||
      !all_zero(request + 16, 8) || !all_zero(request + 28, 12) || !all_zero(request + 44, 16) ||
      get_le32(request + kFunctionCodeCopy) != function_code) {
    return false;
  }
  const Function* function = decode(function_code);
  if (function == nullptr) return false;
  // The record is worked on in a copy, read from the caller's memory and written back to it.
  const std::uint32_t record_address = get_le32(request + kRecordPointer);
  std::uint8_t record[kMaxRecordSize];
  // Only record_size bytes are read, and only they are written back. A failed read fails the call
  // before any handler runs.
  if (!memory_->read(record_address, record, function->record_size)) return false;

  bool ok = true;
  switch (function->number) {
    case 0x0E:
      // Functions 0x0E and 0x1C are both start-up queries; they select the first or the second
      // configured outcome.
      ok = startup_query(0, record, function->record_size);
      break;
    case 0x1C:
      ok = startup_query(1, record, function->record_size);
      break;
    case 0x0F:
      ok = count_query(record, function->record_size);
      break;
    case 0x00:
      ok = controller_info(record);
      break;
    case 0x14:
      // The pass-through takes its time-out from the request header, which was checked above to be
      // non-zero.
      ok = pass_through(record, get_le32(request + kSrbTimeout));
      break;
    default:
      ok = false;
  }
  // A handler's false or a failed write-back fails the whole call and leaves bytes_returned
  // untouched.
  if (!ok || !memory_->write(record_address, record, function->record_size)) return false;
  *bytes_returned = kRequestSize;
  return true;
}

// The observer is told before the outcome is applied, so it hears of failing calls too. On success
// the record is cleared and carries only the configured status in its first four bytes.
bool Gen5ControlDevice::startup_query(int which, std::uint8_t* record, std::uint32_t record_size) {
  const Gen5QueryOutcome& outcome = config_.startup[static_cast<std::size_t>(which)];
  QueryEvent event{which == 0 ? "startup_1" : "startup_2"};
  event.ioctl_failed = outcome.ioctl_fails;
  event.status = outcome.status;
  tell(event);
  if (outcome.ioctl_fails) return false;
  std::memset(record, 0, record_size);
  put_le32(record + kStatusAt, outcome.status);
  return true;
}

bool Gen5ControlDevice::count_query(std::uint8_t* record, std::uint32_t record_size) {
  QueryEvent event{"controller_count"};
  event.ioctl_failed = config_.count_ioctl_fails;
  event.status = config_.count_status;
  // A count reaches the observer only when the query succeeds with status 0, which is also the
  // only case in which the record carries it.
  if (!config_.count_ioctl_fails && config_.count_status == 0) event.count = config_.reported_count;
  tell(event);
  if (config_.count_ioctl_fails) return false;
  std::memset(record, 0, record_size);
  put_le32(record + kStatusAt, config_.count_status);
  // The count is one byte at offset 4. A non-zero status leaves that byte zero from the clear
  // above.
  if (config_.count_status == 0) record[kSummaryCount] = config_.reported_count;
  return true;
}

bool Gen5ControlDevice::controller_info(std::uint8_t* record) {
  // The caller names the controller in byte 4 and must leave the status field zero. This record is
  // not cleared, so the caller's other bytes come back as sent.
  const std::size_t number = record[kInfoNumber];
  if (get_le32(record + kStatusAt) != 0) return false;
  QueryEvent event{"controller_info"};
  event.number = static_cast<int>(number);
  // An unknown controller number is still a successful call: the record gets kNoSuchController,
  // and the observer hears of it.
  if (number >= config_.controllers.size()) {
    put_le32(record + kStatusAt, kNoSuchController);
    event.status = kNoSuchController;
    tell(event);
    return true;
  }
  const Gen5ControllerConfig& controller = config_.controllers[number];
  event.ioctl_failed = controller.info_ioctl_fails;
  // A failing call reports status 0 to the observer, since no configured status reaches the record
  // in that case.
  event.status = controller.info_ioctl_fails ? 0 : controller.info_status;
  tell(event);
  if (controller.info_ioctl_fails) return false;
  if (controller.info_status != 0) {
    put_le32(record + kStatusAt, controller.info_status);
    return true;
  }
  // Only a successful answer writes the channel and target counts, at offsets 60 and 62.
  record[kInfoChannels] = controller.channels;
  record[kInfoTargets] = controller.targets;
  return true;
}

bool Gen5ControlDevice::pass_through(std::uint8_t* record, std::uint32_t timeout_seconds) {
  // Record layout: data length at 4, data address at 8, controller, channel and target at 12..14,
  // direction at 16, command status at 18, and an 88-byte direct-CDB record from 20.
  const std::uint32_t length = get_le32(record + kPtLength);
  const std::uint8_t channel = record[kPtChannel];
  const std::uint8_t target = record[kPtTarget];
  const unsigned direction = record[kPtDirection];
  std::uint8_t* cdb_record = record + kPtCdbRecord;
  const std::size_t cdb_length = cdb_record[kCdbLengthAt];
  // The data buffer, copied from the caller's memory (for every direction, so that what a drive
  // does not fill stays as the caller left it) and written back after a read.
  std::uint8_t* data = data_.data();
  // A length of 0 needs no read. A length above kMaxData counts as unreadable, so the checks below
  // refuse it.
  const bool data_readable =
      length == 0 || (length <= kMaxData && memory_->read(get_le32(record + kPtAddress), data, length));
  // The outer fields must agree with the inner direct-CDB record: its transfer equals length, and
  // its address packs channel high and target low (channel 1, target 5 gives 0x15). Its flags are
  // 0x90 plus the direction. Status, command status, padding, unused CDB bytes and sense must be
  // zero.
  if (get_le32(record + kStatusAt) != 0 || record[15] != 0 || record[17] != 0 ||
      get_le16(record + kPtCommandStatus) != 0 || direction > 2 || (direction == 0 && length != 0) ||
      length > 0xFFFF || !data_readable ||
      get_le16(cdb_record + kCdbTransfer) != length ||
      cdb_record[kCdbAddress] != static_cast<std::uint8_t>((channel << 4) | target) ||
      cdb_record[kCdbFlags] != (0x90U | direction) || !all_zero(cdb_record + 4, 4) ||
      cdb_length == 0 || cdb_length > kCdbField || cdb_record[kCdbSenseLength] != kSenseField ||
      !all_zero(cdb_record + kCdbBytes + cdb_length, kCdbField - cdb_length) ||
      !all_zero(cdb_record + kCdbSense, kSenseField) ||
      !all_zero(record + kPtCdbRecord + 86, kPtRecordSize - kPtCdbRecord - 86)) {
    return false;
  }
  const std::size_t controller_number = record[kPtController];
  // A controller number beyond the configuration gets kNoSuchController before any bus command is
  // sent, and the call succeeds.
  if (controller_number >= config_.controllers.size()) {
    put_le32(record + kStatusAt, kNoSuchController);
    return true;
  }

  BusCommand command;
  // The controller number chooses the bus adapter; channel and target pass through unchanged.
  command.adapter = config_.controllers[controller_number].bus_adapter;
  command.channel = channel;
  command.target = target;
  command.cdb = cdb_record + kCdbBytes;
  command.cdb_length = cdb_length;
  command.direction = bus_direction(direction);
  // The bus works on data_, not on caller memory; after a read the copy is written back.
  command.data = data;
  command.data_length = length;
  command.timeout_seconds = timeout_seconds;
  const BusResult result = bus_.execute(command);
  // A transport failure fails the call before any write-back, so the caller's buffer stays as it
  // was.
  if (result.outcome == BusOutcome::kTransportFailure) return false;
  // Read data is copied back for both driver errors and completions, before any status is set; a
  // failed copy fails the call.
  if (direction == 1 && length != 0 && !memory_->write(get_le32(record + kPtAddress), data, length)) return false;
  switch (result.outcome) {
    case BusOutcome::kTransportFailure:
      return false;
    case BusOutcome::kDriverError:
      // The request status in full; sense data that came with it stand in the record.
      put_le32(record + kStatusAt, result.request_status != 0 ? result.request_status : result.status);
      std::memcpy(cdb_record + kCdbSense, result.sense, kSenseField);
      return true;
    case BusOutcome::kCompleted:
      break;
  }
  // A completed command leaves the record status zero and puts the device status into the 16-bit
  // command status at 18.
  put_le16(record + kPtCommandStatus, result.status);
  if (result.status == 2) std::memcpy(cdb_record + kCdbSense, result.sense, kSenseField);
  return true;
}

}  // namespace tarvik::drivers
