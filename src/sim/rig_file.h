// A rig read from a file, into which the drives' saved values are written back as they change,
// so that the next run powers the drives on with them.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/rig.h"

namespace tarvik::sim {

class RigFile {
 public:
  // Reads and checks the rig; a RigError says what is wrong (the file unreadable, the line of a
  // syntax error, the field at fault).
  explicit RigFile(std::string path);

  const Rig& rig() const { return rig_; }

  // Puts the saved values of a device (by its place in its adapter's list) into the rig and
  // writes the file anew, atomically. False, with the reason, when it could not be written.
  bool save(std::size_t adapter, std::size_t device, const SavedValues& values, std::string* error);

 private:
  std::string path_;
  nlohmann::ordered_json document_;
  Rig rig_;
};

// Writes the text to a temporary file in the same directory, flushes it to the disk and renames
// it over the file, so that the file is either the old one or the new one, never half written.
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace tarvik::sim
