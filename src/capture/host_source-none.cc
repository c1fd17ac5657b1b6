// Hosts without a SCSI generic driver: a capture reads rig files only.
#include "capture/sources.h"

namespace tarvik::capture {

std::unique_ptr<Source> host_source(std::string* error) {
  *error = "this build reaches no drives of the host: give --from-rig FILE or --from-default-rig";
  return nullptr;
}

}  // namespace tarvik::capture
