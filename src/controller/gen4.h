// Requests to the generation-4 driver: one SCSI port per adapter, IOCTL_SCSI_MINIPORT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "scsi/scsi.h"

namespace tarvik {

constexpr std::uint8_t kAdapterInfoOpcode = 0xA0;
constexpr std::size_t kAdapterInfoLength = 64;
constexpr std::size_t kAdapterInfoTargets = 4;
constexpr std::size_t kAdapterInfoChannels = 5;

// The request prefix of a direct-CDB request and the largest data area (a 255-byte MODE SELECT
// parameter list) that the utility sends.
constexpr std::size_t kMiniportPrefix = 148;
constexpr std::size_t kMiniportMaxData = 255;
constexpr std::size_t kMiniportRequestSize = kMiniportPrefix + kMiniportMaxData;

constexpr CommandStatus kGen4DirectCdbIoctlFailed = 1;
constexpr CommandStatus kGen4AdapterCommandIoctlFailed = 0xFFFF;

extern HANDLE PortHandles[8];
extern std::uint8_t MiniportRequest[kMiniportRequestSize];

CommandStatus adapter_command_gen4(int adapter, std::uint8_t opcode, std::uint8_t* buffer,
                                   std::size_t length);
CommandStatus direct_cdb_gen4(int adapter, std::uint8_t channel, std::uint8_t target,
                              DataDirection direction, const std::uint8_t* cdb,
                              std::uint8_t cdb_length, std::uint8_t* buffer, std::uint32_t length);

}  // namespace tarvik
