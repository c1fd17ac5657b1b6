// The bus of a Linux host: each command runs on a real device through the SCSI generic driver
// (/dev/sgN), by the driver's asynchronous interface: the command written to the node, its answer
// read back. (The SG_IO call, stopped by SIGTSTP or SIGSTOP while it waits, is restarted after
// SIGCONT and sends the command again; a read restarted only waits again.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/bus.h"
#include "linux/topology.h"

struct sg_io_hdr;

namespace tarvik::linux_scsi {

// Completion statuses of our own, for what the driver's statuses do not cover. A SCSI status
// other than GOOD and CHECK CONDITION is returned as it is (BUSY 8, RESERVATION CONFLICT 24,
// TASK SET FULL 40, ...).
constexpr std::uint16_t kHostStatusBase = 256;  // 256 + the host (adapter) status: 257 no connection, ...
constexpr std::uint16_t kTimedOut = 259;        // the command did not complete in its time-out
constexpr std::uint16_t kDriverStatus = 512;    // the Linux SCSI layer failed the command

// The time-out of a command whose request carries none.
constexpr std::uint32_t kDefaultTimeoutSeconds = 360;

// The longest time-out the pass-through can carry (it counts milliseconds in an int).
constexpr std::uint32_t kLongestTimeoutSeconds = 2147483;

// The time-out of a command in seconds: the one chosen for the host when there is one (not 0),
// otherwise the request's own, or the default when the request carries none.
std::uint32_t command_timeout(std::uint32_t requested, std::uint32_t chosen);

// What the pass-through reported of one command.
struct PassThroughOutcome {
  int result = 0;           // do_scsi_pt: 0 sent, < 0 an operating system error, > 0 a SCSI_PT_DO_ code
  int category = 0;         // SCSI_PT_RESULT_*
  int scsi_status = 0;
  int host_status = 0;      // the transport error (the host status on Linux)
  int sense_length = 0;
  int residual = 0;
};

// What the SCSI generic driver's answer to one command (its sg_io_hdr, as read back) reports,
// sorted as the pass-through of libsgutils2 sorts it.
PassThroughOutcome outcome_of(const sg_io_hdr& header);

// Submits the command that HEADER describes on the SCSI generic node FD (write) and fetches its
// answer into HEADER (poll, read). 0, or minus the error number of a call that failed. The wait is
// taken up again after a signal interrupts it (a stop and SIGCONT, a handler without SA_RESTART):
// the command is submitted once, whatever happens while it is in flight.
int submit_and_fetch(int fd, sg_io_hdr* header);

// The bus result of a command from what the pass-through reported: the sense bytes copied for a
// check condition, and the data bytes that were not transferred set to zero.
drivers::BusResult bus_result(const PassThroughOutcome& outcome, const std::uint8_t* sense,
                              const drivers::BusCommand& command);

class SgBus : public drivers::ScsiBus {
 public:
  explicit SgBus(std::string device_directory = "/dev");
  ~SgBus() override;
  SgBus(const SgBus&) = delete;
  SgBus& operator=(const SgBus&) = delete;

  // The device node (a name under the device directory, "sg0") at an address of the bus. With
  // `scsi_address`, the SCSI address sysfs gave the node: each time the node is opened it must
  // answer for that address (SG_GET_SCSI_ID), or the device is taken for changed (a hot swap
  // while the node was closed), named once on the notice stream, and its commands fail as the
  // I/O-control call would.
  void add_route(int adapter, int channel, int target, const std::string& node,
                 const ScsiAddress* scsi_address = nullptr);

  // Opens every routed node for reading and writing. Returns a line for each node that could not
  // be opened ("/dev/sg1: Permission denied"); commands to such a node fail as the I/O-control
  // call would. `all_refused` is set when no node could be opened for want of permission.
  //
  // A host may have more devices than the process may hold open files: the bus keeps at most
  // `open_limit` nodes open, closing the one opened longest ago to open another, and a node
  // closed so is opened again when it is addressed.
  std::vector<std::string> open_devices(bool* all_refused);

  // The most nodes held open at once: by default the process's limit of open files less the
  // descriptors open when the bus was made (the standard streams, what the parent left open) and
  // a reserve for the log, the trace, an MDF file and the C library; at least 1. When the table
  // of open files is full all the same (EMFILE, or ENFILE for the system's), the bus closes nodes
  // of its own to open another, leaving room for a few files, and keeps that many fewer open
  // from then on.
  void set_open_limit(std::size_t limit) { open_limit_ = limit < 1 ? 1 : limit; }
  std::size_t open_limit() const { return open_limit_; }
  std::size_t devices_open() const { return held_.size(); }
  bool is_open(int adapter, int channel, int target) const;

  void set_trace(std::FILE* trace) { trace_ = trace; }
  // Where a device that changed is named ("PROGRAM: ..."); standard error unless set.
  void set_notices(std::FILE* stream, const char* program) {
    notices_ = stream;
    program_ = program;
  }
  // The time-out of every command, whatever its request carries; 0: the request's own.
  void set_timeout(std::uint32_t seconds) { timeout_seconds_ = seconds; }

  drivers::BusResult execute(const drivers::BusCommand& command) override;

 protected:
  // The calls on the host's device nodes; a test replaces them. Opening gives a descriptor or
  // minus the error number; the address is false when the node cannot tell it.
  virtual int open_node_file(const char* path);
  virtual void close_node_file(int fd);
  virtual bool node_address(int fd, ScsiAddress* address);

 private:
  struct Device {
    std::string path;
    int fd = -1;
    bool usable = false;  // opened once: closed only to make room, and opened again when addressed
    bool checked = false;  // `address` is the one the node must answer for
    bool changed = false;  // the node answered for another device: never used again
    ScsiAddress address;
  };
  using Address = std::tuple<int, int, int>;

  drivers::BusResult execute_held(const drivers::BusCommand& command);
  // What open_node gives for a node that answers for another device.
  static constexpr int kChanged = -1;

  // Opens the node, making room first; 0 or the error number of the open (kChanged for a node
  // that answers for another device).
  int open_node(Device& device);
  // Whether the node just opened on `fd` answers for the device's address; false, the device
  // named on the notice stream, when it does not.
  bool same_device(Device& device, int fd);
  void close_oldest();

  std::string directory_;
  std::map<Address, Device> devices_;
  std::deque<Device*> held_;  // the open nodes, the one opened longest ago first
  std::size_t open_limit_;
  std::FILE* trace_ = nullptr;
  std::FILE* notices_ = stderr;
  const char* program_ = "tarvik";
  std::uint32_t timeout_seconds_ = 0;
};

}  // namespace tarvik::linux_scsi
