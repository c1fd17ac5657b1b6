// The trace of the commands that reach the devices of a bus: one JSON object per line, the same
// for every bus, so that a run on simulated drives and one on real drives can be compared.
//
//   {"adapter":0,"channel":0,"target":0,"cdb":"15 11 00 00 18 00","data_out":"00 00 00 08 ...","status":0}
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "drivers/bus.h"

namespace tarvik::drivers {

// Bytes as two-digit lower-case hexadecimal items separated by blanks: "15 11 00".
std::string hex_bytes(const std::uint8_t* data, std::size_t length);

// Appends the line of one command and its result to the trace and flushes it.
void write_bus_trace(std::FILE* trace, const BusCommand& command, const BusResult& result);

}  // namespace tarvik::drivers
