// tarvik on Linux: the utility on the host's real SCSI devices, through the SCSI generic driver.
//
// Environment:
//   TARVIK_LINUX_DRIVER  5 (default): one controller whose channels are the (SCSI host, channel)
//                        pairs holding devices; 4: one SCSI port per host
//   TARVIK_SCSI_HOSTS    host numbers, comma-separated, in the order wanted (default: every host
//                        holding devices, ascending, but for USB-attached ones)
//   TARVIK_TIMEOUT       the SCSI time-out of every command in seconds, 1 to 86400 (default: the
//                        requests' own, 360 s)
//   TARVIK_TRACE         a file to which every command that reached a device is appended
//
// The channel map goes to standard error before the utility starts. SIGINT, SIGTERM and SIGHUP let
// a command in flight complete and be traced, then end the process of the signal. SIGXFSZ is
// ignored: a write past a file-size limit fails, and is reported as any failed write.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/program.h"
#include "linux/host_setup.h"
#include "linux/interrupts.h"
#include "linux/linux_host.h"
#include "linux/topology.h"

namespace {

using namespace tarvik::linux_scsi;

constexpr int kSetupFault = 2;

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) makes a write that passes it fail with EFBIG, which the program
  // reports and gets over, instead of ending the process at once with SIGXFSZ, the write unreported
  // (a log line cut short, standard output unflushed, a disk half written under -a).
  std::signal(SIGXFSZ, SIG_IGN);
  std::uint32_t timeout = 0;
  if (!read_host_timeout("tarvik", &timeout)) return kSetupFault;
  Layout layout;
  if (!lay_out_host("tarvik", &layout)) return kSetupFault;

  // Both live until the process ends: the utility leaves through exit().
  static std::unique_ptr<LinuxHost> host;
  host = std::make_unique<LinuxHost>(layout, std::make_unique<SgBus>());
  host->bus().set_timeout(timeout);
  if (open_host_devices("tarvik", host->bus())) host->register_devices();

  if (const char* path = std::getenv("TARVIK_TRACE"); path != nullptr && *path != '\0') {
    std::FILE* trace = std::fopen(path, "a");
    if (trace == nullptr) {
      std::fprintf(stderr, "tarvik: %s: cannot open the trace file: %s\n", path, std::strerror(errno));
      return kSetupFault;
    }
    host->bus().set_trace(trace);
  }
  // Whole lines reach standard output as they are written, so that a signal that ends the run
  // loses none of them.
  static char output_buffer[BUFSIZ];
  std::setvbuf(stdout, output_buffer, _IOLBF, sizeof output_buffer);
  install_interrupt_handlers();
  return tarvik::tarvik_main(argc, argv);
}
