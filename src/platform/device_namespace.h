// The device namespace of the POSIX stand-in: drivers register device names ("\\.\scsi0:",
// "\\.\OrmDevice0") and answer DeviceIoControl on the handles opened by those names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_standin.h"

namespace tarvik::standin {

class DeviceDriver {
 public:
  virtual ~DeviceDriver() = default;
  // Answers one DeviceIoControl call; false makes the call fail.
  virtual bool io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer,
                          DWORD out_size, DWORD* bytes_returned) = 0;
};

// The driver is not owned; it must outlive its registration.
void register_device(const std::string& name, DeviceDriver* driver);
void clear_devices();

// The buffer behind an address that driver_address handed out, or nullptr for an address that it
// never handed out.
void* driver_pointer(std::uint32_t address);

}  // namespace tarvik::standin
