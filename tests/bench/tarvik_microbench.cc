// The utility's inner steps, each on its own (Google Benchmark): reading the pages of an MDF file,
// the walk and listing of mode pages, a SCSI command's request built and its reply taken apart by
// each driver generation (the driver model below answering at once, no drive behind it), and the
// sense report. Built with everything else, run by scripts/bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_rigs.h"
#include "controller/adapters.h"
#include "controller/direct_cdb.h"
#include "controller/gen4.h"
#include "controller/gen5.h"
#include "drivers/bus.h"
#include "drivers/gen4_port.h"
#include "drivers/gen5_control.h"
#include "modepages/mdf_reader.h"
#include "modepages/mode_report.h"
#include "platform/device_namespace.h"
#include "scsi/scsi.h"
#include "scsi/sense_report.h"

namespace {

// A bus whose every command completes at once with good status and the data untouched.
class ImmediateBus : public tarvik::drivers::ScsiBus {
 public:
  tarvik::drivers::BusResult execute(const tarvik::drivers::BusCommand& /*command*/) override { return {}; }
};

std::FILE* null_stream() {
  static std::FILE* stream = std::fopen("/dev/null", "w");
  return stream;
}

// The ten-page MDF file of the benchmark rigs, read page by page from its start.
void BM_MdfPagesRead(benchmark::State& state) {
  const std::string text = tarvik::bench::bench_mdf();
  std::FILE* file = std::tmpfile();
  std::fputs(text.c_str(), file);
  std::uint8_t descriptor[8] = {};
  std::uint8_t out[8];
  tarvik::MdfPage page{};
  for (auto _ : state) {
    std::rewind(file);
    tarvik::read_mdf_block_descriptor(file, sizeof descriptor, descriptor, out);
    int pages = 0;
    while (tarvik::read_mdf_page(file, &page) == tarvik::MdfOutcome::kPage) ++pages;
    benchmark::DoNotOptimize(pages);
  }
  state.SetItemsProcessed(state.iterations() * 10);  // pages
  std::fclose(file);
}
BENCHMARK(BM_MdfPagesRead);

// MODE SENSE data of the ten pages of the benchmark drives, walked and listed.
void BM_ModePagesListed(benchmark::State& state) {
  std::uint8_t data[256] = {0, 0, 0, 8, 0x00, 0x40, 0x00, 0x00, 0, 0, 0x02, 0x00};
  std::size_t end = tarvik::kModeFirstPage;
  const std::string mdf = tarvik::bench::bench_mdf();
  for (std::size_t at = 0; at < mdf.size();) {
    std::size_t line_end = mdf.find('\n', at);
    for (std::size_t i = at; i + 1 < line_end; i += 3) {
      data[end++] = static_cast<std::uint8_t>(std::stoul(mdf.substr(i, 2), nullptr, 16));
    }
    at = line_end + 1;
  }
  data[0] = static_cast<std::uint8_t>(end - 1);
  for (auto _ : state) benchmark::DoNotOptimize(tarvik::list_mode_pages(data, end, null_stream()));
  state.SetItemsProcessed(state.iterations() * 10);  // pages
}
BENCHMARK(BM_ModePagesListed);

// The direct-CDB record alone.
void BM_DirectCdbFilled(benchmark::State& state) {
  const std::uint8_t cdb[6] = {0x1A, 0x00, 0x3F, 0x00, 0xF0, 0x00};
  std::uint8_t record[tarvik::kDirectCdbSize];
  for (auto _ : state) {
    std::memset(record, 0, sizeof record);
    tarvik::fill_direct_cdb(record, 0x12, 0x81, 240, cdb, sizeof cdb);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_DirectCdbFilled);

// A MODE SENSE of all pages through each generation's transport: the utility builds the request,
// the driver model takes it apart and hands the CDB to the bus, and the utility reads the reply.
void BM_ModeSenseRequest(benchmark::State& state) {
  const int generation = static_cast<int>(state.range(0));
  ImmediateBus bus;
  tarvik::drivers::Gen4PortConfig port_config;
  tarvik::drivers::Gen4Port port(bus, port_config);
  tarvik::drivers::Gen5Config control_config;
  control_config.controllers.push_back({});
  control_config.reported_count = 1;
  tarvik::drivers::Gen5ControlDevice control(bus, control_config);
  tarvik::standin::clear_devices();
  // The scans' lines go nowhere.
  std::fflush(stdout);
  const int console = dup(1);
  dup2(fileno(null_stream()), 1);
  if (generation == 4) {
    tarvik::standin::register_device("\\\\.\\scsi0:", &port);
    tarvik::scan_adapters_gen4();
  } else {
    tarvik::standin::register_device("\\\\.\\OrmDevice0", &control);
    tarvik::scan_adapters_gen5();
  }
  std::fflush(stdout);
  dup2(console, 1);
  close(console);
  tarvik::DriverGeneration = generation;  // as discovery leaves it when the generation-4 scan finds nothing
  tarvik::select_adapter(0);
  const tarvik::CommandStatus status = tarvik::scsi_mode_sense(0, 1, 0x3F, tarvik::ModePageBuffer);
  if (status != 0) state.SkipWithError(("status " + std::to_string(status)).c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvik::scsi_mode_sense(0, 1, 0x3F, tarvik::ModePageBuffer));
  }
  state.SetLabel(generation == 4 ? "generation 4" : "generation 5");
  tarvik::standin::clear_devices();
}
BENCHMARK(BM_ModeSenseRequest)->Arg(4)->Arg(5);

// The report of an illegal request naming the byte and bit at fault.
void BM_SenseReport(benchmark::State& state) {
  std::uint8_t sense[64] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x26, 0x00, 0, 0xc0, 0x00, 0x10};
  for (auto _ : state) tarvik::report_sense(sense, null_stream());
}
BENCHMARK(BM_SenseReport);

}  // namespace

BENCHMARK_MAIN();
