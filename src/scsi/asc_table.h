// Messages for the additional sense code and its qualifier.
#pragma once

#include <cstdint>

namespace tarvik {

// The message for (asc, ascq); never empty. A text built for the call lives in one result area
// that the next call rewrites.
const char* asc_ascq_text(std::uint8_t asc, std::uint8_t ascq);

}  // namespace tarvik
