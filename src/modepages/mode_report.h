// The listing of a drive's current mode pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "scsi/scsi.h"

namespace tarvik {

// MODE SENSE of all pages into ModePageBuffer, then the block descriptor and every page as
// hexadecimal bytes on report_stream(), and the count line. Returns the MODE SENSE status.
CommandStatus report_mode_pages(std::uint8_t channel, std::uint8_t target);

// Lists the block descriptor and the pages of mode data of which `transferred` bytes were
// received; returns the number of pages listed. The walk ends at the mode data length, and never
// shows a byte beyond the transferred data.
int list_mode_pages(const std::uint8_t* data, std::size_t transferred, std::FILE* stream);

}  // namespace tarvik
