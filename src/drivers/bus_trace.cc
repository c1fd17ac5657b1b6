/*
 * Writes one JSON line per bus command to a trace stream. Each line holds the address, the CDB and
 * any outgoing data as space-separated hex, and a status whose meaning depends on the outcome.
 * Each line is flushed as soon as it is written.
 */
#include "drivers/bus_trace.h"

#include <nlohmann/json.hpp>

namespace tarvik::drivers {

std::string hex_bytes(const std::uint8_t* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    // Bytes are separated by single spaces with none trailing: {0x12, 0xAB} gives "12 ab".
    if (i != 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

void write_bus_trace(std::FILE* trace, const BusCommand& command, const BusResult& result) {
  // The ordered variant keeps keys in insertion order, so every line lists adapter, channel,
  // target, cdb, data_out, then status.
  nlohmann::ordered_json line;
  line["adapter"] = command.adapter;
  line["channel"] = command.channel;
  line["target"] = command.target;
  line["cdb"] = hex_bytes(command.cdb, command.cdb_length);
  // Commands other than kOut get an empty string, so data_out is present on every line.
  line["data_out"] = command.direction == BusDirection::kOut ? hex_bytes(command.data, command.data_length)
                                                             : std::string();
  switch (result.outcome) {
    case BusOutcome::kCompleted:
      line["status"] = result.status;
      break;
    case BusOutcome::kDriverError:
      // A generation-5 request status replaces the truncated 16-bit status when it is set, so
      // 0xC0000000 is recorded in full rather than as 0.
      if (result.request_status != 0) {
        line["status"] = result.request_status;
      } else {
        line["status"] = result.status;
      }
      line["driver_error"] = true;
      break;
    case BusOutcome::kTransportFailure:
      // A request that never got through has no status, so status is written as JSON null.
      line["status"] = nullptr;
      line["ioctl_failed"] = true;
      break;
  }
  const std::string text = line.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), trace);
  std::fflush(trace);
}

}  // namespace tarvik::drivers
