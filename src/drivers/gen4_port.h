// The generation-4 driver's SCSI port for one adapter: it answers IOCTL_SCSI_MINIPORT requests
// (the adapter information query and the direct-CDB request) and refuses malformed ones.
#pragma once

#include <cstdint>

#include "drivers/bus.h"
#include "drivers/query_event.h"
#include "platform/device_namespace.h"

namespace tarvik::drivers {

struct Gen4PortConfig {
  int bus_adapter = 0;
  std::uint8_t channels = 2;
  std::uint8_t targets = 16;
  // How the adapter information query ends: a port of another kind of adapter does not answer it.
  enum class InfoQuery { kAnswers, kDriverStatus, kIoctlFails } info_query = InfoQuery::kAnswers;
  std::uint16_t info_driver_status = 0;
};

class Gen4Port : public standin::DeviceDriver {
 public:
  Gen4Port(ScsiBus& bus, const Gen4PortConfig& config) : bus_(bus), config_(config) {}
  bool io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer, DWORD out_size,
                  DWORD* bytes_returned) override;

  // Told about every adapter information query answered.
  void set_query_observer(QueryObserver observer) { on_query_ = std::move(observer); }

 private:
  bool adapter_info(std::uint8_t* request, std::uint32_t data_length);
  bool direct_cdb(std::uint8_t* request, std::uint32_t data_length);

  ScsiBus& bus_;
  Gen4PortConfig config_;
  QueryObserver on_query_;
};

}  // namespace tarvik::drivers
