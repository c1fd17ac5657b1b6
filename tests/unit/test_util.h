// Helpers for the unit tests: a stream whose text can be read back, and a device driver that
// records the requests it gets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_namespace.h"

namespace tarvik::testing {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string result;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) result += static_cast<char>(c);
    return result;
  }

 private:
  std::FILE* file_;
};

// A file with the given text, open for reading.
inline std::FILE* file_with(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// Records each request's bytes, then lets `reply` answer it (in place).
class RecordingDriver : public standin::DeviceDriver {
 public:
  std::function<bool(std::uint8_t* request, DWORD size)> reply = [](std::uint8_t*, DWORD) { return true; };
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<DWORD> codes;

  bool io_control(DWORD code, void* in_buffer, DWORD in_size, void* out_buffer, DWORD out_size,
                  DWORD* bytes_returned) override {
    if (in_buffer != out_buffer || in_size != out_size) return false;
    auto* bytes = static_cast<std::uint8_t*>(in_buffer);
    requests.emplace_back(bytes, bytes + in_size);
    codes.push_back(code);
    *bytes_returned = in_size;
    return reply(bytes, in_size);
  }
};

inline std::vector<std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t n) {
  return std::vector<std::uint8_t>(data, data + n);
}

}  // namespace tarvik::testing
