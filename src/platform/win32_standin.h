// A stand-in for the few Win32 declarations that the utility uses, where no driver is at hand
// (POSIX hosts, and tarvik-sim on Windows). Device names are looked up in the device namespace of
// device_namespace.h, where driver models register.
#pragma once

#include <cstdint>

using HANDLE = void*;
using DWORD = std::uint32_t;
using BOOL = int;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPSECURITY_ATTRIBUTES = void*;
using LPOVERLAPPED = void*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000U;
constexpr DWORD GENERIC_WRITE = 0x40000000U;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x0004D008U;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE template_file);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE object);

// The 32-bit address of a buffer of the program, as the generation-5 driver expects it. A 64-bit
// host cannot put a pointer into 32 bits, so the stand-in hands out a token that the driver side
// turns back into the pointer (driver_pointer in device_namespace.h).
std::uint32_t driver_address(void* buffer);
