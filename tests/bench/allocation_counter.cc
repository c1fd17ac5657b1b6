// Linked into tarvik-sim-counted, the benchmarks' allocation-counting build of tarvik-sim: it
// replaces the C library's allocator (which C++'s operator new and stdio call too) with one that
// counts each allocation and hands it on. Start-up ends with the first SCSI command; after it,
// allocations made while the simulated bus runs a command are the simulator's, and the others are
// the utility's, told apart by the function that called the allocator. At exit the counts go to
// the file named by TARVIK_ALLOCATION_REPORT (standard error without it).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "sim/sim_bus.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

enum class Phase { kStartUp, kRunning };
Phase phase = Phase::kStartUp;
int bus_depth = 0;
long start_up = 0;
long simulator = 0;
long utility = 0;

// The callers of the utility's allocations after start-up, by return address.
constexpr int kCallers = 64;
void* caller_address[kCallers];
long caller_count[kCallers];
long other_callers = 0;

void count(void* caller) {
  if (phase == Phase::kStartUp) {
    ++start_up;
  } else if (bus_depth > 0) {
    ++simulator;
  } else {
    ++utility;
    for (int i = 0; i < kCallers; ++i) {
      if (caller_address[i] == caller || caller_address[i] == nullptr) {
        caller_address[i] = caller;
        ++caller_count[i];
        return;
      }
    }
    ++other_callers;
  }
}

void report() {
  const char* path = std::getenv("TARVIK_ALLOCATION_REPORT");
  const int fd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : 2;
  if (fd < 0) return;
  char text[512];
  int n = std::snprintf(text, sizeof text,
                        "start-up %ld\nsimulator %ld\nutility %ld\n", start_up, simulator, utility);
  if (n > 0) (void)!write(fd, text, static_cast<std::size_t>(n));
  for (int i = 0; i < kCallers && caller_address[i] != nullptr; ++i) {
    Dl_info info{};
    const char* name = dladdr(caller_address[i], &info) != 0 && info.dli_sname != nullptr ? info.dli_sname : "?";
    const char* object = info.dli_fname != nullptr ? info.dli_fname : "?";
    n = std::snprintf(text, sizeof text, "utility-caller %ld %s %s\n", caller_count[i], name, object);
    if (n > 0) (void)!write(fd, text, static_cast<std::size_t>(n));
  }
  if (other_callers > 0) {
    n = std::snprintf(text, sizeof text, "utility-caller %ld (more callers) -\n", other_callers);
    if (n > 0) (void)!write(fd, text, static_cast<std::size_t>(n));
  }
  if (fd != 2) close(fd);
}

void probe(bool entering) {
  if (phase == Phase::kStartUp) {
    phase = Phase::kRunning;
    std::atexit(report);
  }
  bus_depth += entering ? 1 : -1;
}

const bool installed = (tarvik::sim::bus_probe = probe, true);

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  count(__builtin_return_address(0));
  return __libc_malloc(size);
}

void* calloc(std::size_t count_of, std::size_t size) {
  count(__builtin_return_address(0));
  return __libc_calloc(count_of, size);
}

void* realloc(void* pointer, std::size_t size) {
  count(__builtin_return_address(0));
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
  count(__builtin_return_address(0));
  *pointer = __libc_memalign(alignment, size);
  return *pointer != nullptr ? 0 : 12;  // ENOMEM
}

void free(void* pointer) { __libc_free(pointer); }

}  // extern "C"
