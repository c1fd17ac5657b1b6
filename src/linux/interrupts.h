// Signals that end a run on a Linux host (SIGINT, SIGTERM, SIGHUP). A command in flight is let
// complete, so that what reached the device is traced and logged, and the process then ends of
// the signal (its status 128 + N in a shell). Outside a command the signal ends the process at
// once, as it would without a handler: every complete line written before it is in the log
// (which is unbuffered) and on standard output (line-buffered on these hosts).
#pragma once

namespace tarvik::linux_scsi {

// Installs the handlers. Without them, hold and release change nothing.
void install_interrupt_handlers();

// Around one command: a signal that arrives in between waits for release, which then flushes the
// standard streams and ends the process of it.
void hold_interrupts();
void release_interrupts();

}  // namespace tarvik::linux_scsi
