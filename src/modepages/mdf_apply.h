// Writing the pages of MDF files onto the disk drives of the current adapter.
#pragma once

#include <cstdint>

#include "scsi/scsi.h"

namespace tarvik {

constexpr CommandStatus kNoMdfFile = 512;
constexpr CommandStatus kNothingWritten = 513;

// Set when a MODE SENSE, a MODE SELECT or the INQUIRY before writing failed for a disk of the walk,
// or an MDF file had a format error (an unreadable item, a page too long for a parameter list).
// A disk whose model has no MDF file does not set it.
extern bool MdfPassFailed;

// Walks every channel and target; for each disk drive, the identification line, the mode page
// listing and apply_mdf_file.
void apply_mdf_all_devices();

// Writes the pages of the drive's MDF file, each in a MODE SELECT of its own, after asking (or
// with -a without asking, or with -r not at all). ModePageBuffer must hold this drive's MODE
// SENSE data of all pages. Returns the INQUIRY status on its failure, 512 without a file, 513 when
// nothing was written, otherwise the status of the last MODE SELECT.
CommandStatus apply_mdf_file(std::uint8_t channel, std::uint8_t target);

// The number of blocks in bytes 4 to 7 of mode parameter data.
std::uint32_t mode_block_count(const std::uint8_t* data);

}  // namespace tarvik
