// Requests to the generation-5 driver: one control device for every controller, I/O-control code
// 0x90000000, a 68-byte ControlRequest that points to the record of a driver function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "scsi/scsi.h"

namespace tarvik {

constexpr DWORD kGen5IoControlCode = 0x90000000U;
constexpr std::size_t kControlRequestSize = 68;

// Control codes: function number, group byte 0x44, record size, bit 29, bit 30 for input records.
constexpr std::uint32_t kStartupQuery1 = 0x2004440EU;
constexpr std::uint32_t kStartupQuery2 = 0x2020441CU;
constexpr std::uint32_t kControllerCountQuery = 0x2100440FU;
constexpr std::uint32_t kControllerInfoQuery = 0x61004400U;
constexpr std::uint32_t kPassThrough = 0x60704414U;

constexpr std::size_t kStartupRecord1Size = 4;
constexpr std::size_t kStartupRecord2Size = 32;
constexpr std::size_t kControllerSummarySize = 256;
constexpr std::size_t kControllerInfoSize = 256;
constexpr std::size_t kPassThroughRecordSize = 112;

constexpr std::size_t kSummaryControllerCount = 4;
constexpr std::size_t kInfoControllerNumber = 4;
constexpr std::size_t kInfoChannels = 60;
constexpr std::size_t kInfoTargets = 62;

constexpr std::uint32_t kGen5IoctlFailed = 155;
// A pass-through whose request status is not 0 but has no bit in its low 16 bits (0xC0000000).
constexpr CommandStatus kGen5StatusBeyond16Bits = 0xFFFE;

extern HANDLE ControlDeviceHandle;
extern std::uint8_t ControlRequest[kControlRequestSize];
extern std::uint8_t ControllerSummary[kControllerSummarySize];
extern std::uint8_t ControllerInfo[kControllerInfoSize];
extern std::uint8_t PassThroughRecord[kPassThroughRecordSize];

// Opens "\\.\OrmDevice0"; when it cannot be opened, says so on standard error and ends the
// program with exit status 0.
HANDLE open_control_device();
// Sends one request for the record; 155 when DeviceIoControl fails, else the record's status.
std::uint32_t control_request_gen5(HANDLE handle, std::uint32_t control_code, std::uint8_t* record);
void start_control_device();
int query_controller_count();
CommandStatus pass_through_gen5(int adapter, std::uint8_t channel, std::uint8_t target,
                                DataDirection direction, const std::uint8_t* cdb,
                                std::uint8_t cdb_length, std::uint8_t* buffer,
                                std::uint32_t length);

}  // namespace tarvik
