// The platform calls of the utility, under their Win32 names. On Windows this is the system's own
// API; in a stand-in build (every POSIX build, and tarvik-sim on Windows) it is the stand-in of
// win32_standin.h, in which driver models answer the calls.
#pragma once

#include <cstdint>

#if !defined(TARVIK_STANDIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

static_assert(sizeof(void*) == 4,
              "generation-5 requests carry 32-bit buffer addresses: build for 32-bit Windows");

// The 32-bit address of a buffer of the program, as the generation-5 driver expects it.
inline std::uint32_t driver_address(void* buffer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
}
#else
#include "platform/win32_standin.h"
#endif
