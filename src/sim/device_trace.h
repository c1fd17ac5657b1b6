// Trace lines for what happens besides SCSI commands: device names opened and closed, and the
// queries the driver models answer, one JSON object per line among the command lines:
//
//   {"open":"\\.\scsi0:","opened":true}
//   {"query":"adapter_info","port":0,"status":0}
//   {"query":"controller_count","status":0,"count":2}
//   {"close":"\\.\scsi1:"}
#pragma once

#include <cstdio>

#include "drivers/query_event.h"
#include "platform/device_namespace.h"

namespace tarvik::sim {

void write_device_event(std::FILE* trace, const standin::DeviceEvent& event);
// `generation` names the number of an event: a port (4) or a controller (5).
void write_query_event(std::FILE* trace, const drivers::QueryEvent& event, int generation);

}  // namespace tarvik::sim
