// The log file: each line reaches the file as it is written, so an interrupted run keeps it.
#include "console/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  std::fputs("[0:0]: Error 2 setting Mode Page 1\n", tarvik::LogStream);
  // Read while the stream is still open, as a user watching the log during a run would.
  const std::string seen = file_text(dir / "tarvik.log");
  std::fclose(tarvik::LogStream);
  tarvik::log_open = false;
  tarvik::LogStream = stderr;

  fs::current_path(before);
  fs::remove_all(dir);
  EXPECT_EQ(seen, "\n--- tarvik v4.03 log started ---\n[0:0]: Error 2 setting Mode Page 1\n");
}

}  // namespace
