#include "sim/rig_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarvik::sim {
namespace {

// The whole file, or false when it cannot be opened (errno says why).
bool read_whole_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

// Bytes as hex_bytes() writes them, appended to the text.
void append_hex_bytes(const std::uint8_t* data, std::size_t length, std::string* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) text->push_back(' ');
    text->push_back(kDigits[data[i] >> 4]);
    text->push_back(kDigits[data[i] & 0x0F]);
  }
}

nlohmann::ordered_json saved_json(const SavedValues& values) {
  nlohmann::ordered_json saved;
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  for (const ModePage& page : values.pages) pages.push_back(hex_bytes(page.data(), page.size()));
  saved["mode_pages"] = pages;
  if (values.block_descriptor) {
    saved["block_descriptor"] = {{"blocks", values.block_descriptor->blocks},
                                 {"block_length", values.block_descriptor->block_length}};
  }
  return saved;
}

}  // namespace

RigFile::RigFile(std::string path, std::size_t journal_limit, std::string* fold_error)
    : path_(std::move(path)), journal_path_(journal_path(path_)) {
  std::string text;
  if (!read_whole_file(path_, &text)) throw RigError(std::string("cannot read the rig file: ") + std::strerror(errno));
  document_ = parse_rig_json(text);
  rig_ = rig_from_json(document_);
  journal_limit_ = std::max(journal_limit, kJournalPerRigByte * text.size());

  std::string journal;
  if (!read_whole_file(journal_path_, &journal)) return;  // none left: the last run ended well
  std::string error;
  if (replay(journal) == 0) {
    // Not one whole save: the rig is as it was.
    if (!remove_journal(&error) && fold_error != nullptr) *fold_error = error;
    return;
  }
  try {
    rig_ = rig_from_json(document_);
  } catch (const RigError& e) {
    throw RigError(std::string("with its journal: ") + e.what());
  }
  unfolded_ = true;
  if (!fold(&error) && fold_error != nullptr) *fold_error = error;
}

RigFile::~RigFile() { close_journal(); }

// Each line is a save: {"adapter": A, "device": D, "saved": {...}}, the device's saved values as
// a whole. A line that is not JSON was cut short (by the end of the process, or a failed write)
// before its save was acknowledged, and is passed over; so is a last line without its line end.
// The number of saves replayed.
int RigFile::replay(const std::string& text) {
  std::size_t start = 0;
  int number = 0;
  int saves = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    ++number;
    const std::string where = "journal line " + std::to_string(number);
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(text.substr(start, end - start), nullptr, false);
    if (line.is_discarded()) continue;
    if (!line.is_object() || line.size() != 3 || !line.contains("adapter") || !line.contains("device") ||
        !line.contains("saved") || !line["adapter"].is_number_unsigned() || !line["device"].is_number_unsigned()) {
      throw RigError(where + ": not a save");
    }
    const auto adapter = line["adapter"].get<std::size_t>();
    const auto device = line["device"].get<std::size_t>();
    if (adapter >= rig_.adapters.size() || device >= rig_.adapters[adapter].devices.size()) {
      throw RigError(where + ": no such device in the rig");
    }
    document_["adapters"][adapter]["devices"][device]["saved"] = std::move(line["saved"]);
    ++saves;
  }
  return saves;
}

// Opens the journal for appending. A journal whose last line was cut short gets its line end
// first, so that the saves after it stay lines of their own.
bool RigFile::open_journal(std::string* error) {
  bool cut_short = false;
  {
    std::ifstream in(journal_path_, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    journal_bytes_ = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (size > 0) {
      in.seekg(-1, std::ios::end);
      cut_short = in.get() != '\n';
    }
  }
  journal_ = std::fopen(journal_path_.c_str(), "ab");
  if (journal_ == nullptr || (cut_short && std::fputc('\n', journal_) == EOF)) {
    *error = "cannot open the journal " + journal_path_ + ": " + std::strerror(errno);
    close_journal();
    return false;
  }
  return true;
}

void RigFile::close_journal() {
  if (journal_ != nullptr) std::fclose(journal_);
  journal_ = nullptr;
}

// The journal line of a save, written out directly: it is what nlohmann's dump() makes of
// {"adapter": A, "device": D, "saved": saved_json(values)}, at a fraction of the cost.
void RigFile::format_line(std::size_t adapter, std::size_t device, const SavedValues& values) {
  line_.clear();
  line_ += "{\"adapter\":";
  line_ += std::to_string(adapter);
  line_ += ",\"device\":";
  line_ += std::to_string(device);
  line_ += ",\"saved\":{\"mode_pages\":[";
  for (std::size_t i = 0; i < values.pages.size(); ++i) {
    line_ += i == 0 ? "\"" : ",\"";
    append_hex_bytes(values.pages[i].data(), values.pages[i].size(), &line_);
    line_ += '"';
  }
  line_ += ']';
  if (values.block_descriptor) {
    line_ += ",\"block_descriptor\":{\"blocks\":";
    line_ += std::to_string(values.block_descriptor->blocks);
    line_ += ",\"block_length\":";
    line_ += std::to_string(values.block_descriptor->block_length);
    line_ += '}';
  }
  line_ += "}}\n";
}

bool RigFile::save(std::size_t adapter, std::size_t device, const SavedValues& values, std::string* error) {
  format_line(adapter, device, values);
  // The rig written at the next fold has it, whatever becomes of the journal.
  pending_[{adapter, device}] = values;

  if (journal_ == nullptr && !open_journal(error)) return false;
  // Flushed, the line is the operating system's: it survives the end of the process, however it
  // ends. It is not forced to the disk (see docs/rig-format.md).
  if (std::fwrite(line_.data(), 1, line_.size(), journal_) != line_.size() || std::fflush(journal_) != 0) {
    *error = "cannot write the journal " + journal_path_ + ": " + std::strerror(errno);
    close_journal();
    return false;
  }
  journal_bytes_ += line_.size();
  if (journal_bytes_ > journal_limit_) return fold(error);
  return true;
}

bool RigFile::fold(std::string* error) {
  if (!unfolded_ && pending_.empty()) return true;
  for (const auto& [device, values] : pending_) {
    document_["adapters"][device.first]["devices"][device.second]["saved"] = saved_json(values);
  }
  pending_.clear();
  unfolded_ = true;
  if (!write_file_atomically(path_, document_.dump(2) + "\n", error)) return false;
  // The rig holds every save now; a journal replayed once more would change nothing.
  unfolded_ = false;
  return remove_journal(error);
}

bool RigFile::remove_journal(std::string* error) {
  close_journal();
  journal_bytes_ = 0;
  if (std::remove(journal_path_.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove the journal " + journal_path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tarvik::sim
