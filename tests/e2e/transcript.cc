/*
 * Runs end-to-end cases from transcripts. parse_transcript splits a text into a leading comment
 * and sections, each headed by a line "@@@ name [argument] [noeol]", and format_transcript writes
 * sections back in that notation. run_transcript turns the sections into a scratch directory
 * holding a rig, arguments, working files, links and standard input, then calls run_program.
 * run_program forks tarvik-sim, or the words of TARVIK_SIM_COMMAND, with its standard streams on
 * files in the scratch directory, kills it past a deadline, and collects its status, outputs and
 * the tarvik.log of the work directory.
 */
#include "e2e/transcript.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tarvik::testing {
namespace {

// sizeof kHeader - 1 and sizeof kNoEol - 1 below are the lengths without the terminating zero: 4
// and 6.
const char kHeader[] = "@@@ ";
const char kNoEol[] = " noeol";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

const Section* TranscriptCase::find(const std::string& name) const {
  for (const Section& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<const Section*> TranscriptCase::all(const std::string& name) const {
  std::vector<const Section*> found;
  for (const Section& s : sections) {
    if (s.name == name) found.push_back(&s);
  }
  return found;
}

// Lines before the first header go to the comment. Each header starts a new section, and every
// later line goes into that section's text.
TranscriptCase parse_transcript(const std::string& text) {
  TranscriptCase transcript;
  Section* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool has_newline = end != std::string::npos;
    if (!has_newline) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = has_newline ? end + 1 : end;
    if (line.rfind(kHeader, 0) == 0) {
      Section section;
      // Example: "@@@ file SV73A100.mdf noeol" gives header "file SV73A100.mdf noeol", then "file
      // SV73A100.mdf" once " noeol" is cut, so the name is "file", the argument is "SV73A100.mdf"
      // and final_newline is false.
      std::string header = line.substr(sizeof kHeader - 1);
      if (header.size() >= sizeof kNoEol - 1 &&
          header.compare(header.size() - (sizeof kNoEol - 1), sizeof kNoEol - 1, kNoEol) == 0) {
        section.final_newline = false;
        header.resize(header.size() - (sizeof kNoEol - 1));
      }
      // With no blank, substr(0, npos) takes the whole header as the name and the argument stays
      // empty.
      const std::size_t blank = header.find(' ');
      section.name = header.substr(0, blank);
      if (blank != std::string::npos) section.argument = header.substr(blank + 1);
      transcript.sections.push_back(section);
      // The pointer is taken again after each push_back, because growing the vector can move the
      // sections it points into.
      current = &transcript.sections.back();
      continue;
    }
    std::string& target = current != nullptr ? current->text : transcript.comment;
    target += line;
    if (has_newline) target += '\n';
  }
  // In a noeol section, the newline that ends its last line only separates it from the next
  // header, so exactly one trailing newline is removed.
  for (Section& s : transcript.sections) {
    if (!s.final_newline && !s.text.empty() && s.text.back() == '\n') s.text.pop_back();
  }
  return transcript;
}

std::string format_transcript(const TranscriptCase& transcript) {
  std::string text = transcript.comment;
  for (const Section& s : transcript.sections) {
    // Empty text is never marked noeol. It writes the header and nothing else.
    const bool noeol = !s.text.empty() && s.text.back() != '\n';
    text += kHeader + s.name;
    if (!s.argument.empty()) text += " " + s.argument;
    if (noeol) text += kNoEol;
    text += "\n" + s.text;
    // This newline keeps the next header on its own line. parse_transcript removes it again for a
    // noeol section.
    if (noeol) text += "\n";
  }
  return text;
}

namespace {

// The words of TARVIK_SIM_COMMAND, or empty for the program built beside the tests.
std::vector<std::string> command_override() {
  std::vector<std::string> words;
  const char* command = std::getenv("TARVIK_SIM_COMMAND");
  if (command == nullptr) return words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string without_carriage_returns(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped. A lone one stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string read_output(const std::string& path) {
  std::string text = read_file(path);
  // Output from the built program is returned unchanged. Only an overriding command's output has
  // its CR LF pairs turned into LF.
  return command_override().empty() ? text : without_carriage_returns(text);
}

// Standard input comes from a file, so the program reads the given text and then meets end of
// input.
RunResult run_program(const std::string& work, const std::string& scratch, const Invocation& invocation) {
  const fs::path dir = scratch;
  write_file(dir / "stdin", invocation.stdin_text);
  std::vector<std::string> args = command_override();
  const bool overridden = !args.empty();
  if (!overridden) args = {"tarvik-sim"};
  args.insert(args.end(), invocation.args.begin(), invocation.args.end());

  const pid_t child = fork();
  if (child == 0) {
    // The child's own failures show as exit statuses: 126 for setup, 125 for a refused limit and
    // 127 when no program could be started.
    if (chdir(work.c_str()) != 0) _exit(126);
    const int in = open((dir / "stdin").c_str(), O_RDONLY);
    const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The program gets the standard streams and nothing more (not what ctest or the test left
    // open), whatever limit of open files it runs under.
    const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    // The cap bounds the loop when the open-file limit is very large or unlimited.
    for (int fd = 3; fd < most; ++fd) close(fd);
    for (const auto& [name, value] : invocation.environment) setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [resource, value] : invocation.limits) {
      // The soft and the hard limit both get the value, so the program cannot raise it again.
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(125);
    }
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

  // A run that hangs (a menu that loops at the end of input) is stopped and fails the case.
  // TARVIK_SIM_TIMEOUT (seconds) allows more where a program starts slowly (32-bit code through
  // qemu-user).
  int wait_status = 0;
  int limit = 20;
  if (const char* timeout = std::getenv("TARVIK_SIM_TIMEOUT")) {
    limit = static_cast<int>(std::strtol(timeout, nullptr, 10));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  // Polls every 2 ms rather than blocking, so the deadline can be checked.
  while (waitpid(child, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  RunResult result;
  // A signal death becomes 1000 plus the signal number, for example 1009 after SIGKILL on timeout,
  // so it cannot be mistaken for an exit status of 0 to 255.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
  result.stdout_text = read_output(dir / "stdout");
  result.stderr_text = read_output(dir / "stderr");
  const fs::path log = fs::path(work) / "tarvik.log";
  result.log_exists = fs::is_regular_file(log);
  if (result.log_exists) result.log_text = read_output(log);
  return result;
}

RunResult run_transcript(const TranscriptCase& transcript, const std::string& rigs_directory) {
  char pattern[] = "/tmp/tarvik-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = pattern;
  const fs::path work = dir / "work";
  fs::create_directory(work);

  Invocation invocation;
  // A rig section without an argument is the rig text itself. Otherwise the named rig file is
  // copied.
  if (const Section* rig = transcript.find("rig")) {
    const fs::path rig_path = dir / "rig.json";
    if (rig->argument.empty()) {
      write_file(rig_path, rig->text);
    } else {
      // A name with a slash is a path from the top of the source tree.
      const fs::path source = rig->argument.find('/') != std::string::npos
                                  ? fs::path(rigs_directory) / ".." / ".." / ".." / rig->argument
                                  : fs::path(rigs_directory) / (rig->argument + ".json");
      fs::copy_file(source, rig_path);
    }
    invocation.args.insert(invocation.args.end(), {"--rig", rig_path.string()});
  }
  // A trace is always requested, so every result carries trace_text.
  invocation.args.insert(invocation.args.end(), {"--trace", (dir / "trace.jsonl").string()});
  if (transcript.find("trace-devices") != nullptr) invocation.args.emplace_back("--trace-devices");
  // "--" ends tarvik-sim's own options. Each line of an args section then becomes one argument of
  // the utility.
  invocation.args.emplace_back("--");
  if (const Section* extra = transcript.find("args")) {
    std::istringstream lines(extra->text);
    for (std::string line; std::getline(lines, line);) invocation.args.push_back(line);
  }
  for (const Section* file : transcript.all("file")) write_file(work / file->argument, file->text);
  for (const Section* folder : transcript.all("dir")) fs::create_directories(work / folder->argument);
  for (const Section* link : transcript.all("link")) {
    // The link target is the first line of the section's text, and the argument names the link in
    // the work directory.
    fs::create_symlink(link->text.substr(0, link->text.find('\n')), work / link->argument);
  }
  for (const Section* from : transcript.all("files-from")) {
    // Only files ending in .mdf are copied from the named directory.
    for (const auto& entry : fs::directory_iterator(fs::path(rigs_directory) / ".." / ".." / ".." / from->argument)) {
      if (entry.path().extension() == ".mdf") fs::copy_file(entry.path(), work / entry.path().filename());
    }
  }
  const Section* input = transcript.find("stdin");
  if (input != nullptr) invocation.stdin_text = input->text;

  RunResult result = run_program(work.string(), dir.string(), invocation);
  result.trace_text = read_output(dir / "trace.jsonl");
  // Everything the result needs has been read into strings before the scratch directory is
  // removed.
  fs::remove_all(dir);
  return result;
}

}  // namespace tarvik::testing
