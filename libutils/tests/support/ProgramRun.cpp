#include "ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <boost/filesystem/operations.hpp>

extern char** environ;

namespace Ondara::TestSupport {

namespace fs = boost::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream file(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramOutcome runProgram(const fs::path& path, const std::string& argv0, const std::vector<std::string>& arguments,
                          const fs::path& workingFolder, std::chrono::seconds deadline) {
  // The output goes to files beside the working folder, so the program's own files stay apart and
  // no pipe can fill up while the run is waited for.
  const fs::path outputs = fs::temp_directory_path() / fs::unique_path("kelvo-program-%%%%-%%%%");
  fs::create_directories(outputs);
  const std::string outPath = (outputs / "stdout").string();
  const std::string errPath = (outputs / "stderr").string();
  const std::string program = path.string();
  const std::string folder = workingFolder.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  ProgramOutcome outcome;
  if (child < 0) return outcome;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      status = -1;
      break;
    }
    // Polling a child's end: waitpid has no time-out of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  outcome.standardOutput = readFile(outPath);
  outcome.standardError = readFile(errPath);
  boost::system::error_code ignored;
  fs::remove_all(outputs, ignored);
  return outcome;
}

}  // namespace Ondara::TestSupport
