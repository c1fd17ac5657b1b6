/*
 * Turns device-namespace opens and closes and driver query events into one-line JSON objects on a
 * trace file; each object is dumped compact, ended with a newline and flushed at once, so the
 * lines land in the order the events happen.
 */
#include "sim/device_trace.h"

#include <string>

#include <nlohmann/json.hpp>

namespace tarvik::sim {
namespace {

void write_line(std::FILE* trace, const nlohmann::ordered_json& line) {
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), trace);
  // Flushing after every line keeps these lines in step with the command lines written to the same
  // stream.
  std::fflush(trace);
}

}  // namespace

void write_device_event(std::FILE* trace, const standin::DeviceEvent& event) {
  nlohmann::ordered_json line;
  if (event.kind == standin::DeviceEvent::Kind::kOpen) {
    line["open"] = event.name;
    line["opened"] = event.ok;
  } else {
    line["close"] = event.name;
    if (!event.ok) line["closed"] = false;  // not an open handle
  }
  write_line(trace, line);
}

void write_query_event(std::FILE* trace, const drivers::QueryEvent& event, int generation) {
  nlohmann::ordered_json line;
  line["query"] = event.query;
  if (event.number >= 0) line[generation == 4 ? "port" : "controller"] = event.number;
  if (event.ioctl_failed) {
    line["status"] = nullptr;
    line["ioctl_failed"] = true;
  } else {
    line["status"] = event.status;
  }
  if (event.count >= 0) line["count"] = event.count;
  write_line(trace, line);
}

}  // namespace tarvik::sim
