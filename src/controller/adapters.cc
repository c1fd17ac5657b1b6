/*
 * Discovers adapters through either driver generation and records each one's channel and target
 * counts in AdapterTable. select_adapter then copies one row into ChannelCount and TargetCount,
 * which bound every prompt and device loop. The generation-4 scan runs first and sets
 * DriverGeneration to 5 when it finds nothing, so the generation-4 limits in select_adapter apply
 * only to adapters found through the SCSI ports.
 */
#include "controller/adapters.h"

#include <cstdio>
#include <cstring>

#include "controller/gen4.h"
#include "controller/gen5.h"

namespace tarvik {

AdapterTableType AdapterTable;
int DriverGeneration = 4;
int CurrentAdapter = 0;
std::int32_t ChannelCount = 0;
std::int32_t TargetCount = 0;

namespace {

std::uint8_t AdapterInfo[kAdapterInfoLength];
char PortName[32];
constexpr std::int32_t kGen4MaxChannels = 2;
// The generation-4 address byte holds the target in four bits: target 16 would reach target 0.
constexpr std::int32_t kGen4MaxTargets = 16;

}  // namespace

int scan_adapters_gen4() {
  for (HANDLE& slot : PortHandles) slot = nullptr;
  std::printf("Scanning for Quendal adapters via kr5200nt version 4.x\n");
  int found = 0;
  // The loop ends at the first port that does not open or once kMaxAdapters rows are filled. A
  // port whose query fails is closed and skipped without taking a row, so found stays the index of
  // the next free row.
  for (int port = 0; found < static_cast<int>(kMaxAdapters); ++port) {
    std::snprintf(PortName, sizeof PortName, "\\\\.\\scsi%d:", port);
    HANDLE handle = CreateFileA(PortName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) break;
    // Stored before the query because adapter_command_gen4 sends through PortHandles[found].
    PortHandles[found] = handle;
    if (adapter_command_gen4(found, kAdapterInfoOpcode, AdapterInfo, kAdapterInfoLength) != 0) {
      PortHandles[found] = nullptr;
      CloseHandle(handle);
      continue;
    }
    AdapterTable.rows[found].channel_count = AdapterInfo[kAdapterInfoChannels];
    AdapterTable.rows[found].target_count = AdapterInfo[kAdapterInfoTargets];
    ++found;
  }
  AdapterTable.count = found;
  DriverGeneration = found >= 1 ? 4 : 5;
  return found;
}

int scan_adapters_gen5() {
  std::printf("Scanning for Quendal adapters via kr5200nt version 5.x\n");
  start_control_device();
  int count = query_controller_count();
  // Capped so the kMaxAdapters rows (8) are never overrun, whatever count the driver reports.
  if (count > static_cast<int>(kMaxAdapters)) count = static_cast<int>(kMaxAdapters);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    std::memset(ControllerInfo, 0, sizeof ControllerInfo);
    ControllerInfo[kInfoControllerNumber] = static_cast<std::uint8_t>(i);
    // The first failing query stops the scan, so the table holds only the controllers numbered
    // before it.
    if (control_request_gen5(ControlDeviceHandle, kControllerInfoQuery, ControllerInfo) != 0) break;
    AdapterTable.rows[i].channel_count = ControllerInfo[kInfoChannels];
    AdapterTable.rows[i].target_count = ControllerInfo[kInfoTargets];
    ++found;
  }
  AdapterTable.count = found;
  CurrentAdapter = 0;
  return found;
}

void select_adapter(int index) {
  TargetCount = AdapterTable.rows[index].target_count;
  ChannelCount = AdapterTable.rows[index].channel_count;
  // With DriverGeneration 4, an adapter reporting 4 channels and 32 targets is used as 2 channels
  // and 16 targets.
  if (DriverGeneration == 4 && ChannelCount > kGen4MaxChannels) ChannelCount = kGen4MaxChannels;
  if (DriverGeneration == 4 && TargetCount > kGen4MaxTargets) TargetCount = kGen4MaxTargets;
}

}  // namespace tarvik
