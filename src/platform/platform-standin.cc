#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/device_namespace.h"
#include "platform/win32_standin.h"

namespace tarvik::standin {
namespace {

// Never destroyed: drivers may unregister from destructors that run at exit.
std::map<std::string, DeviceDriver*>& devices() {
  static auto* table = new std::map<std::string, DeviceDriver*>;
  return *table;
}

// Open handles are small numbers; a handle is the address of its slot's number so that it can
// never equal INVALID_HANDLE_VALUE or a null pointer.
constexpr std::size_t kMaxHandles = 64;
DeviceDriver* OpenHandles[kMaxHandles] = {};
char HandleTokens[kMaxHandles] = {};

// The name each open handle was opened by, for the observer.
std::string* open_names() {
  static auto* names = new std::string[kMaxHandles];
  return names;
}

std::function<void(const DeviceEvent&)>& observer() {
  static auto* function = new std::function<void(const DeviceEvent&)>;
  return *function;
}

void notify(DeviceEvent::Kind kind, const std::string& name, bool ok) {
  if (observer()) observer()(DeviceEvent{kind, name, ok});
}

DeviceDriver* driver_of(HANDLE handle) {
  const char* token = static_cast<const char*>(handle);
  if (token < HandleTokens || token >= HandleTokens + kMaxHandles) return nullptr;
  return OpenHandles[token - HandleTokens];
}

// Addresses handed to the generation-5 driver. A token is the slot number plus a fixed offset,
// so that 0 is never a valid address.
constexpr std::size_t kMaxAddresses = 256;
constexpr std::uint32_t kAddressBase = 0x00010000U;
void* Addresses[kMaxAddresses] = {};
std::size_t NextAddressSlot = 0;

}  // namespace

void register_device(const std::string& name, DeviceDriver* driver) { devices()[name] = driver; }

bool has_device(const std::string& name) { return devices().count(name) != 0; }

void clear_devices() {
  devices().clear();
  for (auto& slot : OpenHandles) slot = nullptr;
  observer() = nullptr;
}

void set_device_observer(std::function<void(const DeviceEvent&)> function) { observer() = std::move(function); }

void* driver_pointer(std::uint32_t address) {
  if (address < kAddressBase || address - kAddressBase >= kMaxAddresses) return nullptr;
  return Addresses[address - kAddressBase];
}

}  // namespace tarvik::standin

using tarvik::standin::DeviceDriver;

HANDLE CreateFileA(LPCSTR name, DWORD /*access*/, DWORD /*share_mode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creation, DWORD /*flags*/,
                   HANDLE /*template_file*/) {
  using namespace tarvik::standin;
  if (name == nullptr) return INVALID_HANDLE_VALUE;
  auto found = devices().find(name);
  if (creation != OPEN_EXISTING || found == devices().end()) {
    notify(DeviceEvent::Kind::kOpen, name, false);
    return INVALID_HANDLE_VALUE;
  }
  for (std::size_t i = 0; i < kMaxHandles; ++i) {
    if (OpenHandles[i] == nullptr) {
      OpenHandles[i] = found->second;
      if (observer()) open_names()[i] = name;
      notify(DeviceEvent::Kind::kOpen, name, true);
      return &HandleTokens[i];
    }
  }
  notify(DeviceEvent::Kind::kOpen, name, false);
  return INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED /*overlapped*/) {
  DeviceDriver* driver = tarvik::standin::driver_of(device);
  if (driver == nullptr) return 0;
  DWORD returned = 0;
  bool ok = driver->io_control(code, in_buffer, in_size, out_buffer, out_size, &returned);
  if (bytes_returned != nullptr) *bytes_returned = ok ? returned : 0;
  return ok ? 1 : 0;
}

BOOL CloseHandle(HANDLE object) {
  using namespace tarvik::standin;
  const char* token = static_cast<const char*>(object);
  if (token < HandleTokens || token >= HandleTokens + kMaxHandles) {
    notify(DeviceEvent::Kind::kClose, std::string(), false);
    return 0;
  }
  const std::size_t slot = static_cast<std::size_t>(token - HandleTokens);
  if (OpenHandles[slot] == nullptr) {
    notify(DeviceEvent::Kind::kClose, std::string(), false);
    return 0;
  }
  OpenHandles[slot] = nullptr;
  notify(DeviceEvent::Kind::kClose, open_names()[slot], true);
  return 1;
}

std::uint32_t driver_address(void* buffer) {
  using namespace tarvik::standin;
  if (buffer == nullptr) return 0;
  for (std::size_t i = 0; i < kMaxAddresses; ++i) {
    if (Addresses[i] == buffer) return kAddressBase + static_cast<std::uint32_t>(i);
  }
  // The program has a handful of buffers; a test that uses many reuses the oldest slots.
  std::size_t slot = NextAddressSlot;
  NextAddressSlot = (NextAddressSlot + 1) % kMaxAddresses;
  Addresses[slot] = buffer;
  return kAddressBase + static_cast<std::uint32_t>(slot);
}
