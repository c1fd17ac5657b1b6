// The Linux bus: what the pass-through reports of a command, turned into the status, sense and
// data that the driver models hand on; and the routing of addresses to device nodes.
#include "linux/sg_bus.h"

#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <scsi/sg_pt.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sanitized.h"
#include "test_util.h"

namespace {

using tarvik::drivers::BusCommand;
using tarvik::drivers::BusDirection;
using tarvik::drivers::BusOutcome;
using tarvik::drivers::BusResult;
using tarvik::linux_scsi::PassThroughOutcome;

struct OutcomeCase {
  const char* name;
  PassThroughOutcome outcome;
  BusOutcome bus_outcome;
  std::uint16_t status;
  bool sense_copied;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SgBusResult : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SgBusResult, StatusAndSense) {
  const OutcomeCase& c = GetParam();
  std::uint8_t sense[64];
  for (int i = 0; i < 64; ++i) sense[i] = static_cast<std::uint8_t>(0x70 + i);
  std::uint8_t data[8] = {};
  BusCommand command;
  command.direction = BusDirection::kIn;
  command.data = data;
  command.data_length = sizeof data;
  const BusResult result = tarvik::linux_scsi::bus_result(c.outcome, sense, command);
  EXPECT_EQ(result.outcome, c.bus_outcome);
  EXPECT_EQ(result.status, c.status);
  std::vector<std::uint8_t> want(64, 0);
  if (c.sense_copied) {
    for (int i = 0; i < c.outcome.sense_length && i < 64; ++i) want[i] = sense[i];
  }
  EXPECT_EQ(tarvik::testing::bytes_of(result.sense, 64), want);
}

constexpr int kOk = SCSI_PT_DO_START_OK;

INSTANTIATE_TEST_SUITE_P(
    Cases, SgBusResult,
    ::testing::Values(
        OutcomeCase{"Good", {kOk, SCSI_PT_RESULT_GOOD, 0, 0, 0, 0}, BusOutcome::kCompleted, 0, false},
        OutcomeCase{"CheckCondition", {kOk, SCSI_PT_RESULT_SENSE, 2, 0, 18, 0}, BusOutcome::kCompleted, 2, true},
        OutcomeCase{"SenseLongerThanTheBuffer", {kOk, SCSI_PT_RESULT_SENSE, 2, 0, 96, 0}, BusOutcome::kCompleted,
                    2, true},
        // A BUSY answer that the kernel gave up retrying after the time-out is flagged as having
        // sense data, and has none.
        OutcomeCase{"BusyFlaggedWithSense", {kOk, SCSI_PT_RESULT_SENSE, 0x08, 0, 0, 0}, BusOutcome::kCompleted, 8,
                    false},
        OutcomeCase{"CheckConditionWithoutSense", {kOk, SCSI_PT_RESULT_STATUS, 2, 0, 0, 0},
                    BusOutcome::kCompleted, 2, false},
        OutcomeCase{"Busy", {kOk, SCSI_PT_RESULT_STATUS, 0x08, 0, 0, 0}, BusOutcome::kCompleted, 8, false},
        OutcomeCase{"ReservationConflict", {kOk, SCSI_PT_RESULT_STATUS, 0x18, 0, 0, 0}, BusOutcome::kCompleted,
                    24, false},
        OutcomeCase{"TaskSetFull", {kOk, SCSI_PT_RESULT_STATUS, 0x28, 0, 0, 0}, BusOutcome::kCompleted, 40,
                    false},
        OutcomeCase{"HostNoConnect", {kOk, SCSI_PT_RESULT_TRANSPORT_ERR, 0, 1, 0, 0}, BusOutcome::kCompleted,
                    257, false},
        OutcomeCase{"HostReset", {kOk, SCSI_PT_RESULT_TRANSPORT_ERR, 0, 8, 0, 0}, BusOutcome::kCompleted, 264,
                    false},
        OutcomeCase{"HostTimedOut", {kOk, SCSI_PT_RESULT_TRANSPORT_ERR, 0, 3, 0, 0}, BusOutcome::kCompleted,
                    259, false},
        OutcomeCase{"DriverError", {kOk, SCSI_PT_RESULT_TRANSPORT_ERR, 0, 0, 0, 0}, BusOutcome::kCompleted,
                    512, false},
        OutcomeCase{"PassThroughTimedOut", {SCSI_PT_DO_TIMEOUT, 0, 0, 0, 0, 0}, BusOutcome::kCompleted, 259,
                    false},
        OutcomeCase{"OsErrorOfTheCommand", {kOk, SCSI_PT_RESULT_OS_ERR, 0, 0, 0, 0},
                    BusOutcome::kTransportFailure, 0, false},
        OutcomeCase{"IoctlFailed", {-19, 0, 0, 0, 0, 0}, BusOutcome::kTransportFailure, 0, false},
        OutcomeCase{"BadParameters", {SCSI_PT_DO_BAD_PARAMS, 0, 0, 0, 0, 0}, BusOutcome::kTransportFailure, 0,
                    false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// The driver's answer, as its sg_io_hdr reports it, sorted for bus_result.
struct HeaderCase {
  const char* name;
  int status;
  int host_status;
  int driver_status;
  int sense_written;
  int result;  // SCSI_PT_DO_*
  int category;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SgAnswer : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SgAnswer, IsSortedAsThePassThroughSortsIt) {
  const HeaderCase& c = GetParam();
  sg_io_hdr_t header{};
  header.status = static_cast<unsigned char>(c.status);
  header.host_status = static_cast<unsigned short>(c.host_status);
  header.driver_status = static_cast<unsigned short>(c.driver_status);
  header.sb_len_wr = static_cast<unsigned char>(c.sense_written);
  header.resid = 7;
  const PassThroughOutcome outcome = tarvik::linux_scsi::outcome_of(header);
  EXPECT_EQ(outcome.result, c.result);
  if (c.result != SCSI_PT_DO_START_OK) return;
  EXPECT_EQ(outcome.category, c.category);
  EXPECT_EQ(outcome.scsi_status, c.status);
  EXPECT_EQ(outcome.host_status, c.host_status);
  EXPECT_EQ(outcome.sense_length, c.sense_written);
  EXPECT_EQ(outcome.residual, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SgAnswer,
    ::testing::Values(HeaderCase{"Good", 0, 0, 0, 0, kOk, SCSI_PT_RESULT_GOOD},
                      HeaderCase{"CheckCondition", 0x02, 0, 0x08, 18, kOk, SCSI_PT_RESULT_SENSE},
                      HeaderCase{"CheckConditionWithoutSense", 0x02, 0, 0, 0, kOk, SCSI_PT_RESULT_SENSE},
                      HeaderCase{"CommandTerminated", 0x22, 0, 0, 0, kOk, SCSI_PT_RESULT_SENSE},
                      // A BUSY that outlasted the time-out: flagged with sense, none written.
                      HeaderCase{"BusyFlaggedWithSense", 0x08, 0, 0x08, 0, kOk, SCSI_PT_RESULT_SENSE},
                      HeaderCase{"Busy", 0x08, 0, 0, 0, kOk, SCSI_PT_RESULT_STATUS},
                      HeaderCase{"TaskSetFullWithHostAbort", 0x28, 0x05, 0, 0, kOk, SCSI_PT_RESULT_TRANSPORT_ERR},
                      HeaderCase{"HostError", 0, 0x07, 0, 0, kOk, SCSI_PT_RESULT_TRANSPORT_ERR},
                      HeaderCase{"DriverError", 0, 0, 0x01, 0, kOk, SCSI_PT_RESULT_TRANSPORT_ERR},
                      HeaderCase{"HostTimedOut", 0, 0x03, 0, 0, SCSI_PT_DO_TIMEOUT, 0},
                      HeaderCase{"DriverTimedOut", 0, 0, 0x06, 0, SCSI_PT_DO_TIMEOUT, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

void on_alarm(int) {}

// How the wait for the answer is interrupted while the command is in flight.
enum class Interruption { kStopAndContinue, kHandlerWithoutRestart };

void PrintTo(Interruption interruption, std::ostream* os) {
  *os << (interruption == Interruption::kStopAndContinue ? "StopAndContinue" : "HandlerWithoutRestart");
}

class SgSubmission : public ::testing::TestWithParam<Interruption> {};

// The command is submitted once, however its wait is interrupted: a stop (Ctrl-Z) and SIGCONT, or
// a signal caught without SA_RESTART. The node is one end of a socket pair, the device the test
// at the other: it takes the submitted header, interrupts the waiting child, then answers.
TEST_P(SgSubmission, ACommandInterruptedInFlightIsSubmittedOnce) {
  const Interruption interruption = GetParam();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[1]);
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait fails with EINTR
    sigaction(SIGALRM, &action, nullptr);
    std::uint8_t cdb[6] = {0x12, 0, 0, 0, 44, 0};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmdp = cdb;
    header.cmd_len = sizeof cdb;
    const int result = tarvik::linux_scsi::submit_and_fetch(ends[0], &header);
    _exit(result == 0 && header.status == 0x08 ? 0 : 10);
  }
  close(ends[0]);
  const int device = ends[1];
  auto take = [device](sg_io_hdr_t* header) {
    pollfd ready{device, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return false;
    return read(device, header, sizeof *header) == static_cast<ssize_t>(sizeof *header);
  };
  sg_io_hdr_t submitted{};
  const bool got = take(&submitted);
  EXPECT_TRUE(got) << "no command submitted";
  if (got) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the child waits for the answer
    if (interruption == Interruption::kStopAndContinue) {
      kill(child, SIGSTOP);
      int stopped = 0;
      waitpid(child, &stopped, WUNTRACED);
      EXPECT_TRUE(WIFSTOPPED(stopped));
      kill(child, SIGCONT);
    } else {
      kill(child, SIGALRM);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sg_io_hdr_t again{};
    EXPECT_FALSE(take(&again)) << "the command was submitted a second time";
    submitted.status = 0x08;
    EXPECT_EQ(write(device, &submitted, sizeof submitted), static_cast<ssize_t>(sizeof submitted));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(device);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the answer fetched";
}

INSTANTIATE_TEST_SUITE_P(Interruptions, SgSubmission,
                         ::testing::Values(Interruption::kStopAndContinue, Interruption::kHandlerWithoutRestart),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           return std::string(info.param == Interruption::kStopAndContinue ? "StopAndContinue"
                                                                                            : "HandlerWithoutRestart");
                         });

// A drive with D_SENSE set answers in descriptor format; the driver models get fixed format.
TEST(SgBus, DescriptorFormatSenseLeavesTheBusInFixedFormat) {
  const std::uint8_t sense[] = {0x72, 0x05, 0x26, 0x00, 0, 0, 0, 0x08, 0x02, 0x06, 0, 0, 0xc0, 0x00, 0x0e, 0};
  BusCommand command;
  const BusResult result = tarvik::linux_scsi::bus_result(
      {kOk, SCSI_PT_RESULT_SENSE, 2, 0, static_cast<int>(sizeof sense), 0}, sense, command);
  std::vector<std::uint8_t> want = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x26, 0x00, 0, 0xc0, 0x00, 0x0e};
  want.resize(64, 0);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(tarvik::testing::bytes_of(result.sense, 64), want);
}

TEST(SgBus, BytesNotTransferredReadAsZero) {
  std::uint8_t data[10];
  BusCommand command;
  command.direction = BusDirection::kIn;
  command.data = data;
  command.data_length = sizeof data;
  struct Case {
    int residual;
    std::size_t kept;
  };
  for (const Case c : {Case{0, 10}, Case{4, 6}, Case{10, 0}, Case{99, 0}, Case{-3, 10}}) {
    std::fill(std::begin(data), std::end(data), 0xAB);
    tarvik::linux_scsi::bus_result({kOk, SCSI_PT_RESULT_GOOD, 0, 0, 0, c.residual}, nullptr, command);
    for (std::size_t i = 0; i < sizeof data; ++i) {
      EXPECT_EQ(data[i], i < c.kept ? 0xAB : 0x00) << "residual " << c.residual << " byte " << i;
    }
  }
  // Data sent to the device is never touched.
  std::fill(std::begin(data), std::end(data), 0xAB);
  command.direction = BusDirection::kOut;
  tarvik::linux_scsi::bus_result({kOk, SCSI_PT_RESULT_GOOD, 0, 0, 0, 10}, nullptr, command);
  EXPECT_EQ(data[9], 0xAB);
}

TEST(SgBus, UnroutedAddressesHaveNoDeviceAndUnopenedNodesFailTheCall) {
  tarvik::linux_scsi::SgBus bus("/nonexistent-dev");
  bus.add_route(0, 1, 2, "sg7");
  bool all_refused = true;
  EXPECT_EQ(bus.open_devices(&all_refused),
            std::vector<std::string>{"/nonexistent-dev/sg7: No such file or directory"});
  EXPECT_FALSE(all_refused) << "a missing node is not a refusal of rights";

  tarvik::testing::CapturedStream trace;
  bus.set_trace(trace.get());
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 44, 0};
  BusCommand command;
  command.cdb = inquiry;
  command.cdb_length = sizeof inquiry;
  command.channel = 1;
  command.target = 3;
  BusResult result = bus.execute(command);
  EXPECT_EQ(result.outcome, BusOutcome::kCompleted);
  EXPECT_EQ(result.status, tarvik::drivers::kNoDeviceStatus);
  EXPECT_EQ(trace.text(), "") << "an empty address is not traced";

  command.target = 2;
  result = bus.execute(command);
  EXPECT_EQ(result.outcome, BusOutcome::kTransportFailure);
  EXPECT_EQ(trace.text(),
            "{\"adapter\":0,\"channel\":1,\"target\":2,\"cdb\":\"12 00 00 00 2c 00\",\"data_out\":\"\","
            "\"status\":null,\"ioctl_failed\":true}\n");
}

// Nodes for the bus to open: plain files in a directory of their own, "sg0" to "sgN-1".
class NodeDirectory {
 public:
  explicit NodeDirectory(int count) {
    char pattern[] = "/tmp/tarvik-sg-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    for (int i = 0; i < count; ++i) std::ofstream(path_ + "/sg" + std::to_string(i)).put('\0');
  }
  ~NodeDirectory() { std::filesystem::remove_all(path_); }
  NodeDirectory(const NodeDirectory&) = delete;
  NodeDirectory& operator=(const NodeDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The descriptors of the process, without the one that lists them.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;
}

BusCommand inquiry_to(int target) {
  static const std::uint8_t kInquiry[6] = {0x12, 0, 0, 0, 44, 0};
  BusCommand command;
  command.cdb = kInquiry;
  command.cdb_length = sizeof kInquiry;
  command.target = static_cast<std::uint8_t>(target);
  return command;
}

// More devices than the bus may hold open: never more than its limit open at once, the node
// opened longest ago closed to make room, and a closed node opened again when addressed.
TEST(SgBus, HoldsNoMoreNodesOpenThanItsLimit) {
  const NodeDirectory nodes(6);
  const std::size_t before = open_descriptors();
  {
    tarvik::linux_scsi::SgBus bus(nodes.path());
    for (int i = 0; i < 6; ++i) bus.add_route(0, 0, i, "sg" + std::to_string(i));
    bus.set_open_limit(2);
    bool all_refused = true;
    EXPECT_EQ(bus.open_devices(&all_refused), std::vector<std::string>{});
    EXPECT_FALSE(all_refused);
    EXPECT_EQ(bus.devices_open(), 2U);
    EXPECT_EQ(open_descriptors(), before + 2);
    EXPECT_TRUE(bus.is_open(0, 0, 4));
    EXPECT_TRUE(bus.is_open(0, 0, 5));

    for (int target : {0, 1, 2, 0, 5, 3}) {
      bus.execute(inquiry_to(target));  // a plain file fails the pass-through, but was opened for it
      EXPECT_TRUE(bus.is_open(0, 0, target)) << "target " << target;
      EXPECT_EQ(bus.devices_open(), 2U) << "target " << target;
      EXPECT_EQ(open_descriptors(), before + 2) << "target " << target;
    }
    EXPECT_TRUE(bus.is_open(0, 0, 5));
    EXPECT_FALSE(bus.is_open(0, 0, 0));
  }
  EXPECT_EQ(open_descriptors(), before) << "the bus closes what it holds";
}

// The process's own limit of open files is lower than the bus's: an open refused with EMFILE
// closes a node of the bus's and is tried again, so that every device stays reachable. In a child
// process, which may lower its limit.
TEST(SgBus, ATableOfOpenFilesThatIsFullMakesRoomFromItsOwnNodes) {
  const NodeDirectory nodes(12);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tarvik::linux_scsi::SgBus bus(nodes.path());
    for (int i = 0; i < 12; ++i) bus.add_route(0, 0, i, "sg" + std::to_string(i));
    bus.set_open_limit(1000);
    const auto room = static_cast<rlim_t>(open_descriptors() + 3);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    bool all_refused = true;
    if (!bus.open_devices(&all_refused).empty() || all_refused) _exit(11);
    if (bus.devices_open() == 0 || bus.devices_open() + 3 > room) _exit(12);
    // The bus has left room: the log and an MDF file can still be opened.
    const std::string mdf = nodes.path() + "/sg0";
    std::FILE* files[2] = {std::fopen(mdf.c_str(), "r"), std::fopen(mdf.c_str(), "r")};
    if (files[0] == nullptr || files[1] == nullptr) _exit(14);
    std::fclose(files[0]);
    std::fclose(files[1]);
    for (int target = 0; target < 12; ++target) {
      bus.execute(inquiry_to(target));
      if (!bus.is_open(0, 0, target)) _exit(13);
    }
    std::FILE* file = std::fopen(mdf.c_str(), "r");
    if (file == nullptr) _exit(14);
    std::fclose(file);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 limit not set, 11 open failures, 12 nodes held, 13 not reopened, 14 no room left for a file";
}

struct LimitCase {
  const char* name;
  rlim_t above_open;     // the limit of open files, over the descriptors already open
  int inherited;         // descriptors opened before the bus is made, as a parent leaves them
  std::size_t expected;  // the bus's open limit
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class SgBusOpenLimit : public ::testing::TestWithParam<LimitCase> {};

using tarvik::testing::kSanitized;

// The process's limit of open files less the descriptors open when the bus is made and a reserve
// of 16; at least 1. In a child process, which may lower its limit.
TEST_P(SgBusOpenLimit, FollowsTheProcesssLimitLessWhatIsOpenAndAReserve) {
  const LimitCase& c = GetParam();
  if (kSanitized && c.inherited >= static_cast<int>(c.above_open)) {
    GTEST_SKIP() << "the table of open files is full: the sanitizers need open files of their own";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The standard streams alone, as a program starts; then what the parent leaves open.
    for (int fd = 3; fd < 4096; ++fd) close(fd);
    for (int i = 0; i < c.inherited; ++i) {
      if (dup(STDERR_FILENO) < 0) _exit(10);
    }
    const rlim_t open_now = open_descriptors();
    const rlim_t value = open_now - static_cast<rlim_t>(c.inherited) + c.above_open;
    const rlimit limit{value, value};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    const std::size_t got = tarvik::linux_scsi::SgBus("/dev").open_limit();
    _exit(got == c.expected ? 0 : static_cast<int>(std::min<std::size_t>(got + 20, 255)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: limit not set; otherwise 20 + the open limit";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SgBusOpenLimit,
    ::testing::Values(LimitCase{"Roomy", 64, 0, 48},
                      // Descriptors the parent left open are no room for nodes.
                      LimitCase{"DescriptorsInherited", 64, 20, 28},
                      // Exactly the reserve: no room at all, and the bus still holds one node.
                      LimitCase{"ExactlyTheReserve", 16, 0, 1}, LimitCase{"OneAboveTheReserve", 17, 0, 1},
                      LimitCase{"TwoAboveTheReserve", 18, 0, 2},
                      LimitCase{"InheritedFillTheTable", 16, 40, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A bus whose nodes are plain files, each holding the SCSI address it answers for ("2 0 3 0"),
// and whose opens can be made to fail with a chosen error.
class FakeNodesBus : public tarvik::linux_scsi::SgBus {
 public:
  using SgBus::SgBus;
  std::vector<int> refusals;  // the errors of the next opens, in order
  int opens = 0;

 protected:
  int open_node_file(const char* path) override {
    ++opens;
    if (!refusals.empty()) {
      const int error = refusals.front();
      refusals.erase(refusals.begin());
      return -error;
    }
    return SgBus::open_node_file(path);
  }
  bool node_address(int fd, tarvik::linux_scsi::ScsiAddress* address) override {
    char text[64] = {};
    if (pread(fd, text, sizeof text - 1, 0) <= 0) return false;
    std::istringstream in{std::string(text)};
    return static_cast<bool>(in >> address->host >> address->channel >> address->target >> address->lun);
  }
};

void write_node(const std::string& path, const char* address) { std::ofstream(path, std::ios::trunc) << address; }

// An open refused because a table of open files is full makes room from the bus's own nodes,
// the system's table (ENFILE) as the process's (EMFILE); with no node held there is nothing to
// give up, and the open fails as it came.
TEST(SgBus, AFullTableOfOpenFilesMakesRoomOnlyFromHeldNodes) {
  for (const int error : {ENFILE, EMFILE}) {
    const NodeDirectory nodes(3);
    {
      // Two nodes held: one is given up, and the node addressed is opened.
      FakeNodesBus bus(nodes.path());
      for (int i = 0; i < 3; ++i) bus.add_route(0, 0, i, "sg" + std::to_string(i));
      bus.set_open_limit(2);
      bool all_refused = true;
      ASSERT_EQ(bus.open_devices(&all_refused), std::vector<std::string>{});
      ASSERT_EQ(bus.devices_open(), 2U);
      bus.refusals = {error};
      bus.execute(inquiry_to(0));
      EXPECT_TRUE(bus.is_open(0, 0, 0)) << std::strerror(error);
      EXPECT_EQ(bus.devices_open(), 1U) << std::strerror(error) << ": room left for a few files";
    }
    {
      // No node held: nothing to give up, and the open fails as it came.
      FakeNodesBus bus(nodes.path());
      for (int i = 0; i < 3; ++i) bus.add_route(0, 0, i, "sg" + std::to_string(i));
      bus.refusals = {error};
      bool all_refused = true;
      EXPECT_EQ(bus.open_devices(&all_refused), std::vector<std::string>{nodes.path() + "/sg0: " + std::strerror(error)});
      EXPECT_FALSE(all_refused);
      EXPECT_EQ(bus.devices_open(), 2U);
    }
  }
}

// A node closed to make room is opened again by its path; a hot swap in between may have put
// another device there. The node must answer for the address it had: otherwise the device is
// named as changed, its commands fail, and it is never opened again.
TEST(SgBus, ANodeThatAnswersForAnotherDeviceWhenOpenedAgainIsNotUsed) {
  const NodeDirectory nodes(3);
  const tarvik::linux_scsi::ScsiAddress addresses[3] = {{2, 0, 0, 0}, {2, 0, 1, 0}, {2, 0, 2, 0}};
  write_node(nodes.path() + "/sg0", "2 0 0 0");
  write_node(nodes.path() + "/sg1", "2 0 1 0");
  write_node(nodes.path() + "/sg2", "2 0 2 0");
  tarvik::testing::CapturedStream notices;
  FakeNodesBus bus(nodes.path());
  bus.set_notices(notices.get(), "tarvik");
  for (int i = 0; i < 3; ++i) bus.add_route(0, 0, i, "sg" + std::to_string(i), &addresses[i]);
  bus.set_open_limit(1);
  bool all_refused = true;
  EXPECT_EQ(bus.open_devices(&all_refused), std::vector<std::string>{});
  EXPECT_FALSE(bus.is_open(0, 0, 0));

  bus.execute(inquiry_to(0));
  EXPECT_TRUE(bus.is_open(0, 0, 0)) << "the same device, opened again";
  bus.execute(inquiry_to(1));
  EXPECT_EQ(notices.text(), "");

  // sg0, closed, now answers for the disk that was at 2:0:5:0.
  write_node(nodes.path() + "/sg0", "2 0 5 0");
  const int opens = bus.opens;
  const BusResult result = bus.execute(inquiry_to(0));
  EXPECT_EQ(result.outcome, BusOutcome::kTransportFailure);
  EXPECT_FALSE(bus.is_open(0, 0, 0));
  EXPECT_EQ(notices.text(), "tarvik: " + nodes.path() +
                                "/sg0: the device changed: SCSI address 2:0:5:0 where 2:0:0:0 was; its commands fail\n");
  bus.execute(inquiry_to(0));
  EXPECT_EQ(bus.opens, opens + 1) << "a device that changed is not opened again";
  bus.execute(inquiry_to(2));
  EXPECT_TRUE(bus.is_open(0, 0, 2)) << "the other devices as ever";
  EXPECT_EQ(bus.open_devices(&all_refused), std::vector<std::string>{}) << "named once, on the notice stream";
}

}  // namespace
