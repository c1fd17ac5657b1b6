#include "sim/rig_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarvik::sim {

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
