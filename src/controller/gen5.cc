/*
 * Talks to the generation-5 driver through one control device. control_request_gen5 wraps a
 * function's control code and its record's driver address in the shared ControlRequest and sends
 * it, and the driver writes its request status into the first word of that record.
 * start_control_device opens the device and sends two start-up queries, whose statuses are not
 * checked, and it must run before query_controller_count and the per-controller queries.
 * pass_through_gen5 sends one CDB through PassThroughRecord and folds the request status and the
 * command status into one 16-bit result.
 */
#include "controller/gen5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "controller/direct_cdb.h"

namespace tarvik {

// Stays INVALID_HANDLE_VALUE until start_control_device runs; every later request uses this
// handle.
HANDLE ControlDeviceHandle = INVALID_HANDLE_VALUE;
std::uint8_t ControlRequest[kControlRequestSize];
std::uint8_t ControllerSummary[kControllerSummarySize];
std::uint8_t ControllerInfo[kControllerInfoSize];
std::uint8_t PassThroughRecord[kPassThroughRecordSize];

namespace {

const char kControlDeviceName[] = "\\\\.\\OrmDevice0";

std::uint8_t StartupRecord1[kStartupRecord1Size];
std::uint8_t StartupRecord2[kStartupRecord2Size];

// ControlRequest: an SRB_IO_CONTROL header, then the function's control code (twice) and the
// 32-bit address of its record.
constexpr std::size_t kHeaderLength = 0;
constexpr std::size_t kTimeout = 12;
constexpr std::size_t kLength = 24;
constexpr std::size_t kControlCode = 40;
constexpr std::size_t kControlCodeAgain = 60;
constexpr std::size_t kRecordAddress = 64;
constexpr std::uint32_t kHeaderSize = 28;
constexpr std::uint32_t kTimeoutSeconds = 360;
constexpr std::uint32_t kRequestLength = 296;

// Every record starts with the request status that the driver writes.
constexpr std::size_t kRecordStatus = 0;

// PassThroughRecord.
constexpr std::size_t kPtDataLength = 4;
constexpr std::size_t kPtDataAddress = 8;
constexpr std::size_t kPtController = 12;
constexpr std::size_t kPtChannel = 13;
constexpr std::size_t kPtTarget = 14;
constexpr std::size_t kPtDirection = 16;
constexpr std::size_t kPtCommandStatus = 18;
constexpr std::size_t kPtDirectCdb = 20;
constexpr std::uint8_t kPtFlagBits = 0x10;

}  // namespace

HANDLE open_control_device() {
  HANDLE handle = CreateFileA(kControlDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "Cannot open %s. No Quendal driver detected.\n", kControlDeviceName);
    std::exit(0);  // the normal exit flushes and closes the log
  }
  return handle;
}

std::uint32_t control_request_gen5(HANDLE handle, std::uint32_t control_code,
                                   std::uint8_t* record) {
  std::memset(ControlRequest, 0, sizeof ControlRequest);
  put_le32(ControlRequest + kHeaderLength, kHeaderSize);
  put_le32(ControlRequest + kTimeout, kTimeoutSeconds);
  put_le32(ControlRequest + kLength, kRequestLength);
  put_le32(ControlRequest + kControlCode, control_code);
  put_le32(ControlRequest + kControlCodeAgain, control_code);
  // The driver reaches the record through this address rather than through the request, so the
  // status is read below from the record, not from ControlRequest.
  put_le32(ControlRequest + kRecordAddress, driver_address(record));
  DWORD returned = 0;
  if (DeviceIoControl(handle, kGen5IoControlCode, ControlRequest, kControlRequestSize,
                      ControlRequest, kControlRequestSize, &returned, nullptr) == 0) {
    return kGen5IoctlFailed;
  }
  // Every caller here treats any nonzero value as a failure.
  return get_le32(record + kRecordStatus);
}

void start_control_device() {
  ControlDeviceHandle = open_control_device();
  control_request_gen5(ControlDeviceHandle, kStartupQuery1, StartupRecord1);
  control_request_gen5(ControlDeviceHandle, kStartupQuery2, StartupRecord2);
}

int query_controller_count() {
  // A failed count query reads as no controllers, which leaves scan_adapters_gen5 with an empty
  // table.
  if (control_request_gen5(ControlDeviceHandle, kControllerCountQuery, ControllerSummary) != 0) {
    return 0;
  }
  // The count is one byte, so at most 255, and scan_adapters_gen5 caps it at kMaxAdapters.
  return ControllerSummary[kSummaryControllerCount];
}

CommandStatus pass_through_gen5(int adapter, std::uint8_t channel, std::uint8_t target,
                                DataDirection direction, const std::uint8_t* cdb,
                                std::uint8_t cdb_length, std::uint8_t* buffer,
                                std::uint32_t length) {
  std::memset(PassThroughRecord, 0, sizeof PassThroughRecord);
  put_le32(PassThroughRecord + kPtDataLength, length);
  // The data area is passed by address and length, not copied into the record, so no copy in or
  // out is made here.
  put_le32(PassThroughRecord + kPtDataAddress, driver_address(buffer));
  PassThroughRecord[kPtController] = static_cast<std::uint8_t>(adapter);
  PassThroughRecord[kPtChannel] = channel;
  PassThroughRecord[kPtTarget] = target;
  // Only the direction bits go into this byte; the full direction value, with flag bit 0x10 added,
  // goes into the direct-CDB record.
  PassThroughRecord[kPtDirection] = direction & kDirectionMask;
  // The target is not masked to four bits in this generation's address byte.
  fill_direct_cdb(PassThroughRecord + kPtDirectCdb, static_cast<std::uint8_t>((channel << 4) | target),
                  static_cast<std::uint8_t>(direction | kPtFlagBits),
                  static_cast<std::uint16_t>(length), cdb, cdb_length);

  std::uint32_t status = control_request_gen5(ControlDeviceHandle, kPassThrough, PassThroughRecord);
  // A request status of 0 means the driver took the request; only then is the command's own 16-bit
  // status read from the record.
  if (status == 0) status = get_le16(PassThroughRecord + kPtCommandStatus);
  // The caller sees the low 16 bits; a failure must never read as success there.
  CommandStatus result = static_cast<CommandStatus>(status);
  // Request status 0xC0000000 truncates to 0, which would read as success, so it becomes 0xFFFE.
  // Request status 0x00010002 truncates to 2 and is then handled as a check condition.
  if (status != 0 && result == kStatusGood) result = kGen5StatusBeyond16Bits;
  // Every status 2, whichever status word gave it, comes with the sense data of this command.
  if (result == kStatusCheckCondition) {
    // The sense bytes sit at offset 22 of the direct-CDB record, which is offset 42 of the
    // pass-through record.
    std::memcpy(SenseCache, PassThroughRecord + kPtDirectCdb + kDirectCdbSense, kSenseLength);
  }
  return result;
}

}  // namespace tarvik
