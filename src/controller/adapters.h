// The adapters found at start-up and the adapter every command addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik {

constexpr std::size_t kMaxAdapters = 8;

struct AdapterEntry {
  std::int32_t channel_count;
  std::int32_t target_count;
};

struct AdapterTableType {
  AdapterEntry rows[kMaxAdapters];
  int count;
};

extern AdapterTableType AdapterTable;
extern int DriverGeneration;  // 4, or 5 exactly when the generation-4 scan found no adapter
extern int CurrentAdapter;    // always 0, the first adapter found
extern std::int32_t ChannelCount;
extern std::int32_t TargetCount;

// Opens the SCSI ports "\\.\scsi0:", "\\.\scsi1:", ... in turn until one does not open, keeping
// those whose adapter information query succeeds. Sets DriverGeneration.
int scan_adapters_gen4();
// Queries the generation-5 control device; ends the program when it cannot be opened.
int scan_adapters_gen5();
// Takes ChannelCount and TargetCount from the adapter's row.
void select_adapter(int index);

}  // namespace tarvik
