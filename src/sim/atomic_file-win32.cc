/*
 * Replaces a file's contents so that the old file stays in place until the new text is fully on
 * disk: the text goes to a temporary file beside the target, is committed, and is then moved over
 * the target.
 */
#include <io.h>
#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/rig_file.h"

namespace tarvik::sim {

bool write_file_atomically(const std::string& path, const std::string& text, std::string* error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
    return false;
  }
  const std::string temporary = name.data();
  // Binary mode stops the C runtime from turning each LF into CR LF.
  _setmode(fd, _O_BINARY);
  const bool written = _write(fd, text.data(), static_cast<unsigned>(text.size())) ==
                           static_cast<int>(text.size()) &&
                       _commit(fd) == 0;
  _close(fd);
  if (!written) {
    *error = "cannot write " + temporary + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  // Tests stop here, as a crash or a power cut would, to show the old file survives.
  if (std::getenv("TARVIK_SIM_STOP_BEFORE_RENAME") != nullptr) std::_Exit(75);
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite the old file, and MOVEFILE_WRITE_THROUGH
  // returns only once the move has been flushed to disk.
  if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *error = "cannot rename " + temporary + " (Windows error " + std::to_string(GetLastError()) + ")";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tarvik::sim
