/*
 * Gives a driver model access to caller memory in this process: standin::driver_pointer turns each
 * 32-bit address into a pointer, and memcpy copies the bytes. An address that yields null makes
 * the read or write return false.
 */
#include "drivers/caller_memory.h"

#include <cstring>

#include "platform/device_namespace.h"

namespace tarvik::drivers {
namespace {

class InProcessMemory : public CallerMemory {
 public:
  bool read(std::uint32_t address, std::uint8_t* to, std::size_t length) override {
    const void* from = standin::driver_pointer(address);
    if (from == nullptr) return false;
    std::memcpy(to, from, length);
    return true;
  }
  bool write(std::uint32_t address, const std::uint8_t* from, std::size_t length) override {
    void* to = standin::driver_pointer(address);
    if (to == nullptr) return false;
    std::memcpy(to, from, length);
    return true;
  }
};

}  // namespace

CallerMemory& in_process_memory() {
  // A function-local static, built on the first call; every caller of in_process_memory then
  // shares this one object.
  static InProcessMemory memory;
  return memory;
}

}  // namespace tarvik::drivers
