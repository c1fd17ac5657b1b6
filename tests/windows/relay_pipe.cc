// The Win32 side of the relay host: the named pipe that the relay driver connects to for each
// request, and the memory of the process that made it (ReadProcessMemory, WriteProcessMemory).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "windows/relay_host.h"
extern "C" {
#include "windows/relay_protocol.h"
}

namespace tarvik::relay {
namespace {

// Holds one process handle at a time and reopens it only when a request names a different process;
// reads and writes succeed only when every requested byte moves.
class ProcessMemory : public drivers::CallerMemory {
 public:
  // The process of the request now answered.
  void set_process(DWORD id) {
    // A failed earlier OpenProcess leaves process_ null, so the same id is tried again rather than
    // reused.
    if (id == id_ && process_ != nullptr) return;
    if (process_ != nullptr) CloseHandle(process_);
    id_ = id;
    process_ = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION,
                           FALSE, id);
  }
  bool read(std::uint32_t address, std::uint8_t* to, std::size_t length) override {
    SIZE_T done = 0;
    return process_ != nullptr && address != 0 &&
           ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), to, length,
                             &done) != 0 &&
           done == length;
  }
  bool write(std::uint32_t address, const std::uint8_t* from, std::size_t length) override {
    SIZE_T done = 0;
    return process_ != nullptr && address != 0 &&
           WriteProcessMemory(process_, reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(address)), from, length,
                              &done) != 0 &&
           done == length;
  }

 private:
  DWORD id_ = 0;
  HANDLE process_ = nullptr;
};

// One shared instance: answer sets its process before each I/O-control call, and
// caller_process_memory hands the same object to the driver models, which then read that caller's
// memory.
ProcessMemory& process_memory() {
  static ProcessMemory memory;
  return memory;
}

bool transfer(HANDLE pipe, void* buffer, DWORD size, bool write) {
  DWORD done = 0;
  while (done < size) {
    DWORD moved = 0;
    auto* at = static_cast<char*>(buffer) + done;
    const BOOL ok = write ? WriteFile(pipe, at, size - done, &moved, nullptr) : ReadFile(pipe, at, size - done, &moved, nullptr);
    // A zero-byte move counts as failure, so a closed peer ends the loop instead of spinning.
    if (!ok || moved == 0) return false;
    done += moved;
  }
  return true;
}

HANDLE make_pipe() {
  // Unlimited instances let serve create the next listener before the current one is closed.
  return CreateNamedPipeA(RELAY_PIPE_NAME, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, RELAY_MAX_DATA, RELAY_MAX_DATA, 0, nullptr);
}

// One request and its reply.
void answer(HANDLE pipe, Devices& devices, std::vector<std::uint8_t>& buffer) {
  relay_request request{};
  // A bad header or an oversized length gets no reply at all, so the driver's read of the reply
  // fails.
  if (!transfer(pipe, &request, sizeof request, false) || request.length > RELAY_MAX_DATA) return;
  // Zeroing keeps output bytes past the input from carrying an earlier request's data: with
  // in_size 8 and out_size 64, bytes 8 to 63 start as zero.
  std::fill(buffer.begin(), buffer.end(), 0);
  if (request.length != 0 && !transfer(pipe, buffer.data(), request.length, false)) return;
  relay_reply reply{};
  switch (request.kind) {
    case RELAY_OPEN: {
      // The name arrives without a terminator; its length comes from the header.
      const std::string name(reinterpret_cast<const char*>(buffer.data()), request.length);
      const int handle = devices.open(name.c_str());
      reply.ok = handle >= 0 ? 1 : 0;
      reply.handle = handle >= 0 ? static_cast<unsigned>(handle) : 0;
      break;
    }
    case RELAY_CLOSE:
      reply.ok = devices.close(static_cast<int>(request.handle)) ? 1 : 0;
      break;
    case RELAY_IOCTL: {
      // A mismatch leaves ok at 0, so the reply reports failure with no data.
      if (request.in_size != request.length || request.out_size > RELAY_MAX_DATA) break;
      // Set before io_control so that records and buffers read through caller memory come from
      // this request's process.
      process_memory().set_process(request.process);
      std::uint32_t returned = 0;
      reply.ok = devices.io_control(static_cast<int>(request.handle), request.code, buffer.data(), request.in_size,
                                    request.out_size, &returned) ? 1 : 0;
      reply.returned = returned;
      // The data sent are capped at out_size: if returned is 100 and out_size is 64, 64 bytes
      // follow, while the returned field still says 100.
      if (reply.ok) reply.length = returned < request.out_size ? returned : request.out_size;
      break;
    }
    default:
      break;
  }
  if (transfer(pipe, &reply, sizeof reply, true) && reply.length != 0) transfer(pipe, buffer.data(), reply.length, true);
  // Waits until the driver has read the reply, since disconnecting first would drop unread bytes.
  FlushFileBuffers(pipe);
}

HANDLE Control = INVALID_HANDLE_VALUE;

// Links the driver's device names in the mask (bit i: relay_device_name(i)), and no other.
bool present(std::uint32_t mask) {
  DWORD returned = 0;
  return DeviceIoControl(Control, RELAY_PRESENT_CODE, &mask, sizeof mask, nullptr, 0, &returned, nullptr) != 0;
}

std::string relay_device_name(unsigned i) {
  // Index 0 to 15 gives "\\.\scsiN:", for example 3 gives "\\.\scsi3:"; index 16 fails 17 < 17 and
  // gives the OrmDevice0 name.
  return i + 1 < RELAY_DEVICE_COUNT ? "\\\\.\\scsi" + std::to_string(i) + ":" : "\\\\.\\OrmDevice0";
}

// The end of standard input ends the host (the test's wrapper closes it when the program ends),
// and with it the device names.
DWORD WINAPI watch_input(LPVOID) {
  while (std::fgetc(stdin) != EOF) {
  }
  // Unlinks every device name before exiting, which also ends the serve loop running on the other
  // thread.
  present(0);
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace

drivers::CallerMemory& caller_process_memory() { return process_memory(); }

int serve(Devices& devices) {
  // The pipe listens before any name is linked, so the driver's first open finds a host.
  HANDLE pipe = make_pipe();
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "tarvik-relay-host: cannot make the pipe %s (error %lu)\n", RELAY_PIPE_NAME, GetLastError());
    return 2;
  }
  Control = CreateFileA(RELAY_CONTROL_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < RELAY_DEVICE_COUNT; ++i) {
    if (devices.has(relay_device_name(i).c_str())) mask |= 1U << i;
  }
  if (Control == INVALID_HANDLE_VALUE || !present(mask)) {
    std::fprintf(stderr, "tarvik-relay-host: the relay driver does not answer on %s (error %lu)\n", RELAY_CONTROL_NAME,
                 GetLastError());
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  CreateThread(nullptr, 0, watch_input, nullptr, 0, nullptr);
  std::vector<std::uint8_t> buffer(RELAY_MAX_DATA);
  for (;;) {
    // ERROR_PIPE_CONNECTED means the driver connected between creation and this call, which still
    // counts as connected.
    const BOOL connected = ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
    // The next instance listens while this one is answered.
    HANDLE next = make_pipe();
    if (connected) answer(pipe, devices, buffer);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    // The answered instance is already closed, so failing to make the next one ends serving with
    // status 2.
    if (next == INVALID_HANDLE_VALUE) return 2;
    pipe = next;
  }
}

}  // namespace tarvik::relay
