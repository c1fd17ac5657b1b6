// The mode page listing on arbitrary mode data: the data lie in a buffer of exactly the
// transferred length, so AddressSanitizer stops any read past what was transferred.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modepages/mode_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listing reads the block descriptor length of the 4-byte header; MODE SENSE transfers 240
  // at most.
  if (size < 4 || size > 240) return 0;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
  std::memcpy(exact.get(), data, size);
  const int pages = tarvik::list_mode_pages(exact.get(), size, sink);
  // The pages follow the block descriptor, two bytes each at the least.
  const std::size_t first_page = 4 + static_cast<std::size_t>(data[3]);
  const std::size_t room = size > first_page ? size - first_page : 0;
  if (pages < 0 || static_cast<std::size_t>(pages) > room / 2) __builtin_trap();
  return 0;
}
