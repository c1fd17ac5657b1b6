// Reading MDF files: the mode pages (and optionally the block descriptor) to be written onto every
// drive of one model, as hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarvik {

struct MdfPage {
  std::uint8_t code;    // bits 7 and 6 cleared
  std::uint8_t length;  // L, the number of parameter bytes
  std::uint8_t data[255];
};

enum class MdfOutcome {
  kPage,         // a complete page
  kSkipped,      // an unreadable page, logged; its remaining lines were passed over
  kEndOfFile,
  kFormatError,  // logged; nothing more is read
};

// The name of a drive's MDF file: the first eight bytes of the product identification (up to a NUL
// byte) and ".mdf".
const char* mdf_file_name(const std::uint8_t* inquiry);

// Opens the drive's MDF file in the current directory, or gives null. A name that holds a slash, a
// backslash or a colon would reach outside that directory, and one that the host opens as a
// device (CON.mdf on Windows) is no file: both open nothing. With null, `error` is 0 when there
// is no such file to open (the name is none, or nothing has it), otherwise the error number of
// a file that is there but could not be opened (too many open files, no permission).
std::FILE* open_mdf_file(const std::uint8_t* inquiry, int* error);

// Puts `bdl` block descriptor bytes into `out`: from the first line when it holds a colon,
// otherwise from the drive's own descriptor, the file then read again from its start. False
// (logged) when an item of the block descriptor line is unreadable.
bool read_mdf_block_descriptor(std::FILE* file, std::size_t bdl, const std::uint8_t* drive_descriptor,
                               std::uint8_t* out);

MdfOutcome read_mdf_page(std::FILE* file, MdfPage* page);

}  // namespace tarvik
