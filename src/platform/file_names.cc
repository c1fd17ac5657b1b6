/*
 * Decides whether a file name's base matches a Windows device name, comparing without regard to
 * letter case; opens_a_device applies the test only in Windows builds and answers false elsewhere.
 */
#include "platform/file_names.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace tarvik {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_letters(const char* base, std::size_t length, const char* device) {
  if (std::strlen(device) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (upper(base[i]) != device[i]) return false;
  }
  return true;
}

}  // namespace

bool is_windows_device_name(const char* name) {
  std::size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (same_letters(name, length, device)) return true;
  }
  // A four-letter base ending in 1 to 9, as in "com3.txt", is checked for a COM or LPT prefix; a
  // last digit 0 fails.
  if (length == 4 && name[3] >= '1' && name[3] <= '9') {
    return same_letters(name, 3, "COM") || same_letters(name, 3, "LPT");
  }
  return false;
}

bool opens_a_device(const char* name) {
#if defined(_WIN32)
  return is_windows_device_name(name);
#else
  (void)name;
  return false;
#endif
}

}  // namespace tarvik
