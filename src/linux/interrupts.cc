#include "linux/interrupts.h"

#include <csignal>
#include <cstdio>

namespace tarvik::linux_scsi {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t InCommand = 0;
volatile std::sig_atomic_t Pending = 0;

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
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    // A signal ignored when the program started (nohup, a shell's background job) stays ignored.
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

void hold_interrupts() { InCommand = 1; }

void release_interrupts() {
  InCommand = 0;
  const int signal_number = Pending;
  if (signal_number == 0) return;
  std::fflush(nullptr);
  end_by(signal_number);
}

}  // namespace tarvik::linux_scsi
