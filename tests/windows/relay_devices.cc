// The stand-in side of the relay host: the driver models' devices, reached through the stand-in's
// own CreateFileA, DeviceIoControl and CloseHandle, so that the device trace records them as it
// does for tarvik-sim.
#include <cstddef>

#include "platform/device_namespace.h"
#include "platform/win32_standin.h"
#include "windows/relay_host.h"

namespace tarvik::relay {
namespace {

constexpr std::size_t kMaxHandles = 64;

class StandinDevices : public Devices {
 public:
  bool has(const char* name) override { return standin::has_device(name); }
  int open(const char* name) override {
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    for (std::size_t i = 0; i < kMaxHandles; ++i) {
      if (handles_[i] == nullptr) {
        handles_[i] = handle;
        return static_cast<int>(i);
      }
    }
    CloseHandle(handle);
    return -1;
  }
  bool close(int handle) override {
    HANDLE* slot = find(handle);
    if (slot == nullptr) return false;
    const bool ok = CloseHandle(*slot) != 0;
    *slot = nullptr;
    return ok;
  }
  bool io_control(int handle, std::uint32_t code, std::uint8_t* buffer, std::uint32_t in_size,
                  std::uint32_t out_size, std::uint32_t* returned) override {
    HANDLE* slot = find(handle);
    if (slot == nullptr) return false;
    DWORD bytes = 0;
    const bool ok = DeviceIoControl(*slot, code, buffer, in_size, buffer, out_size, &bytes, nullptr) != 0;
    *returned = bytes;
    return ok;
  }

 private:
  HANDLE* find(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxHandles) return nullptr;
    HANDLE* slot = &handles_[static_cast<std::size_t>(handle)];
    return *slot != nullptr ? slot : nullptr;
  }
  HANDLE handles_[kMaxHandles] = {};
};

}  // namespace

Devices& standin_devices() {
  static StandinDevices devices;
  return devices;
}

}  // namespace tarvik::relay
