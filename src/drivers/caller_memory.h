// How a driver model reaches the memory of the program that made a request: the records and data
// buffers that a generation-5 request names by their 32-bit addresses. In the stand-in the program
// runs in the same process (the addresses are driver_address's tokens); behind a relay the memory
// is another process's, read and written through the relay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::drivers {

class CallerMemory {
 public:
  virtual ~CallerMemory() = default;
  // Copies length bytes from the caller's address into `to`; false when they cannot be read.
  virtual bool read(std::uint32_t address, std::uint8_t* to, std::size_t length) = 0;
  // Copies length bytes into the caller's memory at address; false when they cannot be written.
  virtual bool write(std::uint32_t address, const std::uint8_t* from, std::size_t length) = 0;
};

// The stand-in's own: the buffers of the program in this process, by the addresses that
// driver_address handed out.
CallerMemory& in_process_memory();

}  // namespace tarvik::drivers
