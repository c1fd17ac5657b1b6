// tarvik-sim: the utility, running on a simulated rig.
//
//   tarvik-sim [--rig FILE] [--trace FILE [--trace-devices]] [--] [the utility's options]
//   tarvik-sim --print-default-rig
//   tarvik-sim --help
//
// With --rig, the values that a MODE SELECT saves on a drive are kept in a journal beside FILE
// before the drive answers, and written into FILE when the run ends, so the next run finds them;
// the embedded default rig is never written.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/program.h"
#include "sim/host.h"
#include "sim/rig.h"
#include "sim/rig_file.h"
#ifdef TARVIK_RELAY_HOST
// tarvik-relay-host.exe, a test fixture for Wine: the rig answers the relay driver's requests.
#include "windows/relay_host.h"
#endif

namespace {

constexpr int kRigFault = 2;

std::string invocation_name(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const std::string exe = ".exe";
  if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0) {
    name.resize(name.size() - exe.size());
  }
  return name;
}

void print_usage(std::FILE* stream, const char* path) {
  const std::string name = invocation_name(path);
  std::fprintf(stream,
               "usage: %s [--rig FILE] [--trace FILE [--trace-devices]] [--] [-a -r -v -e]\n"
               "       %s --print-default-rig\n"
               "       %s --help\n",
               name.c_str(), name.c_str(), name.c_str());
}

int usage(const char* name) {
  print_usage(stderr, name);
  return kRigFault;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit (ulimit -f) makes a write that passes it fail with EFBIG, which the program
  // reports and gets over, instead of ending the process at once with SIGXFSZ, the write unreported
  // (a log line cut short, standard output unflushed, a disk half written under -a).
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  const char* rig_path = nullptr;
  const char* trace_path = nullptr;
  bool trace_devices = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--print-default-rig") == 0) {
      std::fputs(tarvik::sim::kDefaultRig, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print_usage(stdout, argv[0]);
      return 0;
    }
    if (std::strcmp(arg, "--trace-devices") == 0) {
      trace_devices = true;
      continue;
    }
    if (std::strcmp(arg, "--rig") == 0 || std::strcmp(arg, "--trace") == 0) {
      if (i + 1 >= argc) return usage(argv[0]);
      if (arg[2] == 'r') {
        rig_path = argv[++i];
      } else {
        trace_path = argv[++i];
      }
      continue;
    }
    if (std::strcmp(arg, "--") == 0) ++i;
    break;
  }

  // Both live until the process ends: the utility leaves through exit().
  static std::unique_ptr<tarvik::sim::RigFile> rig_file;
  static std::unique_ptr<tarvik::sim::SimulatedHost> host;
  try {
    if (rig_path != nullptr) {
      std::string error;
      rig_file = std::make_unique<tarvik::sim::RigFile>(rig_path, tarvik::sim::RigFile::kJournalLimit, &error);
      if (!error.empty()) std::fprintf(stderr, "tarvik-sim: %s: saved values not written: %s\n", rig_path, error.c_str());
      host = std::make_unique<tarvik::sim::SimulatedHost>(rig_file->rig());
    } else {
      host = std::make_unique<tarvik::sim::SimulatedHost>(tarvik::sim::parse_rig(tarvik::sim::kDefaultRig));
    }
  } catch (const tarvik::sim::RigError& e) {
    std::fprintf(stderr, "tarvik-sim: %s: %s\n", rig_path != nullptr ? rig_path : "default rig", e.what());
    return kRigFault;
  }

  if (trace_path != nullptr) {
    std::FILE* trace = std::fopen(trace_path, "a");
    if (trace == nullptr) {
      std::fprintf(stderr, "tarvik-sim: %s: cannot open the trace file: %s\n", trace_path,
                   std::strerror(errno));
      return kRigFault;
    }
    host->bus().set_trace(trace);
    if (trace_devices) host->trace_devices(trace);
  }
  if (rig_file) {
    // At exit, however the utility leaves: the run's saves go into the rig file.
    static std::string path = rig_path;
    std::atexit([] {
      std::string error;
      if (!rig_file->fold(&error)) {
        std::fprintf(stderr, "tarvik-sim: %s: saved values not written: %s\n", path.c_str(), error.c_str());
      }
    });
    host->bus().set_save_handler([path = std::string(rig_path)](std::size_t adapter, std::size_t device,
                                                                 const tarvik::sim::SavedValues& values) {
      std::string error;
      if (!rig_file->save(adapter, device, values, &error)) {
        std::fprintf(stderr, "tarvik-sim: %s: saved values not written: %s\n", path.c_str(), error.c_str());
      }
    });
  }

#ifdef TARVIK_RELAY_HOST
  host->set_caller_memory(tarvik::relay::caller_process_memory());
  return tarvik::relay::serve(tarvik::relay::standin_devices());
#endif

  // The utility's command line: the name it was invoked by (without directory or ".exe", the
  // same on every host), then what follows the rig options.
  static std::string name = invocation_name(argv[0]);
  std::vector<char*> args;
  args.push_back(name.data());
  for (; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return tarvik::tarvik_main(static_cast<int>(args.size()) - 1, args.data());
}
