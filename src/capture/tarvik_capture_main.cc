// tarvik-capture: reads every device it reaches (INQUIRY and MODE SENSE only, nothing that
// writes) and writes a rig of them, MDF files to start from or that set named fields, the plan of
// an MDF pass, or the drives' pages field by field.
//
//   tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE] [--mdf DIR
//                  [--with-block-descriptor | --set FIELD=VALUE ...]] [--plan DIR | --plan-json DIR]
//                  [--show | --show-json]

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
#include "capture/field_settings.h"
#include "capture/mdf_writer.h"
#include "capture/plan.h"
#include "capture/rig_writer.h"
#include "capture/show.h"
#include "capture/sources.h"
#include "sim/rig_file.h"

namespace {

using tarvik::capture::Address;
using tarvik::capture::address_text;
using tarvik::capture::CapturedDevice;
using tarvik::capture::CaptureError;

constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;
constexpr int kBarWidth = 40;

const char kUsageText[] =
    "usage: tarvik-capture [--from-rig FILE | --from-default-rig] [--rig FILE]\n"
    "                      [--mdf DIR [--with-block-descriptor | --set FIELD=VALUE ...]]\n"
    "                      [--plan DIR | --plan-json DIR] [--show | --show-json]\n";

struct Options {
  const char* from_rig = nullptr;
  bool from_default_rig = false;
  const char* rig = nullptr;
  const char* mdf = nullptr;
  bool with_block_descriptor = false;
  const char* plan = nullptr;
  bool plan_json = false;
  std::vector<std::string> settings;  // --set FIELD=VALUE, in their order
  bool show = false;
  bool show_json = false;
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
    } else if ((arg == "--show" || arg == "--show-json") && !options->show) {
      options->show = true;
      options->show_json = arg == "--show-json";
    } else if (arg == "--set" && has_value) {
      options->settings.emplace_back(argv[++i]);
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
  const bool some_output =
      options->rig != nullptr || options->mdf != nullptr || options->plan != nullptr || options->show;
  const bool one_source = !(options->from_rig != nullptr && options->from_default_rig);
  const bool settings_valid =
      options->settings.empty() || (options->mdf != nullptr && !options->with_block_descriptor);
  return some_output && one_source && settings_valid &&
         (options->mdf != nullptr || !options->with_block_descriptor);
}

// One line a device, or on a terminal a bar that is redrawn; errors always on lines of their own.
tarvik::capture::Progress progress_reporter() {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  return [terminal](std::size_t done, std::size_t total, const Address& address, const CapturedDevice* device,
                    const CaptureError* error) {
    if (error != nullptr) {
      std::fprintf(stderr, "%starvik-capture: %s cannot be read: %s\n", terminal ? "\r\033[K" : "",
                   address_text(address).c_str(), error->message.c_str());
    } else if (device != nullptr && !terminal) {
      std::fprintf(stderr, "tarvik-capture: %s %s %s\n", address_text(address).c_str(), device->vendor().c_str(),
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

// Inquiry texts are a drive's bytes, not always UTF-8: those that are not are replaced rather than
// refused by the JSON writer.
std::string json_text(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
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
                   address_text(device.address).c_str(), name.c_str());
      continue;
    }
    const std::string text = tarvik::capture::mdf_text(device, with_block_descriptor);
    const std::string path = directory + "/" + name;
    if (text.empty()) {
      std::fprintf(stderr, "tarvik-capture: %s: no page with changeable bits, no %s\n",
                   address_text(device.address).c_str(), name.c_str());
    } else if (std::filesystem::exists(path, error)) {
      std::fprintf(stderr, "tarvik-capture: %s exists, left as it is\n", path.c_str());
    } else {
      all = write_text(path, text) && all;
    }
  }
  return all;
}

// The MDF files that set the fields: every refusal, and the files that exist already, found
// before a file is written; nothing is written when there is one.
bool check_set_files(const tarvik::capture::SetResult& result, const std::string& directory) {
  std::vector<std::string> refusals = result.refusals;
  for (const tarvik::capture::SetFile& file : result.files) {
    std::error_code error;
    const std::string path = directory + "/" + file.name;
    if (std::filesystem::exists(path, error) || error) {
      std::string drives;
      for (const Address& address : file.drives) drives += " " + address_text(address);
      refusals.push_back(path + " exists (drives" + drives + "): move it away to write a new one");
    }
  }
  for (const std::string& refusal : refusals) std::fprintf(stderr, "tarvik-capture: %s\n", refusal.c_str());
  if (!refusals.empty()) std::fputs("tarvik-capture: nothing written\n", stderr);
  return refusals.empty();
}

bool write_set_files(const tarvik::capture::SetResult& result, const std::string& directory) {
  for (const std::string& note : result.notes) std::fprintf(stderr, "tarvik-capture: %s\n", note.c_str());
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  bool all = true;
  for (const tarvik::capture::SetFile& file : result.files) {
    const std::string path = directory + "/" + file.name;
    if (!write_text(path, file.text)) {
      all = false;
      continue;
    }
    std::string pages;
    for (const std::uint8_t code : file.pages) {
      pages += (pages.empty() ? "" : ", ") + tarvik::capture::page_name(code);
    }
    std::fprintf(stderr, "tarvik-capture: %s: %s, for %zu drive%s\n", path.c_str(), pages.c_str(), file.drives.size(),
                 file.drives.size() == 1 ? "" : "s");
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
  std::vector<tarvik::capture::FieldSetting> settings;
  for (const std::string& argument : options.settings) {
    tarvik::capture::FieldSetting setting;
    std::string why;
    if (!tarvik::capture::parse_setting(argument, &setting, &why)) {
      std::fprintf(stderr, "tarvik-capture: %s\ntarvik-capture: nothing written\n", why.c_str());
      return kUsage;
    }
    settings.push_back(setting);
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

  tarvik::capture::SetResult set;
  if (!settings.empty()) {
    set = tarvik::capture::set_fields(result.devices, settings);
    if (!check_set_files(set, options.mdf)) return kUsage;
  }

  if (options.rig != nullptr) {
    std::vector<std::string> notes;
    const nlohmann::ordered_json rig = tarvik::capture::captured_rig(source->frame(), result.devices, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "tarvik-capture: %s\n", note.c_str());
    if (!write_text(options.rig, rig.dump(2) + "\n")) status = kSomeFailed;
  }
  if (!settings.empty()) {
    if (!write_set_files(set, options.mdf)) status = kSomeFailed;
  } else if (options.mdf != nullptr &&
             !write_mdf_files(result.devices, options.mdf, options.with_block_descriptor)) {
    status = kSomeFailed;
  }
  if (options.plan != nullptr) {
    const tarvik::capture::Plan plan = tarvik::capture::make_plan(result.devices, options.plan);
    const std::string text = options.plan_json ? json_text(tarvik::capture::plan_json(plan))
                                               : tarvik::capture::plan_text(plan);
    std::fputs(text.c_str(), stdout);
  }
  if (options.show) {
    const std::string text = options.show_json ? json_text(tarvik::capture::show_json(result.devices))
                                               : tarvik::capture::show_text(result.devices);
    std::fputs(text.c_str(), stdout);
  }
  return status;
}
