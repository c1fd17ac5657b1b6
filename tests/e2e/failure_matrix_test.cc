// Every command the utility sends, failing in every way it can, in both driver generations, on
// every operation that sends it: the console and log lines, the sense report for status 2 only,
// the exit status, and what reached the drive before and after the failure. The cases are made
// from the tables below.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/transcript.h"

namespace fs = std::filesystem;
using tarvik::testing::Invocation;
using tarvik::testing::RunResult;

namespace {

// How a command fails, as the rig injects it, and the status the utility then sees.
struct Failure {
  const char* name;
  const char* fault;  // the fault's fields besides "command"
  int gen4_status;
  int gen5_status;
};

const Failure kFailures[] = {
    {"IoctlFails", R"("ioctl_fails": true)", 1, 155},
    {"DriverStatus", R"("driver_status": 5)", 5, 5},
    {"CheckCondition", R"("sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 02")", 2, 2},
    {"NoDevice", R"("status": 14)", 14, 14},
    {"OtherStatus", R"("status": 8)", 8, 8},
};

// An operation that sends the failing command, and what it must show. In the texts, %s stands for
// the status in decimal and %x in hexadecimal. `commands` lists what reaches the drive: the
// operation code (with "c0" for the vendor page and "1c" for page 0x1C), "!" marking the one
// that fails; nothing else may reach it.
struct Operation {
  const char* name;
  const char* command;  // the fault's command
  const char* fault_extra;
  std::vector<std::string> args;
  const char* input;
  const char* console;    // must appear on standard output; "" for nothing
  const char* log;        // must appear in the log; "" for nothing
  const char* commands;
  bool reports_sense;     // the sense report follows in the log for status 2
  bool silent_for_14 = false;  // status 14 at this point leaves no trace at all
  int exit_status = 0;         // 3: an automatic pass in which a command failed
};

const Operation kOperations[] = {
    {"DeviceListingInquiry", "inquiry", "", {}, "4\n\nq\n", "[0:0]: Error %s getting SCSI Inquiry information\n",
     "\n[0:0]: Error %s getting SCSI Inquiry", "12!", true, true},
    {"DeviceListingVendorPage", "vpd_c0", "", {}, "4\n\n\nq\n", "\nError getting SCSI Inquiry information",
     "ch 0, dv 0: Error %s getting SCSI Inquiry", "12 12c0!", true},
    {"WalkInquiry", "inquiry", "", {"-a", "-v"}, "", "", "[0:0]: Error %s in SCSI Inquiry.\n", "12!", true},
    {"ApplyInquiry", "inquiry", R"(, "skip": 1)", {"-a"}, "", "[0:0] Error 0x%x on Inquiry\n", "", "12 1a 12!", false,
     false, 3},
    {"SmartInquiry", "inquiry", "", {}, "3 0 0\n\nq\n", "\nError getting SCSI Inquiry information",
     "\nch 0, dv 0: Error %s getting SCSI Inquiry", "12!", true},
    {"ReadPagesModeSense", "mode_sense", "", {}, "1 0 0\n\nq\n", "", "[0:0]: Error %s getting Mode Page 3f\n", "1a!",
     true},
    {"WalkModeSense", "mode_sense", "", {"-a"}, "", "",
     "[0:0]: Error %s getting Mode Page 3f\n", "12 1a!", true, false, 3},
    {"SmartFirstModeSense", "mode_sense", "", {}, "3 0 0\n\nq\n", "\nError %s getting Mode Sense Page 1C",
     "\nch 0, dv 0: Error %s getting Mode Sense IECP Page", "12 1a1c!", true},
    {"SmartSecondModeSense", "mode_sense", R"(, "skip": 1)", {}, "3 0 0\n\n\nq\n",
     "\nError getting Mode Sense Page 1C for verification", "", "12 1a1c 15 1a1c!", false},
    {"ApplyModeSelect", "mode_select", R"(, "count": 1)", {"-a"}, "", "Writing mode pages  0x01 0x1c\n",
     "[0:0]: Error %s setting Mode Page 1\n", "12 1a 12 15! 15", true, false, 3},
    {"SmartModeSelect", "mode_select", "", {}, "3 0 0\n\n\nq\n", "\nError %s setting Mode Page 1C",
     "\nch 0, dv 0: Error %s setting Mode Page 1C", "12 1a1c 15!", true},
};

struct MatrixCase {
  int generation;
  const Operation* operation;
  const Failure* failure;
};

std::string rig_json(const MatrixCase& c) {
  std::ostringstream rig;
  rig << R"({"driver": )" << c.generation << R"(, "adapters": [{"channels": 1, "targets": 2, "devices": [
    {"channel": 0, "target": 0,
     "inquiry": {"vendor": "SEAGATE", "product": "SV73A100LC"},
     "vpd_c0": "00 c0 00 20 33 34 38 36 20 20 20 20 20 20 20 20 41 31 52 37 43 32 30 34 20 20 20 20 20 20 20 20 20 20 20 20",
     "block_descriptor": {"blocks": 17783112, "block_length": 512},
     "mode_pages": ["81 0a c0 0b ff 00 00 00 05 00 ff ff", "9c 0a 10 04 00 00 00 00 00 00 00 01"],
     "faults": [{"command": ")"
      << c.operation->command << R"(", )" << c.failure->fault << c.operation->fault_extra << R"(}]},
    {"channel": 0, "target": 1, "inquiry": {"vendor": "NORVIK", "product": "NV2200FD-S"},
     "block_descriptor": {"blocks": 4194304}, "mode_pages": ["8a 0a 02 00 00 00 00 00 00 00 00 00"]}]}]})";
  return rig.str();
}

std::string fill(const char* text, int status) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'x')) {
      std::ostringstream number;
      if (p[1] == 'x') number << std::hex;
      number << status;
      out += number.str();
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The commands that reached [0:0], in the notation of Operation::commands.
std::string commands_to_first_drive(const std::string& trace) {
  std::string out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["channel"] != 0 || entry["target"] != 0) continue;
    const std::string cdb = entry["cdb"];
    std::string name = cdb.substr(0, 2);
    if (name == "12" && cdb.substr(3, 2) == "01") name += cdb.substr(6, 2);
    if (name == "1a" && cdb.substr(6, 2) == "1c") name += "1c";
    const bool failed = entry.contains("ioctl_failed") || entry["status"] != 0;
    out += (out.empty() ? "" : " ") + name + (failed ? "!" : "");
  }
  return out;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << "generation " << c.generation << ", " << c.operation->name << ", " << c.failure->name;
}

class FailureMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FailureMatrixTest, ReportsTheFailureAndSendsNothingItShouldNot) {
  const MatrixCase& c = GetParam();
  const Operation& op = *c.operation;
  const int status = c.generation == 4 ? c.failure->gen4_status : c.failure->gen5_status;

  char pattern[] = "/tmp/tarvik-matrix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "work");
  std::ofstream(dir / "rig.json") << rig_json(c);
  std::ofstream(dir / "work" / "SV73A100.mdf") << "81 0a c0 08 ff 00 00 00 05 00 ff ff\n"
                                                  "9c 0a 18 04 00 00 00 00 00 00 00 01\n";
  Invocation invocation;
  invocation.args = {"--rig", (dir / "rig.json").string(), "--trace", (dir / "trace.jsonl").string(), "--"};
  invocation.args.insert(invocation.args.end(), op.args.begin(), op.args.end());
  invocation.stdin_text = op.input;
  const RunResult result = tarvik::testing::run_program((dir / "work").string(), dir.string(),
                                                        invocation);
  const std::string trace = tarvik::testing::read_output((dir / "trace.jsonl").string());
  fs::remove_all(dir);

  EXPECT_EQ(result.status, op.exit_status) << "standard error:\n" << result.stderr_text;
  EXPECT_TRUE(result.log_exists);
  EXPECT_EQ(commands_to_first_drive(trace), op.commands);
  if (status == 14 && op.silent_for_14) {
    EXPECT_EQ(result.stdout_text.find("[0:0]"), std::string::npos);
    EXPECT_EQ(result.log_text.find("[0:0]"), std::string::npos);
    return;
  }
  const std::string console = fill(op.console, status);
  const std::string log_line = fill(op.log, status);
  EXPECT_NE(result.stdout_text.find(console), std::string::npos) << "console lacks: " << console;
  EXPECT_NE(result.log_text.find(log_line), std::string::npos) << "log lacks: " << log_line;
  const bool sense_reported = result.log_text.find("\nSense Key: 0x05 (i.e. ILLEGAL REQUEST).\n"
                                                   "Additional Sense Code (ASC): 0x24 \n") != std::string::npos;
  EXPECT_EQ(sense_reported, op.reports_sense && status == 2) << result.log_text;
  if (sense_reported) {
    EXPECT_NE(result.log_text.find(log_line + "\nSense Key:"), std::string::npos) << "the report follows its line";
  }
  // The walk goes on with the next drive whatever happened to this one.
  if (!op.args.empty()) {
    EXPECT_NE(result.log_text.find("[0:1] NORVIK"), std::string::npos);
  }
}

std::vector<MatrixCase> all_cases() {
  std::vector<MatrixCase> cases;
  for (int generation : {4, 5}) {
    for (const Operation& op : kOperations) {
      for (const Failure& failure : kFailures) cases.push_back({generation, &op, &failure});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, FailureMatrixTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return "Gen" + std::to_string(info.param.generation) + "_" + info.param.operation->name +
                                  "_" + info.param.failure->name;
                         });

// -r sends no MODE SELECT at all; -a sends one a page; neither asks anything.
TEST(ReadOnlyPass, SendsNoModeSelect) {
  for (const char* option : {"-r", "-a"}) {
    char pattern[] = "/tmp/tarvik-matrix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::create_directory(dir / "work");
    std::ofstream(dir / "work" / "SV73A100.mdf") << "81 0a c0 08 ff 00 00 00 05 00 ff ff\n";
    Invocation invocation;
    invocation.args = {"--trace", (dir / "trace.jsonl").string(), "--", option};
    tarvik::testing::run_program((dir / "work").string(), dir.string(), invocation);
    const std::string trace = tarvik::testing::read_output((dir / "trace.jsonl").string());
    fs::remove_all(dir);
    const std::size_t selects = trace.find("\"cdb\":\"15 ") == std::string::npos ? 0 : 1;
    EXPECT_EQ(selects, std::string(option) == "-a" ? 1U : 0U) << option;
  }
}

}  // namespace
