/*
 * Predicts, for each captured disk, what the MDF pass would change, without writing anything.
 * make_plan keeps the devices of peripheral type 0 and hands each to plan_disk. plan_disk finds
 * the disk's MDF file in the directory and reads its block descriptor and pages through the MDF
 * reader, with CaughtLog catching what the reader logs. It passes each page that fits a MODE
 * SELECT(6) parameter list to plan_page, which compares the page with the drive's current page and
 * changeable mask. plan_text and plan_json render the resulting Plan, each keeping disks without
 * an MDF file apart.
 */
#include "capture/plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "capture/mdf_writer.h"
#include "capture/page_fields.h"
#include "common/bytes.h"
#include "console/program.h"
#include "modepages/mdf_reader.h"
#include "platform/file_names.h"

namespace tarvik::capture {
namespace {

using json = nlohmann::ordered_json;

// The mode parameter header that precedes the block descriptor in the parameter list; every fit
// check adds it to the descriptor and page lengths.
constexpr std::size_t kModeHeader = 4;
constexpr std::size_t kPageHeader = 2;
constexpr std::size_t kMaxParameterList = 255;  // a MODE SELECT(6) list length travels in one byte
constexpr std::size_t kShortDescriptor = 8;
// megabytes() divides a block count by this, so 4194304 blocks print as 2048MB.
constexpr std::uint32_t kBlocksPerMegabyte = 2048;

// Lowercase, at least two digits; a value above 0xff gives more digits, which the 8-byte buffer
// still holds for any byte-sized value.
std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}


// The messages the utility's MDF reader writes to its log, caught in a file of their own.
class CaughtLog {
 public:
  // If tmpfile fails, LogStream stays where it was and text() returns an empty string, so the plan
  // simply carries no reader messages.
  CaughtLog() : saved_(LogStream), file_(std::tmpfile()) {
    if (file_ != nullptr) LogStream = file_;
  }
  ~CaughtLog() {
    // Restored before the close, so the global stream is never left pointing at a closed file.
    LogStream = saved_;
    if (file_ != nullptr) std::fclose(file_);
  }
  CaughtLog(const CaughtLog&) = delete;
  CaughtLog& operator=(const CaughtLog&) = delete;

  // Reads everything logged so far from the start of the file; the flush makes buffered writes
  // visible to the read.
  std::string text() const {
    std::string result;
    if (file_ == nullptr) return result;
    std::fflush(file_);
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) result += static_cast<char>(c);
    return result;
  }

 private:
  std::FILE* saved_;
  std::FILE* file_;
};

// A rejected name returns null just like a missing file, so such a disk is reported as having no
// MDF file.
std::FILE* open_in(const std::string& directory, const std::string& name) {
  // The utility opens no name that reaches outside its directory or names a device.
  if (name.find_first_of("/\\:") != std::string::npos || opens_a_device(name.c_str())) return nullptr;
  return std::fopen((directory + "/" + name).c_str(), "r");
}

// refusal keeps only the first reason found: a drive that cannot save outranks a missing page, a
// wrong length and a forbidden bit, in that order, because each later check writes only into an
// empty refusal. A missing page or a wrong length returns with no changes listed.
PagePlan plan_page(const CapturedDevice& device, const MdfPage& wanted) {
  PagePlan plan;
  plan.code = wanted.code;
  plan.name = page_name(wanted.code);
  if (!device.can_save()) {
    const auto refused = device.refused_page_controls.find(kSaved);
    plan.refusal = "the drive cannot save pages, and every MODE SELECT saves";
    if (refused != device.refused_page_controls.end()) {
      plan.refusal += " (MODE SENSE of saved values: " + sense_text(refused->second) + ")";
    }
  }
  const Bytes* current = mode_page(device.mode[kCurrent], wanted.code);
  if (current == nullptr) {
    if (plan.refusal.empty()) plan.refusal = "the drive has no page 0x" + hex2(wanted.code);
    return plan;
  }
  // The drive's page includes its 2-byte header while wanted.length counts only the parameter
  // bytes: a 12-byte drive page against an MDF length of 8 reports "page length 8 differs from the
  // drive's 10".
  if (current->size() != kPageHeader + wanted.length) {
    if (plan.refusal.empty()) {
      plan.refusal = "page length " + std::to_string(wanted.length) + " differs from the drive's " +
                     std::to_string(current->size() - kPageHeader);
    }
    return plan;
  }
  const Bytes* mask = mode_page(device.mode[kChangeable], wanted.code);
  // A mask of another size is dropped, so no change on this page is then marked forbidden.
  if (mask != nullptr && mask->size() != current->size()) mask = nullptr;
  // b counts in page coordinates, with the page code at byte 0, while wanted.data starts at the
  // first parameter byte, hence the offset of kPageHeader.
  for (std::size_t b = kPageHeader; b < current->size(); ++b) {
    const std::uint8_t now = (*current)[b];
    const std::uint8_t next = wanted.data[b - kPageHeader];
    if (now == next) continue;
    ByteChange change;
    change.byte = b;
    change.current = now;
    change.wanted = next;
    const auto changed = static_cast<std::uint8_t>(now ^ next);
    // Bits that change but are clear in the mask: now 0x00, next 0x11 and mask byte 0x00 give
    // forbidden 0x11.
    change.forbidden = mask != nullptr ? static_cast<std::uint8_t>(changed & ~(*mask)[b]) : 0;
    change.fields = field_names(wanted.code, b, changed);
    // Only the first forbidden byte names the refusal, but every differing byte is still recorded
    // in changes.
    if (change.forbidden != 0 && plan.refusal.empty()) {
      plan.refusal = "byte " + std::to_string(b) + " bits 0x" + hex2(change.forbidden) + " cannot change" +
                     (change.fields.empty() ? std::string() : " (" + change.fields + ")");
    }
    plan.changes.push_back(change);
  }
  return plan;
}

// The capacity is read even when the disk has no MDF file, though only disks with a file print it.
DiskPlan plan_disk(const CapturedDevice& device, const std::string& directory) {
  DiskPlan disk;
  disk.address = device.address;
  disk.vendor = device.vendor();
  disk.product = device.product();
  disk.mdf = mdf_name(device);
  for (const Sense& sense : device.first_refusals) disk.first_refusals.push_back(sense_text(sense));
  std::FILE* file = open_in(directory, disk.mdf);
  disk.has_mdf = file != nullptr;
  const std::optional<ModeData>& current = device.mode[kCurrent];
  if (current && current->block_descriptor.size() == kShortDescriptor) {
    // The first four bytes of an 8-byte descriptor hold the block count.
    disk.blocks = get_be32(current->block_descriptor.data());
  }
  // has_mdf stays false here, and the disk is listed among those without an MDF file.
  if (file == nullptr) return disk;
  if (!current) {
    disk.not_applied = "MODE SENSE of current values refused";
    const auto refused = device.refused_page_controls.find(kCurrent);
    if (refused != device.refused_page_controls.end()) disk.not_applied += " (" + sense_text(refused->second) + ")";
    std::fclose(file);
    return disk;
  }
  const std::size_t bdl = current->block_descriptor.size();
  // With no room even for an empty page, nothing is sent; the MDF file is not read and no pages
  // are planned.
  if (kModeHeader + bdl + kPageHeader > kMaxParameterList) {
    disk.not_applied = "block descriptor length " + std::to_string(bdl) + " leaves no room for a mode page";
    std::fclose(file);
    return disk;
  }
  // Only the reader's messages from here on are caught, and LogStream is restored when log goes
  // out of scope at return.
  CaughtLog log;
  std::uint8_t descriptor[kMaxParameterList] = {};
  std::uint8_t drive_descriptor[kMaxParameterList] = {};  // never null, even when empty
  // The check above keeps bdl at most 249, so the copy fits the buffer.
  std::copy(current->block_descriptor.begin(), current->block_descriptor.end(), drive_descriptor);
  // On failure no page is read, but the caught messages are still kept.
  if (!read_mdf_block_descriptor(file, bdl, drive_descriptor, descriptor)) {
    disk.not_applied = "the block descriptor line cannot be read";
  } else {
    // new_blocks is set only for an 8-byte descriptor that differs from the drive's. Leading bytes
    // 00 20 00 00 give 0x00200000 = 2097152 blocks, 1024MB.
    if (bdl == kShortDescriptor && std::memcmp(descriptor, current->block_descriptor.data(), bdl) != 0) {
      disk.new_blocks = get_be32(descriptor);
    }
    // One object shared by every call of plan_disk and overwritten by each read; plan_page reads
    // it before the next read.
    static MdfPage page;
    for (;;) {
      const MdfOutcome outcome = read_mdf_page(file, &page);
      // A format error ends the list: pages read before it stay in the plan, and the reader's
      // message ends up in mdf_messages.
      if (outcome == MdfOutcome::kEndOfFile || outcome == MdfOutcome::kFormatError) break;
      if (outcome == MdfOutcome::kSkipped) continue;
      // With an 8-byte descriptor the fixed part is 4 + 8 + 2 = 14 bytes, so a page of up to 241
      // parameter bytes fits. A larger page is listed as unsent, with no changes and no refusal.
      if (kModeHeader + bdl + kPageHeader + page.length > kMaxParameterList) {
        PagePlan unsent;
        unsent.code = page.code;
        unsent.name = page_name(page.code);
        unsent.sent = false;
        disk.pages.push_back(unsent);
        continue;
      }
      disk.pages.push_back(plan_page(device, page));
    }
  }
  // Taken while the temporary file is still open, before log's destructor closes it.
  disk.mdf_messages = log.text();
  std::fclose(file);
  return disk;
}

std::string megabytes(std::uint32_t blocks) {
  // Integer division truncates, so 2047 blocks show as 0MB.
  return std::to_string(blocks / kBlocksPerMegabyte) + "MB";
}

}  // namespace

// Disks keep the order of devices; no other peripheral type is planned, even when an MDF file for
// it exists.
Plan make_plan(const std::vector<CapturedDevice>& devices, const std::string& mdf_directory) {
  Plan plan;
  for (const CapturedDevice& device : devices) {
    if (device.peripheral() == 0) plan.disks.push_back(plan_disk(device, mdf_directory));
  }
  return plan;
}

// Disks with an MDF file come first, in order. The rest are gathered into a closing "Disks without
// an MDF file" section, each followed by the refusals of its first commands.
std::string plan_text(const Plan& plan) {
  std::string text;
  std::string without;
  for (const DiskPlan& disk : plan.disks) {
    const std::string name = address_text(disk.address) + " " + disk.vendor + " " + disk.product;
    std::string refusals;
    for (const std::string& refusal : disk.first_refusals) {
      refusals += "  REFUSED: its first command: " + refusal + "; the MDF pass passes over a disk whose INQUIRY fails\n";
    }
    if (!disk.has_mdf) {
      without += "  " + name + ": no " + disk.mdf + "\n" + refusals;
      continue;
    }
    text += name + ", " + disk.mdf + "\n" + refusals;
    if (!disk.not_applied.empty()) text += "  not applied: " + disk.not_applied + "\n";
    // Both counts give an arrow, only the current count gives "unchanged", and with no 8-byte
    // descriptor no capacity line is printed.
    if (disk.blocks && disk.new_blocks) {
      text += "  capacity " + megabytes(*disk.blocks) + " (" + std::to_string(*disk.blocks) + " blocks) -> " +
              megabytes(*disk.new_blocks) + " (" + std::to_string(*disk.new_blocks) + " blocks)\n";
    } else if (disk.blocks) {
      text += "  capacity " + megabytes(*disk.blocks) + " (" + std::to_string(*disk.blocks) + " blocks), unchanged\n";
    }
    for (const PagePlan& page : disk.pages) {
      text += "  page 0x" + hex2(page.code) + (page.name.empty() ? std::string() : " " + page.name);
      // An unsent page prints no change lines; its changes are empty in any case.
      if (!page.sent) {
        text += ": not sent, it does not fit in a MODE SELECT parameter list\n";
        continue;
      }
      // A refusal takes the place of "no change", and the change lines below are still printed.
      if (!page.refusal.empty()) {
        text += ": REFUSED: " + page.refusal;
      } else if (page.changes.empty()) {
        text += ": no change";
      }
      text += "\n";
      for (const ByteChange& change : page.changes) {
        char line[64];
        std::snprintf(line, sizeof line, "    byte %2u  %02x -> %02x", static_cast<unsigned>(change.byte),
                      change.current, change.wanted);
        text += line;
        if (!change.fields.empty()) text += "  " + change.fields;
        if (change.forbidden != 0) text += "  (cannot change: 0x" + hex2(change.forbidden) + ")";
        text += "\n";
      }
    }
    if (!disk.mdf_messages.empty()) {
      std::string messages = disk.mdf_messages;
      while (!messages.empty() && messages.back() == '\n') messages.pop_back();
      text += "  MDF file: " + messages + "\n";
    }
  }
  if (!without.empty()) text += "Disks without an MDF file:\n" + without;
  return text;
}

// Mirrors plan_text: empty strings and absent counts become null. The refusals hold the INQUIRY
// refusals plus one MODE SELECT entry per sent page that has a refusal, so unsent pages never
// count.
json plan_json(const Plan& plan) {
  json disks = json::array();
  json without = json::array();
  for (const DiskPlan& disk : plan.disks) {
    json d;
    d["adapter"] = disk.address.adapter;
    d["channel"] = disk.address.channel;
    d["target"] = disk.address.target;
    d["vendor"] = disk.vendor;
    d["product"] = disk.product;
    d["mdf"] = disk.mdf;
    json refusals = json::array();
    for (const std::string& refusal : disk.first_refusals) {
      refusals.push_back({{"command", "INQUIRY"}, {"reason", refusal}});
    }
    // A disk without an MDF file carries only its address, names, file name and INQUIRY refusals.
    if (!disk.has_mdf) {
      d["refusals"] = refusals;
      without.push_back(d);
      continue;
    }
    d["not_applied"] = disk.not_applied.empty() ? json(nullptr) : json(disk.not_applied);
    d["blocks"] = disk.blocks ? json(*disk.blocks) : json(nullptr);
    d["new_blocks"] = disk.new_blocks ? json(*disk.new_blocks) : json(nullptr);
    json pages = json::array();
    for (const PagePlan& page : disk.pages) {
      json p;
      p["page"] = hex2(page.code);
      p["name"] = page.name;
      p["sent"] = page.sent;
      p["refusal"] = page.refusal.empty() ? json(nullptr) : json(page.refusal);
      json changes = json::array();
      for (const ByteChange& change : page.changes) {
        changes.push_back({{"byte", change.byte},
                           {"fields", change.fields},
                           {"current", hex2(change.current)},
                           {"new", hex2(change.wanted)},
                           {"forbidden", hex2(change.forbidden)}});
      }
      p["changes"] = changes;
      pages.push_back(p);
      if (page.sent && !page.refusal.empty()) {
        refusals.push_back({{"command", "MODE SELECT"}, {"page", hex2(page.code)}, {"reason", page.refusal}});
      }
    }
    d["pages"] = pages;
    d["refusals"] = refusals;
    d["mdf_messages"] = disk.mdf_messages;
    disks.push_back(d);
  }
  json root;
  root["disks"] = disks;
  root["without_mdf"] = without;
  return root;
}

}  // namespace tarvik::capture
