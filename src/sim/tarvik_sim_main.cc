// tarvik-sim: the utility, running on a simulated rig.
//
//   tarvik-sim [--rig FILE] [--trace FILE] [--] [the utility's options]
//   tarvik-sim --print-default-rig

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/program.h"
#include "sim/host.h"
#include "sim/rig.h"

namespace {

constexpr int kRigFault = 2;

int usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s [--rig FILE] [--trace FILE] [--] [-a -r -v -e]\n"
               "       %s --print-default-rig\n",
               name, name);
  return kRigFault;
}

}  // namespace

int main(int argc, char** argv) {
  const char* rig_path = nullptr;
  const char* trace_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--print-default-rig") == 0) {
      std::fputs(tarvik::sim::kDefaultRig, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--rig") == 0 || std::strcmp(arg, "--trace") == 0) {
      if (i + 1 >= argc) return usage(argv[0]);
      (arg[2] == 'r' ? rig_path : trace_path) = argv[++i];
      continue;
    }
    if (std::strcmp(arg, "--") == 0) ++i;
    break;
  }

  std::string text = tarvik::sim::kDefaultRig;
  if (rig_path != nullptr) {
    std::ifstream in(rig_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tarvik-sim: %s: cannot read the rig file: %s\n", rig_path,
                   std::strerror(errno));
      return kRigFault;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    text = contents.str();
  }
  tarvik::sim::Rig rig;
  try {
    rig = tarvik::sim::parse_rig(text);
  } catch (const tarvik::sim::RigError& e) {
    std::fprintf(stderr, "tarvik-sim: %s: %s\n", rig_path != nullptr ? rig_path : "default rig", e.what());
    return kRigFault;
  }

  std::FILE* trace = nullptr;
  if (trace_path != nullptr) {
    trace = std::fopen(trace_path, "a");
    if (trace == nullptr) {
      std::fprintf(stderr, "tarvik-sim: %s: cannot open the trace file: %s\n", trace_path,
                   std::strerror(errno));
      return kRigFault;
    }
  }

  static tarvik::sim::SimulatedHost host(rig);
  host.bus().set_trace(trace);

  // The utility's command line: its own name, then what follows the rig options.
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return tarvik::tarvik_main(static_cast<int>(args.size()) - 1, args.data());
}
