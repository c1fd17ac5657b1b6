// Signals that end a run on a Linux host: a command in flight completes first, and the process ends
// of the signal with its standard output flushed. Each case in a child process.
#include "linux/interrupts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

using tarvik::linux_scsi::hold_interrupts;
using tarvik::linux_scsi::install_interrupt_handlers;
using tarvik::linux_scsi::release_interrupts;

struct Ending {
  int status = -1;       // the child's wait status
  std::string output;    // what it wrote on standard output (a pipe: fully buffered)
};

// Runs `body` in a child whose standard output is a pipe, and returns how it ended.
template <typename Body>
Ending run_child(Body body) {
  Ending ending;
  int out[2];
  if (pipe(out) != 0) return ending;
  const pid_t child = fork();
  if (child < 0) return ending;
  if (child == 0) {
    close(out[0]);
    if (dup2(out[1], STDOUT_FILENO) < 0) _exit(100);
    static char buffer[BUFSIZ];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  close(out[1]);
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) ending.output.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(child, &ending.status, 0);
  return ending;
}

class Interrupts : public ::testing::TestWithParam<int> {};

TEST_P(Interrupts, ASignalDuringACommandWaitsForItsEnd) {
  const int signal_number = GetParam();
  const Ending ending = run_child([signal_number] {
    install_interrupt_handlers();
    hold_interrupts();
    std::fputs("command sent\n", stdout);
    raise(signal_number);
    std::fputs("command completed and traced\n", stdout);
    release_interrupts();
    std::fputs("next command\n", stdout);
  });
  ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
  EXPECT_EQ(WTERMSIG(ending.status), signal_number);
  EXPECT_EQ(ending.output, "command sent\ncommand completed and traced\n");
}

// The signal waits blocked, not caught: a handler run during the SG_IO call would interrupt it,
// and the call, restarted, would send the command to the device a second time.
TEST_P(Interrupts, ASignalDuringACommandInterruptsNoCall) {
  const int signal_number = GetParam();
  const Ending ending = run_child([signal_number] {
    install_interrupt_handlers();
    hold_interrupts();
    raise(signal_number);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    std::fputs(sigismember(&pending, signal_number) == 1 ? "held\n" : "caught\n", stdout);
    release_interrupts();
    std::fputs("next command\n", stdout);
  });
  ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
  EXPECT_EQ(WTERMSIG(ending.status), signal_number);
  EXPECT_EQ(ending.output, "held\n");
}

TEST_P(Interrupts, ASignalBetweenCommandsEndsTheProcessAtOnce) {
  const int signal_number = GetParam();
  const Ending ending = run_child([signal_number] {
    install_interrupt_handlers();
    hold_interrupts();
    release_interrupts();
    raise(signal_number);
    std::fputs("next command\n", stdout);
  });
  ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
  EXPECT_EQ(WTERMSIG(ending.status), signal_number);
  EXPECT_EQ(ending.output, "");
}

TEST_P(Interrupts, ASignalIgnoredAtStartStaysIgnored) {
  const int signal_number = GetParam();
  const Ending ending = run_child([signal_number] {
    std::signal(signal_number, SIG_IGN);
    install_interrupt_handlers();
    hold_interrupts();
    raise(signal_number);
    release_interrupts();
    std::fputs("went on\n", stdout);
  });
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  EXPECT_EQ(ending.output, "went on\n");
}

// A signal that the parent blocked stays blocked after a command, and one pending for it stays
// pending: the mask the program started with is the one restored.
TEST_P(Interrupts, ASignalBlockedAtStartStaysBlocked) {
  const int signal_number = GetParam();
  const Ending ending = run_child([signal_number] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    raise(signal_number);
    install_interrupt_handlers();
    hold_interrupts();
    release_interrupts();
    hold_interrupts();
    raise(signal_number);
    release_interrupts();
    sigset_t mask;
    sigset_t pending;
    sigemptyset(&pending);
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    std::fputs(sigismember(&mask, signal_number) == 1 ? "blocked\n" : "unblocked\n", stdout);
    std::fputs(sigismember(&pending, signal_number) == 1 ? "pending\n" : "not pending\n", stdout);
  });
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  EXPECT_EQ(ending.output, "blocked\npending\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

}  // namespace
