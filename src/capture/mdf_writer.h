// Writing MDF files from captured drives: a starting point to edit, one file per disk model.
#pragma once

#include <string>

#include "capture/capture.h"

namespace tarvik::capture {

// The name the utility looks the drive's MDF file up by ("SV73A100.mdf").
std::string mdf_name(const CapturedDevice& device);

// The current values of the drive's pages that have changeable bits, as page records of 24 items
// a line; with the block descriptor line first when asked for it.
std::string mdf_text(const CapturedDevice& device, bool with_block_descriptor);

// One page record of an MDF file: the page's bytes, 24 items a line.
std::string mdf_page_lines(const Bytes& page);

}  // namespace tarvik::capture
