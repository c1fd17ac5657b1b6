// The readable report of the sense data of a check condition.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarvik {

extern const char SenseKeyNames[16][16];

// Writes the sense key, ASC, ASCQ with their message, and for an illegal request that names the
// offending field, the byte and bit at fault. Reads bytes 2, 12, 13 and 15 to 17 only.
void report_sense(const std::uint8_t* sense, std::FILE* stream);

// After a command ended with status 2: copies its sense data into SenseBuffer and reports them.
void report_sense_of_last_command(std::FILE* stream);

}  // namespace tarvik
