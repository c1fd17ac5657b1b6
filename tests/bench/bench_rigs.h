// The rigs and MDF files that the benchmarks run on: disks of one model, each with (normally) ten
// mode pages that its MDF file writes, every page a change the drive accepts and saves.
#pragma once

#include <string>

namespace tarvik::bench {

struct RigShape {
  int driver = 5;
  int channels = 1;
  int targets = 1;
  int disks = 1;  // spread evenly over the channels x targets addresses, the first at [0:0]
  int pages = 10;   // the drives' mode pages (at most 10)
  int written = 10;  // how many of them the MDF file writes
};

// The rig as JSON text.
std::string bench_rig(const RigShape& shape);

// The MDF file of the rig's drive model, and its file name.
extern const char kBenchMdfName[];
std::string bench_mdf(int written = 10);

}  // namespace tarvik::bench
