#include "console/log_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "console/program.h"

namespace tarvik {
namespace {

std::FILE* LogFile = nullptr;
bool LogFailed = false;

// The log file gave up: say so once, and let standard error take the log from here on. The file
// stays open (a stream chosen before may still name it) but receives nothing more.
void fail_over(int error) {
  LogFailed = true;
  log_open = false;
  LogStream = stderr;
  std::fprintf(stderr, "tarvik: %s: %s; the log continues on standard error\n", kLogFileName,
               std::strerror(error));
}

// Where a text for `stream` goes: standard error instead of a log file that failed.
std::FILE* target(std::FILE* stream) { return stream == LogFile && LogFailed ? stderr : stream; }

bool refused(std::FILE* stream, bool call_failed) {
  return stream == LogFile && !LogFailed && (call_failed || std::ferror(stream) != 0);
}

}  // namespace

void watch_log_file(std::FILE* file) {
  LogFile = file;
  LogFailed = false;
}

void close_log_file() {
  std::FILE* file = LogFile;
  const bool failed = LogFailed;
  LogFile = nullptr;
  LogFailed = false;
  if (file == nullptr) return;
  errno = 0;
  if (std::fclose(file) != 0 && !failed) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "tarvik: %s: %s; the log continues on standard error\n", kLogFileName,
                 std::strerror(error));
  }
}

int out_printf(std::FILE* stream, const char* format, ...) {
  stream = target(stream);
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  errno = 0;
  int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (refused(stream, written < 0)) {
    fail_over(errno != 0 ? errno : EIO);
    written = std::vfprintf(stderr, format, again);
  }
  va_end(again);
  return written;
}

void out_puts(const char* text, std::FILE* stream) {
  stream = target(stream);
  errno = 0;
  const int result = std::fputs(text, stream);
  if (refused(stream, result == EOF)) {
    fail_over(errno != 0 ? errno : EIO);
    std::fputs(text, stderr);
  }
}

void out_write(const char* data, std::size_t length, std::FILE* stream) {
  stream = target(stream);
  errno = 0;
  const std::size_t written = std::fwrite(data, 1, length, stream);
  if (refused(stream, written != length)) {
    fail_over(errno != 0 ? errno : EIO);
    std::fwrite(data, 1, length, stderr);
  }
}

}  // namespace tarvik
