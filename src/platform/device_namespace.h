// The device namespace of the POSIX stand-in: drivers register device names ("\\.\scsi0:",
// "\\.\OrmDevice0") and answer DeviceIoControl on the handles opened by those names.
#pragma once

#include <cstdint>
#include <functional>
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
// Whether a driver has registered the name (no open, nothing told to the observer).
bool has_device(const std::string& name);
// Forgets every device, open handle and observer.
void clear_devices();

// What happened to a device name: an open (ok: a handle was given) or a close (ok: the handle was
// open).
struct DeviceEvent {
  enum class Kind { kOpen, kClose } kind;
  std::string name;
  bool ok;
};
// Called for every CreateFileA and CloseHandle; an empty function for none.
void set_device_observer(std::function<void(const DeviceEvent&)> observer);

// The buffer behind an address that driver_address handed out, or nullptr for an address that it
// never handed out.
void* driver_pointer(std::uint32_t address);

}  // namespace tarvik::standin
