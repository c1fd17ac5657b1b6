/*
 * Generates the benchmark rig as JSON text and its MDF file from a `RigShape`, both from one table
 * of pages. Each drive starts with the default bytes of the first `pages` entries. The MDF lists
 * the changed bytes of the first `written` entries, and both counts are capped at the table's ten
 * entries.
 */
#include "bench/bench_rigs.h"

#include <iterator>
#include <sstream>

namespace tarvik::bench {
namespace {

// Each page as the drive holds it by default, and as its MDF file writes it: a changeable field
// changed (page 0x01 the retry counts, 0x08 WCE, 0x1C DEXCPT, pages without a typical mask any
// byte).
struct BenchPage {
  const char* drive;
  const char* mdf;
};

// Each string is hex bytes, page code and page length first; its two forms differ only in the
// changed bytes.
constexpr BenchPage kPages[] = {
    {"81 0a c0 08 00 00 00 00 08 00 00 00", "81 0a c0 10 00 00 00 00 10 00 00 00"},
    {"82 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "82 0e 80 80 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"87 0a 00 08 00 00 00 00 00 00 00 00", "87 0a 00 0c 00 00 00 00 00 00 00 00"},
    {"88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00",
     "88 12 00 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00"},
    {"8a 0a 02 00 00 00 00 00 00 00 00 00", "8a 0a 00 00 00 00 00 00 00 00 00 00"},
    {"99 06 00 00 00 00 00 00", "99 06 01 00 00 00 00 00"},
    {"9a 0a 00 00 00 00 00 00 00 00 00 00", "9a 0a 00 03 00 00 00 00 00 00 00 00"},
    {"9c 0a 10 04 00 00 00 00 00 00 00 01", "9c 0a 18 04 00 00 00 00 00 00 00 01"},
    {"a0 0a 00 00 00 00 00 00 00 00 00 00", "a0 0a 01 02 03 04 05 06 07 08 09 0a"},
    {"a1 0a 00 00 00 00 00 00 00 00 00 00", "a1 0a 0a 09 08 07 06 05 04 03 02 01"},
};

}  // namespace

const char kBenchMdfName[] = "NV2200FD.mdf";

std::string bench_mdf(int written) {
  std::string text;
  // Capped at the table's size, so `written` above ten gives ten lines and zero or less gives
  // empty text.
  for (int i = 0; i < written && i < static_cast<int>(std::size(kPages)); ++i) text += std::string(kPages[i].mdf) + "\n";
  return text;
}

std::string bench_rig(const RigShape& shape) {
  std::ostringstream out;
  out << R"({"driver": )" << shape.driver << R"(, "adapters": [{"channels": )" << shape.channels
      << R"(, "targets": )" << shape.targets << R"(, "devices": [)";
  // Computed in long: with 255 x 255 addresses, `i * addresses` reaches about 4.2 billion and
  // would overflow a 32-bit int.
  const long addresses = static_cast<long>(shape.channels) * shape.targets;
  for (long i = 0; i < shape.disks; ++i) {
    // Spreads the disks evenly, e.g. 2 channels x 2 targets with 2 disks: disk 0 at address 0
    // ([0:0]), disk 1 at address 2 ([1:0]).
    const long address = i * addresses / shape.disks;
    out << (i == 0 ? "\n" : ",\n") << R"(  {"channel": )" << address / shape.targets << R"(, "target": )"
        << address % shape.targets
        << R"(, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"}, "block_descriptor": {"blocks": 4194304},
   "mode_pages": [)";
    for (int p = 0; p < shape.pages && p < static_cast<int>(std::size(kPages)); ++p) {
      out << (p == 0 ? "\"" : ", \"") << kPages[p].drive << "\"";
    }
    out << "]}";
  }
  // Closes, in order, the devices array, the adapter object, the adapters array and the top-level
  // object.
  out << "\n]}]}\n";
  return out.str();
}

}  // namespace tarvik::bench
