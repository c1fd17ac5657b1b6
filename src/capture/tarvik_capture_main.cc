// tarvik-capture: reads every device it reaches (INQUIRY and MODE SENSE only, nothing that
// writes) and writes a rig of them, MDF files to start from, or the plan of an MDF pass.
//
//   tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE] [--mdf DIR
//                  [--with-block-descriptor]] [--plan DIR | --plan-json DIR]

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/mdf_writer.h"
#include "capture/plan.h"
#include "capture/rig_writer.h"
#include "capture/sources.h"
#include "sim/rig_file.h"

namespace {

using tarvik::capture::Address;
using tarvik::capture::CapturedDevice;
using tarvik::capture::CaptureError;

constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;
constexpr int kBarWidth = 40;

const char kUsageText[] =
    "usage: tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE]\n"
    "                      [--mdf DIR [--with-block-descriptor]] [--plan DIR | --plan-json DIR]\n";

struct Options {
  const char* from_rig = nullptr;
  bool from_default_rig = false;
  const char* rig = nullptr;
  const char* mdf = nullptr;
  bool with_block_descriptor = false;
  const char* plan = nullptr;
  bool plan_json = false;
  bool help = false;  // --help or -h: the usage on standard output, nothing else done
};

bool parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg == "--from-default-rig") {
      options->from_default_rig = true;
    } else if (arg == "--with-block-descriptor") {
      options->with_block_descriptor = true;
    } else if (arg == "--from-rig" && has_value) {
      options->from_rig = argv[++i];
    } else if (arg == "--rig" && has_value) {
      options->rig = argv[++i];
    } else if (arg == "--mdf" && has_value) {
      options->mdf = argv[++i];
    } else if ((arg == "--plan" || arg == "--plan-json") && has_value && options->plan == nullptr) {
      options->plan = argv[++i];
      options->plan_json = arg == "--plan-json";
    } else {
      return false;
    }
  }
  const bool some_output = options->rig != nullptr || options->mdf != nullptr || options->plan != nullptr;
  const bool one_source = !(options->from_rig != nullptr && options->from_default_rig);
  return some_output && one_source && (options->mdf != nullptr || !options->with_block_descriptor);
}

std::string where(const Address& address) {
  return "[" + std::to_string(address.adapter) + ":" + std::to_string(address.channel) + ":" +
         std::to_string(address.target) + "]";
}

// One line a device, or on a terminal a bar that is redrawn; errors always on lines of their own.
tarvik::capture::Progress progress_reporter() {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  return [terminal](std::size_t done, std::size_t total, const Address& address, const CapturedDevice* device,
                    const CaptureError* error) {
    if (error != nullptr) {
      std::fprintf(stderr, "%starvik-capture: %s cannot be read: %s\n", terminal ? "\r\033[K" : "",
                   where(address).c_str(), error->message.c_str());
    } else if (device != nullptr && !terminal) {
      std::fprintf(stderr, "tarvik-capture: %s %s %s\n", where(address).c_str(), device->vendor().c_str(),
                   device->product().c_str());
    }
    if (terminal) {
      const auto filled = static_cast<int>(done * kBarWidth / (total == 0 ? 1 : total));
      std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(kBarWidth - filled), ' ').c_str(), done, total);
      if (done == total) std::fputs("\n", stderr);
    }
  };
}

bool write_text(const std::string& path, const std::string& text) {
  std::string error;
  if (tarvik::sim::write_file_atomically(path, text, &error)) return true;
  std::fprintf(stderr, "tarvik-capture: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// One MDF file a disk model, from the first disk of the model; a file that exists is kept.
bool write_mdf_files(const std::vector<CapturedDevice>& devices, const std::string& directory,
                     bool with_block_descriptor) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  bool all = true;
  std::set<std::string> written;
  for (const CapturedDevice& device : devices) {
    if (device.peripheral() != 0) continue;
    const std::string name = tarvik::capture::mdf_name(device);
    if (!written.insert(name).second) continue;
    if (name.find_first_of("/\\:") != std::string::npos) {
      std::fprintf(stderr, "tarvik-capture: %s: the MDF file name \"%s\" cannot be a file\n",
                   where(device.address).c_str(), name.c_str());
      continue;
    }
    const std::string text = tarvik::capture::mdf_text(device, with_block_descriptor);
    const std::string path = directory + "/" + name;
    if (text.empty()) {
      std::fprintf(stderr, "tarvik-capture: %s: no page with changeable bits, no %s\n",
                   where(device.address).c_str(), name.c_str());
    } else if (std::filesystem::exists(path, error)) {
      std::fprintf(stderr, "tarvik-capture: %s exists, left as it is\n", path.c_str());
    } else {
      all = write_text(path, text) && all;
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit (ulimit -f) makes a write that passes it fail with EFBIG, reported with the
  // file it was for (the file it would replace left as it was), instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Options options;
  const bool valid = parse(argc, argv, &options);
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (!valid) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  std::unique_ptr<tarvik::capture::Source> source;
  std::string error;
  if (options.from_rig != nullptr || options.from_default_rig) {
    source = tarvik::capture::rig_source(options.from_rig, &error);
  } else {
    source = tarvik::capture::host_source(&error);
  }
  if (!source) {
    // A fault of the host's setup has been written already.
    if (!error.empty()) std::fprintf(stderr, "tarvik-capture: %s\n", error.c_str());
    return kUsage;
  }

  const tarvik::capture::CaptureResult result =
      tarvik::capture::capture_devices(source->bus(), source->addresses(), progress_reporter());
  int status = result.errors.empty() ? 0 : kSomeFailed;

  if (options.rig != nullptr) {
    std::vector<std::string> notes;
    const nlohmann::ordered_json rig = tarvik::capture::captured_rig(source->frame(), result.devices, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "tarvik-capture: %s\n", note.c_str());
    if (!write_text(options.rig, rig.dump(2) + "\n")) status = kSomeFailed;
  }
  if (options.mdf != nullptr && !write_mdf_files(result.devices, options.mdf, options.with_block_descriptor)) {
    status = kSomeFailed;
  }
  if (options.plan != nullptr) {
    const tarvik::capture::Plan plan = tarvik::capture::make_plan(result.devices, options.plan);
    const std::string text = options.plan_json ? tarvik::capture::plan_json(plan).dump(2) + "\n"
                                               : tarvik::capture::plan_text(plan);
    std::fputs(text.c_str(), stdout);
  }
  return status;
}
