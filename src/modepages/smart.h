// Switching SMART failure reporting off on a Seagate drive (mode page 0x1C).
#pragma once

namespace tarvik {

// Asks for a channel and target, shows the drive's page 0x1C, writes the page that turns the
// reporting off and reads it back. 0 when the read-back shows it off, -1 otherwise.
int disable_seagate_smart();

}  // namespace tarvik
