// The MDF reader on arbitrary file text, block descriptor length and drive block descriptor.
// Besides running clean under the sanitizers, it must hold that every complete page has a code
// below 0x40, and that a skipped page leaves the reader at the line after its record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/program.h"
#include "modepages/mdf_reader.h"

namespace {

// Where each read of at most 79 characters (a carriage return before a line feed not counted)
// begins, worked out apart from the reader.
std::vector<long> read_starts(const std::uint8_t* text, std::size_t size) {
  std::vector<long> starts;
  std::size_t i = 0;
  while (i < size) {
    starts.push_back(static_cast<long>(i));
    std::size_t taken = 0;
    while (i < size && taken < 79) {
      if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;  // dropped
      const bool end = text[i] == '\n';
      ++i;
      ++taken;
      if (end) break;
    }
  }
  starts.push_back(static_cast<long>(size));
  return starts;
}

std::size_t read_index(const std::vector<long>& starts, long offset) {
  for (std::size_t k = 0; k < starts.size(); ++k) {
    if (starts[k] == offset) return k;
  }
  std::abort();  // the reader stopped inside a line
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  tarvik::LogStream = sink;
  const std::size_t bdl = data[0];
  std::uint8_t drive_descriptor[255] = {};
  for (std::size_t i = 0; i < 8; ++i) drive_descriptor[i] = data[1 + i];
  const std::uint8_t* text = data + 9;
  const std::size_t text_size = size - 9;

  std::FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  if (text_size != 0) std::fwrite(text, 1, text_size, file);
  std::rewind(file);
  const std::vector<long> starts = read_starts(text, text_size);

  std::uint8_t descriptor[255];
  if (tarvik::read_mdf_block_descriptor(file, bdl, drive_descriptor, descriptor)) {
    for (;;) {
      const std::size_t before = read_index(starts, std::ftell(file));
      tarvik::MdfPage page{};
      const tarvik::MdfOutcome outcome = tarvik::read_mdf_page(file, &page);
      if (outcome == tarvik::MdfOutcome::kEndOfFile || outcome == tarvik::MdfOutcome::kFormatError) break;
      if (page.code >= 0x40) std::abort();
      if (outcome == tarvik::MdfOutcome::kSkipped) {
        const std::size_t record = (page.length + 1U) / 24U + 1U;
        const std::size_t after = read_index(starts, std::ftell(file));
        if (after != before + record && after != starts.size() - 1) std::abort();
      }
    }
  }
  std::fclose(file);
  return 0;
}
