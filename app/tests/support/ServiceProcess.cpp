/*
 * Runs a program as a child process for the tests and watches it. The constructor prepares argv
 * and the environment, forks, and in the child sends stdout and stderr to files in the working
 * folder, changes into it and execs. waitForExit polls the child, sendSignal signals it, and the
 * destructor kills and reaps a child still running. The reaped flag is the shared state: once set,
 * no kill or waitpid targets the pid again, since the system may reuse it. The free functions read
 * the service's .log files and pick a loopback port.
 */
#include "ServiceProcess.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Ondara::TestSupport {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts from this process's environment and skips entries without '='. A value replaces a
// variable and nullopt removes it; for example {"HOME", nullopt} drops HOME. The map also leaves
// one entry per name.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into texts, so texts must outlive them and must not grow. The trailing null
// is the terminator that execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file that cannot be opened yields an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream stream(file.string(), std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

}  // namespace

ServiceProcess::ServiceProcess(Options options)
    : outputFile(options.workingFolder / "service.stdout"), errorFile(options.workingFolder / "service.stderr") {
  // Everything the child needs is prepared before the fork: after it, only calls that are safe in
  // a copy of a threaded process.
  const std::string program = options.program.string();
  // argv[0] is programName when given, otherwise the full path, so the child can be started as if
  // by its bare name.
  std::vector<std::string> arguments{options.programName.empty() ? program : options.programName};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  auto argv = pointersTo(arguments);
  auto environment = childEnvironment(options.environment);
  auto envp = pointersTo(environment);
  const std::string folder = options.workingFolder.string();
  const std::string out = outputFile.string();
  const std::string err = errorFile.string();

  child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int outDescriptor = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errDescriptor = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 127 covers unopenable output files, a failed chdir and a failed execve alike.
    if (outDescriptor < 0 || errDescriptor < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::dup2(outDescriptor, STDOUT_FILENO);
    ::dup2(errDescriptor, STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  // Only a child still unreaped is killed; the blocking waitpid leaves no zombie behind.
  if (child > 0 && !reaped) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

// Polls every 20 ms without blocking and returns the exit code, for example 255. It returns
// nullopt on timeout or on death by signal (endedBySignal records which signal), and on any call
// after the child was reaped.
std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      reaped = true;
      if (WIFSIGNALED(status)) {
        endedBySignal = WTERMSIG(status);
        return std::nullopt;
      }
      return WEXITSTATUS(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void ServiceProcess::sendSignal(int signal) const {
  // Does nothing once the child is reaped, so a reused pid is never signalled.
  if (child > 0 && !reaped) ::kill(child, signal);
}

std::string ServiceProcess::standardOutput() const { return readFile(outputFile); }

std::string ServiceProcess::standardError() const { return readFile(errorFile); }

// Concatenates every .log file in the logs subfolder in directory iteration order. A missing
// folder gives an empty string, and other files are ignored.
std::string readPlainLogs(const fs::path& logFolder) {
  std::string text;
  boost::system::error_code error;
  if (!fs::is_directory(logFolder / "logs", error)) return text;
  for (const auto& entry : fs::directory_iterator(logFolder / "logs")) {
    if (entry.path().extension() == ".log") text += readFile(entry.path());
  }
  return text;
}

// Each attempt rereads all the logs, with 50 ms between attempts.
bool waitForLogLine(const fs::path& logFolder, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readPlainLogs(logFolder).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

unsigned short freeLocalPort() {
  // Below the range the kernel hands out for outgoing connections and port 0: the service binds
  // the port only once its start is done, and a port from that range could be taken by then.
  constexpr int lowest = 20000;
  int firstEphemeral = 32768;
  // If the file cannot be read, 32768 is kept. With 32768 the pick ranges over 20000 to 32767; a
  // range starting at 21000 or lower throws.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> firstEphemeral;
  if (firstEphemeral <= lowest + 1000) throw std::runtime_error("no port range below the kernel's own");
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(lowest, firstEphemeral - 1);
  for (int attempt = 0; attempt < 50; ++attempt) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(pick(random)));
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) break;
    // The socket is closed right after a successful bind, so the port is only known to be free at
    // that moment.
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    if (bound) return ntohs(address.sin_port);
  }
  throw std::runtime_error("no free port");
}

}  // namespace Ondara::TestSupport
