// tarvik-sim run as an operator meets it: standard input is a pipe held open, standard output is
// read as it comes, and each answer is written only when the test decides to.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::e2e {

class Dialogue {
 public:
  // Starts tarvik-sim (or TARVIK_SIM_COMMAND, the words of another command) in `work` with these
  // arguments; its standard error goes nowhere.
  explicit Dialogue(const std::filesystem::path& work, const std::vector<std::string>& arguments = {}) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    std::vector<std::string> args;
    if (const char* command = std::getenv("TARVIK_SIM_COMMAND")) {
      std::istringstream in(command);
      for (std::string word; in >> word;) args.push_back(word);
    }
    const bool overridden = !args.empty();
    if (!overridden) args = {"tarvik-sim"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    child_ = fork();
    if (child_ == 0) {
      if (chdir(work.c_str()) != 0) _exit(126);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (overridden) {
        execvp(argv[0], argv.data());
      } else {
        execv(TARVIK_SIM_PATH, argv.data());
      }
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ~Dialogue() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  // Reads standard output until `text` follows what earlier calls found (carriage returns
  // dropped); false when the program waits without having written it.
  bool expect(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const std::size_t found = seen_.find(text, consumed_);
      if (found != std::string::npos) {
        consumed_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[256];
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\r') seen_ += buffer[i];
      }
    }
  }

  void answer(const std::string& line) {
    const ssize_t written = write(input_, line.data(), line.size());
    EXPECT_EQ(written, static_cast<ssize_t>(line.size()));
  }

  // Ends standard input and waits for the program: its exit status, or -1.
  int finish() {
    const int status = wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Kills the program where it stands (SIGKILL): its wait status.
  int kill_now() {
    kill(child_, SIGKILL);
    return wait_status();
  }

  const std::string& seen() const { return seen_; }

 private:
  int wait_status() {
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
  std::size_t consumed_ = 0;
};

}  // namespace tarvik::e2e
