// File names that the host's file system treats as devices.
#pragma once

namespace tarvik {

// True when the name's base (up to its first dot, trailing blanks dropped) is one that Windows
// opens as a device in place of a file, in any letter case: CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9.
bool is_windows_device_name(const char* name);

// True when opening the name in the current directory would open a device on this host.
bool opens_a_device(const char* name);

}  // namespace tarvik
