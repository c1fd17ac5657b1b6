// What the utility's MDF pass would do to each captured disk, before anything is written: the
// bytes each page of the disk's MDF file changes, the changes its changeable masks forbid (the
// refusals to expect), the capacity change, and the disks without an MDF file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture.h"

namespace tarvik::capture {

struct ByteChange {
  std::size_t byte = 0;  // within the page, the page code being byte 0
  std::uint8_t current = 0;
  std::uint8_t wanted = 0;
  std::uint8_t forbidden = 0;  // changed bits that the changeable mask does not allow
  std::string fields;          // the fields' names where the table knows them
};

struct PagePlan {
  std::uint8_t code = 0;
  std::string name;
  bool sent = true;       // false: the utility does not send it (it does not fit)
  std::string refusal;    // why the drive is expected to refuse it; empty when accepted
  std::vector<ByteChange> changes;
};

struct DiskPlan {
  Address address;
  std::string vendor;
  std::string product;
  std::string mdf;             // the file name looked up
  bool has_mdf = false;
  std::vector<std::string> first_refusals;  // check conditions of the first commands
  std::string not_applied;     // why nothing is sent at all, if so
  std::optional<std::uint32_t> blocks;      // the capacity now, with an 8-byte descriptor
  std::optional<std::uint32_t> new_blocks;  // the capacity the MDF file asks for, when different
  std::vector<PagePlan> pages;
  std::string mdf_messages;    // what the utility logs while reading the MDF file
};

struct Plan {
  std::vector<DiskPlan> disks;  // the disks (peripheral device type 0) in address order
};

// The plan of the captured disks against the MDF files of the directory.
Plan make_plan(const std::vector<CapturedDevice>& devices, const std::string& mdf_directory);

std::string plan_text(const Plan& plan);
nlohmann::ordered_json plan_json(const Plan& plan);

}  // namespace tarvik::capture
