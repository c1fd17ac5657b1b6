// A rig read from a file, into which the drives' saved values are written back as they change,
// so that the next run powers the drives on with them.
//
// A save costs one line appended to a journal beside the rig file (FILE.journal), handed to the
// operating system before the drive answers; the rig file itself is rewritten once, atomically,
// when the run ends (fold) or when the journal has grown large. A journal that a killed run left
// behind is replayed when the rig is read, and folded in at once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/rig.h"

namespace tarvik::sim {

class RigFile {
 public:
  // The journal is folded into the rig once it holds more bytes than this or than four times the
  // rig file, whichever is more: each fold then pays for four times as many bytes of saves as it
  // writes, so a save costs the same whatever the size of the rig, and a journal left by a killed
  // run replays in about the time that reading the rig takes.
  static constexpr std::size_t kJournalLimit = std::size_t{1} << 20;
  static constexpr std::size_t kJournalPerRigByte = 4;

  // Reads and checks the rig and replays its journal, if one is left; a RigError says what is
  // wrong (the file unreadable, the line of a syntax error, the field at fault, the journal line
  // at fault). A replayed journal is folded in at once; when that fails, `fold_error` (if given)
  // gets the reason and the journal stays, so nothing is lost.
  explicit RigFile(std::string path, std::size_t journal_limit = kJournalLimit,
                   std::string* fold_error = nullptr);
  ~RigFile();
  RigFile(const RigFile&) = delete;
  RigFile& operator=(const RigFile&) = delete;

  const Rig& rig() const { return rig_; }

  // Records the saved values of a device (by its place in its adapter's list): a line appended to
  // the journal and flushed to the operating system, so that it outlives the process from the
  // moment this returns. False, with the reason, when the line could not be written.
  bool save(std::size_t adapter, std::size_t device, const SavedValues& values, std::string* error);

  // Writes the rig file anew with every save in it, atomically, and then removes the journal.
  // Nothing to do when nothing was saved since the last fold. False, with the reason, when the
  // rig could not be written; the journal then stays.
  bool fold(std::string* error);

  static std::string journal_path(const std::string& rig_path) { return rig_path + ".journal"; }

 private:
  int replay(const std::string& text);
  void format_line(std::size_t adapter, std::size_t device, const SavedValues& values);
  bool open_journal(std::string* error);
  void close_journal();
  bool remove_journal(std::string* error);

  std::string path_;
  std::string journal_path_;
  std::size_t journal_limit_;
  nlohmann::ordered_json document_;
  Rig rig_;
  std::FILE* journal_ = nullptr;  // open for appending from the first save on
  std::size_t journal_bytes_ = 0;
  bool unfolded_ = false;         // the document holds saves that the rig file does not
  std::string line_;              // the journal line being written, its space kept from save to save
  // The saves since the last fold, the last of each device; they go into the rig at the fold.
  std::map<std::pair<std::size_t, std::size_t>, SavedValues> pending_;
};

// Writes the text to a temporary file in the same directory, flushes it to the disk and renames
// it over the file, so that the file is either the old one or the new one, never half written.
// The new file keeps the old one's permissions (and owner, where the process may set it).
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace tarvik::sim
