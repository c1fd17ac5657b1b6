// The log file: each line reaches the file as it is written, so an interrupted run keeps it; a
// write that the file refuses is not lost.
#include "console/program.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/line_text.h"
#include "console/log_output.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Log, EachLineIsInTheFileAsSoonAsItIsWritten) {
  char pattern[] = "/tmp/tarvik-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  tarvik::log_enabled = true;
  tarvik::open_log();
  ASSERT_TRUE(tarvik::log_open);
  tarvik::out_puts("[0:0]: Error 2 setting Mode Page 1\n", tarvik::LogStream);
  // Read while the stream is still open, as a user watching the log during a run would.
  const std::string seen = file_text(dir / "tarvik.log");
  tarvik::log_open = false;
  tarvik::LogStream = stderr;
  tarvik::close_log_file();

  fs::current_path(before);
  fs::remove_all(dir);
  EXPECT_EQ(seen, "\n--- tarvik v4.03 log started ---\n[0:0]: Error 2 setting Mode Page 1\n");
}

// The writer that meets the refusal: each must repeat the refused text on standard error.
enum class Writer { kPrintf, kPuts, kWrite, kLine };

std::string writer_name(Writer writer) {
  static const char* const kNames[] = {"printf", "puts", "write", "line"};
  return kNames[static_cast<int>(writer)];
}

void PrintTo(Writer writer, std::ostream* os) { *os << writer_name(writer); }

void write_crossing(Writer writer, const char* text) {
  switch (writer) {
    case Writer::kPrintf:
      tarvik::out_printf(tarvik::LogStream, "%s", text);
      break;
    case Writer::kPuts:
      tarvik::out_puts(text, tarvik::LogStream);
      break;
    case Writer::kWrite:
      tarvik::out_write(text, std::strlen(text), tarvik::LogStream);
      break;
    case Writer::kLine:
      tarvik::out_line(tarvik::LineText().text(text), tarvik::LogStream);
      break;
  }
}

class LogRefusal : public ::testing::TestWithParam<Writer> {};

// A log file that takes the first 80 bytes and refuses the rest (the process's file size limit,
// as a disk that fills up during the run): the text it refused and everything after it reach
// standard error behind one line that says why, whichever way it is written and even through a
// stream chosen before the failure. Run in a child process, which may set its own limits.
TEST_P(LogRefusal, AWriteTheFileRefusesContinuesOnStandardError) {
  const Writer writer = GetParam();
  char pattern[] = "/tmp/tarvik-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // Standard error goes to a pipe: the size limit holds for every file the child writes.
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(errors[0]);
    if (dup2(errors[1], STDERR_FILENO) < 0 || chdir(pattern) != 0) _exit(10);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{80, 80};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
    tarvik::log_enabled = true;
    tarvik::open_log();  // the banner: 34 bytes
    std::FILE* listing = tarvik::LogStream;
    tarvik::out_printf(tarvik::LogStream, "[%d:%d]: Error %d getting Mode Page %x\n", 0, 1, 2, 0x3f);  // 35
    write_crossing(writer, "Block Descriptor: \n");  // crosses the limit
    if (tarvik::log_open || tarvik::LogStream != stderr) _exit(12);
    tarvik::out_line(tarvik::LineText().text("Writing mode page 0x").hex_byte(0x1c).text(".\n"), tarvik::LogStream);
    tarvik::out_write("00 02 00 00 \n", 13, listing);
    tarvik::out_printf(listing, "[%d:%d]: %d mode pages read successfully\n", 0, 1, 5);
    tarvik::exit_program(0);
  }
  close(errors[1]);
  std::string error_text;
  char chunk[256];
  for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;) error_text.append(chunk, static_cast<std::size_t>(n));
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string log = file_text(dir / "tarvik.log");
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log,
            "\n--- tarvik v4.03 log started ---\n"
            "[0:1]: Error 2 getting Mode Page 3f\n"
            "Block Desc");
  EXPECT_EQ(error_text,
            "tarvik: tarvik.log: File too large; the log continues on standard error\n"
            "Block Descriptor: \n"
            "Writing mode page 0x1c.\n"
            "00 02 00 00 \n"
            "[0:1]: 5 mode pages read successfully\n");
}

INSTANTIATE_TEST_SUITE_P(Writers, LogRefusal,
                         ::testing::Values(Writer::kPrintf, Writer::kPuts, Writer::kWrite, Writer::kLine),
                         [](const ::testing::TestParamInfo<Writer>& info) { return writer_name(info.param); });

}  // namespace
