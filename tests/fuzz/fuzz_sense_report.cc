// The sense report on arbitrary 64-byte sense data: every line must be one of the report's forms.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scsi/sense_report.h"

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool hex2(const std::string& s, std::size_t at) {
  return s.size() >= at + 2 && std::isxdigit(static_cast<unsigned char>(s[at])) != 0 &&
         std::isxdigit(static_cast<unsigned char>(s[at + 1])) != 0;
}

bool well_formed(const std::string& line) {
  // The prefix is 13 characters, so the key's two hex digits sit at 13 and 14, and " (i.e. " must
  // begin right after them, at 15.
  if (starts_with(line, "Sense Key: 0x")) return hex2(line, 13) && line.find(" (i.e. ") == 15 && line.back() == '.';
  // The 31-character prefix, two hex digits and one trailing blank make exactly 34 characters.
  if (starts_with(line, "Additional Sense Code (ASC): 0x")) return hex2(line, 31) && line.size() == 34 && line[33] == ' ';
  if (starts_with(line, "ASC Qualifier (ASCQ): 0x")) return hex2(line, 24) && line.size() == 27 && line[26] == ' ';
  if (starts_with(line, "ASC & ASCQ indicate ")) return line.size() > 21 && line.back() == '.';
  if (starts_with(line, "Error in CDB: Byte #") || starts_with(line, "Error in Parameter List: Byte #")) {
    // The size check keeps compare from starting before the line's beginning.
    return line.size() > 13 && line.compare(line.size() - 13, 13, " is in error.") == 0;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sense[64] = {};
  // Shorter input leaves the remaining sense bytes zero; longer input is cut to 64.
  std::memcpy(sense, data, size < sizeof sense ? size : sizeof sense);
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  tarvik::report_sense(sense, out);
  std::fclose(out);
  const std::string report(text, length);
  std::free(text);

  // The report must begin and end with a line feed, so each find below meets a line feed before
  // the end.
  if (report.empty() || report[0] != '\n' || report.back() != '\n') std::abort();
  std::size_t lines = 0;
  for (std::size_t at = 1; at < report.size();) {
    const std::size_t end = report.find('\n', at);
    if (!well_formed(report.substr(at, end - at))) std::abort();
    at = end + 1;
    ++lines;
  }
  // Any other count of lines, even well-formed ones, fails the run.
  if (lines != 4 && lines != 5) std::abort();
  return 0;
}
