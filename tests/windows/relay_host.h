// The relay host: a mode of tarvik-sim (tarvik-relay-host.exe, a test fixture for Wine) that
// answers the relay driver's requests with the simulated rig's driver models instead of running
// the utility itself. Two sides that cannot share a translation unit: the Win32 side (the named
// pipe, the caller's process memory) and the stand-in side (the devices that the driver models
// register under the names the utility opens), which declares the same Win32 names for itself.
#pragma once

#include <cstdint>

#include "drivers/caller_memory.h"

namespace tarvik::relay {

// The stand-in side: the stand-in's devices, opened, closed and asked by their host handle number.
class Devices {
 public:
  virtual ~Devices() = default;
  // Whether a device has the name.
  virtual bool has(const char* name) = 0;
  // The handle number, or -1 when no device has the name.
  virtual int open(const char* name) = 0;
  virtual bool close(int handle) = 0;
  // Input and output share `buffer` (the driver's system buffer, of max(in_size, out_size) bytes).
  virtual bool io_control(int handle, std::uint32_t code, std::uint8_t* buffer, std::uint32_t in_size,
                          std::uint32_t out_size, std::uint32_t* returned) = 0;
};
Devices& standin_devices();

// The Win32 side: the memory of the process whose request is being answered.
drivers::CallerMemory& caller_process_memory();

// Serves the driver's requests, one connection each, until standard input ends; says "ready" on
// standard output once the pipe listens. The exit status: 0, or 2 when the pipe cannot be made.
int serve(Devices& devices);

}  // namespace tarvik::relay
