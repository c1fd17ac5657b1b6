// The dialogue as an operator meets it: standard input is a pipe held open, and each text that
// asks for input (the menu, the channel and target prompts, the pause, the update question) must
// be on standard output before the program waits for the answer. Each answer is written only once
// its question has been read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Dialogue {
 public:
  explicit Dialogue(const fs::path& work) {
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

  int finish() {
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& seen() const { return seen_; }

 private:
  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
  std::size_t consumed_ = 0;
};

// Stops at the first question that is not shown: the program then waits for ever.
void run_dialogue(const fs::path& work) {
  Dialogue d(work);
  const char kMenu[] = "\nEnter Selection ('q' to quit) : ";
  const char kPause[] = "\n\nHit <ENTER>  to proceed.....";
  const char kUpdate[] = "\nEnter Y to Update or another letter to skip\n";
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("1\n");
  ASSERT_TRUE(d.expect("Channel Number (0 to 1) : ")) << d.seen();
  d.answer("0\n");
  ASSERT_TRUE(d.expect("Target Number  (0 to F) : ")) << d.seen();
  d.answer("0\n");
  ASSERT_TRUE(d.expect(kPause)) << d.seen();
  d.answer("\n");
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("2\n");
  ASSERT_TRUE(d.expect(kUpdate)) << d.seen();
  d.answer("n\n");  // the default rig has two drives of this model
  ASSERT_TRUE(d.expect(kUpdate)) << d.seen();
  d.answer("n\n");
  ASSERT_TRUE(d.expect(kMenu)) << d.seen();
  d.answer("q\n");
  EXPECT_EQ(d.finish(), 0);
}

TEST(PromptOrder, EveryQuestionIsShownBeforeTheProgramWaits) {
  char pattern[] = "/tmp/tarvik-prompts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  std::ofstream(work / "SV73A100.mdf") << "81 0a c0 08 ff 00 00 00 05 00 ff ff\n";
  run_dialogue(work);
  fs::remove_all(work);
}

}  // namespace
