// The whole process, timed: tarvik-sim -r and -a on generated rigs, several runs of each from the
// same fresh rig, reported as the median with the lowest and the highest run (never the best
// alone), with the processor time, the largest resident set and the SCSI commands of a run. It
// checks nothing, and no test depends on its numbers. scripts/bench runs it.
//
//   build/tests/tarvik_bench [--runs N] [--tsv FILE] SCENARIO...   time the scenarios
//   build/tests/tarvik_bench --prepare DIR SCENARIO                write a scenario's rig and MDF file
//
// SCENARIO: one (generation 4, one disk), 16x16 (generation 5, a disk at each of 256 addresses),
// 2033 (generation 5, 255 x 255 addresses, a disk every 32), 2033x3 (the same disks with three
// pages, of which the MDF file writes two), or disks:N (generation 5, 255 x 255, N disks spread
// evenly).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_rigs.h"

namespace fs = std::filesystem;
using tarvik::bench::RigShape;

namespace {

struct Scenario {
  std::string name;
  RigShape shape;
};

bool scenario_of(const std::string& name, Scenario* scenario) {
  scenario->name = name;
  if (name == "one") {
    scenario->shape = RigShape{4, 1, 1, 1};
  } else if (name == "16x16") {
    scenario->shape = RigShape{5, 16, 16, 256};
  } else if (name == "2033") {
    scenario->shape = RigShape{5, 255, 255, 2033};
  } else if (name == "2033x3") {
    scenario->shape = RigShape{5, 255, 255, 2033, 3, 2};
  } else if (name.rfind("disks:", 0) == 0) {
    const int disks = std::atoi(name.c_str() + 6);
    if (disks < 1 || disks > 255 * 255) return false;
    scenario->shape = RigShape{5, 255, 255, disks};
  } else {
    return false;
  }
  return true;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void prepare(const fs::path& dir, const Scenario& scenario) {
  fs::create_directories(dir);
  write(dir / "rig.json", tarvik::bench::bench_rig(scenario.shape));
  write(dir / tarvik::bench::kBenchMdfName, tarvik::bench::bench_mdf(scenario.shape.written));
  fs::remove(dir / "rig.json.journal");
  fs::remove(dir / "tarvik.log");
}

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
  long max_rss_kib = 0;
};

// One run of tarvik-sim in `dir`, its output thrown away; false when it failed.
bool run_once(const fs::path& dir, const char* mode, const char* trace, Run* run) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (trace != nullptr) {
      execl(TARVIK_SIM_PATH, "tarvik-sim", "--rig", "rig.json", "--trace", trace, "--", mode,
            static_cast<char*>(nullptr));
    } else {
      execl(TARVIK_SIM_PATH, "tarvik-sim", "--rig", "rig.json", "--", mode, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  run->wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run->cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run->max_rss_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The SCSI commands of a run: those that reached a drive (the trace's lines) and the INQUIRY at
// each address without a device (not traced).
long count_commands(const fs::path& dir, const Scenario& scenario, const char* mode) {
  prepare(dir, scenario);
  Run run;
  const std::string trace = (dir / "trace.jsonl").string();
  if (!run_once(dir, mode, trace.c_str(), &run)) return -1;
  std::ifstream in(trace);
  long lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  fs::remove(trace);
  const long addresses = static_cast<long>(scenario.shape.channels) * scenario.shape.targets;
  return lines + addresses - scenario.shape.disks;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool measure(const fs::path& dir, const Scenario& scenario, const char* mode, int runs, std::FILE* tsv) {
  const long commands = count_commands(dir, scenario, mode);
  if (commands < 0) return false;
  std::vector<double> wall;
  std::vector<double> cpu;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    prepare(dir, scenario);  // every run from the same rig: the -a pass saves on every disk
    Run run;
    if (!run_once(dir, mode, nullptr, &run)) return false;
    wall.push_back(run.wall_ms);
    cpu.push_back(run.cpu_ms);
    rss = std::max(rss, run.max_rss_kib);
  }
  const long addresses = static_cast<long>(scenario.shape.channels) * scenario.shape.targets;
  const double mid = median(wall);
  const double low = *std::min_element(wall.begin(), wall.end());
  const double high = *std::max_element(wall.begin(), wall.end());
  std::printf("%-8s %s  %5d disks %6ld addresses %7ld commands  %d runs: wall median %8.1f ms "
              "(%.1f to %.1f), CPU median %8.1f ms, largest resident set %6.1f MiB; "
              "per address %6.2f us, per command %6.2f us\n",
              scenario.name.c_str(), mode, scenario.shape.disks, addresses, commands, runs, mid, low, high,
              median(cpu), static_cast<double>(rss) / 1024, mid * 1e3 / static_cast<double>(addresses),
              mid * 1e3 / static_cast<double>(commands));
  std::fflush(stdout);
  if (tsv != nullptr) {
    std::fprintf(tsv, "%s\t%s\t%d\t%ld\t%ld\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%ld\n", scenario.name.c_str(), mode,
                 scenario.shape.disks, addresses, commands, runs, mid, low, high, median(cpu), rss);
    std::fflush(tsv);
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: tarvik_bench [--runs N] [--tsv FILE] SCENARIO...\n"
               "       tarvik_bench --prepare DIR SCENARIO\n"
               "SCENARIO: one, 16x16, 2033, 2033x3 or disks:N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::FILE* tsv = nullptr;
  std::vector<Scenario> scenarios;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--prepare" && i + 2 < argc) {
      Scenario scenario;
      if (!scenario_of(argv[i + 2], &scenario)) return usage();
      prepare(argv[i + 1], scenario);
      return 0;
    }
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return usage();
    } else if (arg == "--tsv" && i + 1 < argc) {
      tsv = std::fopen(argv[++i], "a");
      if (tsv == nullptr) return usage();
    } else {
      Scenario scenario;
      if (!scenario_of(arg, &scenario)) return usage();
      scenarios.push_back(scenario);
    }
  }
  if (scenarios.empty()) scenarios = {{"one", {4, 1, 1, 1}}, {"16x16", {5, 16, 16, 256}}, {"2033", {5, 255, 255, 2033}}};

  char pattern[] = "/tmp/tarvik-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  int status = 0;
  for (const Scenario& scenario : scenarios) {
    for (const char* mode : {"-r", "-a"}) {
      if (!measure(dir, scenario, mode, runs, tsv)) {
        std::fprintf(stderr, "tarvik_bench: tarvik-sim %s failed on %s\n", mode, scenario.name.c_str());
        status = 1;
      }
    }
  }
  fs::remove_all(dir);
  if (tsv != nullptr) std::fclose(tsv);
  return status;
}
