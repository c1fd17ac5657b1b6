#include "linux/interrupts.h"

#include <csignal>
#include <cstdio>

namespace tarvik::linux_scsi {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t InCommand = 0;
volatile std::sig_atomic_t Pending = 0;
// The signals given a handler (those not ignored at start); empty until installed.
sigset_t Handled;
bool Installed = false;
// The mask in force when the command began, restored when it ends: a signal that the parent
// blocked stays blocked (and one pending for it stays pending).
sigset_t Before;

// Only what may be called in a signal handler: the default action restored, the signal sent again
// (delivered as soon as the handler returns, or at once outside one).
void end_by(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

void on_signal(int signal_number) {
  if (InCommand != 0) {
    Pending = signal_number;
    return;
  }
  end_by(signal_number);
}

}  // namespace

void install_interrupt_handlers() {
  sigemptyset(&Handled);
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    // A signal ignored when the program started (nohup, a shell's background job) stays ignored.
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    if (sigaction(signal_number, &action, nullptr) == 0) sigaddset(&Handled, signal_number);
  }
  Installed = true;
}

// The signals are blocked while a command is in flight: a handler that ran during the SG_IO call
// would interrupt it, and the call, restarted, would send the command to the device a second time
// (the first one left to complete unseen). Blocked, they wait for the command's end.
void hold_interrupts() {
  InCommand = 1;
  if (Installed) sigprocmask(SIG_BLOCK, &Handled, &Before);
}

void release_interrupts() {
  InCommand = 0;
  int signal_number = Pending;
  if (Installed) {
    sigset_t waiting;
    sigemptyset(&waiting);
    sigpending(&waiting);
    for (int candidate : kEndingSignals) {
      if (signal_number == 0 && sigismember(&Handled, candidate) == 1 && sigismember(&Before, candidate) == 0 &&
          sigismember(&waiting, candidate) == 1) {
        signal_number = candidate;
      }
    }
  }
  if (signal_number != 0) std::fflush(nullptr);
  if (Installed) {
    // A signal that came during the command is delivered here, and its handler ends the process.
    sigprocmask(SIG_SETMASK, &Before, nullptr);
  }
  if (signal_number != 0) end_by(signal_number);
}

}  // namespace tarvik::linux_scsi
