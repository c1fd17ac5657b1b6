// The names of the common mode pages and of their fields, kept as a table, so that a plan can
// say "read retry count" rather than "byte 3".
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::capture {

// "caching" for page 0x08; empty for a page the table does not know.
std::string page_name(std::uint8_t code);

// The fields of the page that the changed bits of byte `byte` (counted from the page code) belong
// to, e.g. "WCE, RCD" or "interval timer"; empty when the table does not know them.
std::string field_names(std::uint8_t code, std::size_t byte, std::uint8_t changed_bits);

}  // namespace tarvik::capture
