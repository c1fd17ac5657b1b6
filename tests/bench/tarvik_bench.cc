// A benchmark of the automatic pass: tarvik-sim -a over a rig whose every address holds a disk
// (16 channels of 16 targets, generation 5), each disk written from its MDF file. It reports the
// wall time, the processor time and the largest resident set of the runs; it checks nothing, and
// no test depends on its numbers.
//
//   build/tests/tarvik_bench [RUNS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string rig(int channels, int targets) {
  std::ostringstream out;
  out << R"({"driver": 5, "adapters": [{"channels": )" << channels << R"(, "targets": )" << targets
      << R"(, "devices": [)";
  for (int c = 0; c < channels; ++c) {
    for (int t = 0; t < targets; ++t) {
      out << (c + t == 0 ? "" : ",") << R"({"channel": )" << c << R"(, "target": )" << t
          << R"(, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
               "block_descriptor": {"blocks": 4194304},
               "mode_pages": ["81 0a c0 08 00 00 00 00 08 00 00 00", "88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00",
                              "8a 0a 02 00 00 00 00 00 00 00 00 00"]})";
    }
  }
  out << "]}]}";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/tarvik-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  std::ofstream(dir / "rig.json") << rig(16, 16);
  std::ofstream(dir / "NV2200FD.mdf") << "81 0a c0 10 00 00 00 00 10 00 00 00\n"
                                         "88 12 00 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00\n"
                                         "8a 0a 00 00 00 00 00 00 00 00 00 00\n";
  double best = 1e9;
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    fs::remove(dir / "tarvik.log");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(TARVIK_SIM_PATH, "tarvik-sim", "--rig", "rig.json", "--", "-a", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "tarvik-sim failed\n");
      return 1;
    }
    best = seconds < best ? seconds : best;
    total += seconds;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("automatic pass over 256 disks, 768 MODE SELECT commands, %d runs: wall time best %.1f ms, "
              "mean %.1f ms; processor time %.1f ms a run; largest resident set %ld KiB\n",
              runs, best * 1000, total * 1000 / runs, processor * 1000 / runs, usage.ru_maxrss);
  fs::remove_all(dir);
  return 0;
}
