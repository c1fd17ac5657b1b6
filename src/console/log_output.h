// Writing to a stream that may be the log file. The log file is unbuffered: each call's text
// reaches the file at once, or the call fails and says why. A text that the log file refuses (a
// full disk, an I/O error) is not lost: standard error gets, once, a line naming the fault, then
// that text, and from then on every text meant for the log.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/line_text.h"

namespace tarvik {

// The log file that open_log opened, watched from now on.
void watch_log_file(std::FILE* file);

// Closes the watched log file; a failure is reported as a refused write is.
void close_log_file();

// As fprintf, fputs and fwrite, with the log file watched.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int out_printf(std::FILE* stream, const char* format, ...);
void out_puts(const char* text, std::FILE* stream);
void out_write(const char* data, std::size_t length, std::FILE* stream);
inline void out_line(const LineText& line, std::FILE* stream) { out_write(line.data(), line.size(), stream); }

}  // namespace tarvik
