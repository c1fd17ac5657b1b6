#include "sim/rig_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarvik::sim {
namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::string& text, std::string* error) {
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
    return false;
  }
  temporary = name.data();
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    *error = std::string("cannot write ") + temporary + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  ::close(fd);
  // Tests stop here, as a crash or a power cut would, to show the old file survives.
  if (std::getenv("TARVIK_SIM_STOP_BEFORE_RENAME") != nullptr) std::_Exit(75);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = std::string("cannot rename ") + temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  const int directory = ::open(directory_of(path).c_str(), O_RDONLY);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return true;
}

RigFile::RigFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw RigError(std::string("cannot read the rig file: ") + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  document_ = parse_rig_json(text.str());
  rig_ = rig_from_json(document_);
}

bool RigFile::save(std::size_t adapter, std::size_t device, const SavedValues& values, std::string* error) {
  nlohmann::ordered_json saved;
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const ModePage& page : values.pages) pages.push_back(hex_bytes(page.data(), page.size()));
  saved["mode_pages"] = pages;
  if (values.block_descriptor) {
    saved["block_descriptor"] = {{"blocks", values.block_descriptor->blocks},
                                 {"block_length", values.block_descriptor->block_length}};
  }
  document_["adapters"][adapter]["devices"][device]["saved"] = saved;
  return write_file_atomically(path_, document_.dump(2) + "\n", error);
}

}  // namespace tarvik::sim
