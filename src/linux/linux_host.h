// A Linux host presented to the utility: the SCSI generic bus, with the driver models of the
// layout's generation registered under the device names the utility opens.
#pragma once

#include <memory>
#include <vector>

#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "linux/sg_bus.h"
#include "linux/topology.h"

namespace tarvik::linux_scsi {

class LinuxHost {
 public:
  // Routes the layout's devices on the bus; registers nothing when the layout has no adapter.
  LinuxHost(const Layout& layout, std::unique_ptr<SgBus> bus);
  ~LinuxHost();
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  SgBus& bus() { return *bus_; }
  // Registers the driver models in the device namespace.
  void register_devices();

 private:
  std::unique_ptr<SgBus> bus_;
  std::vector<std::unique_ptr<drivers::Gen4Port>> ports_;
  std::unique_ptr<drivers::Gen5ControlDevice> control_;
};

}  // namespace tarvik::linux_scsi
