#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Ondara::TestSupport {

/// The KelvoController program run as a child process, with its own environment and working
/// folder; its standard output and error go to files in that folder. The destructor kills a
/// child that still runs and reaps it.
class ServiceProcess {
 public:
  struct Options {
    /// The program file to run.
    boost::filesystem::path program;
    /// The first argument as the program sees it; the program file's path when empty.
    std::string programName;
    std::vector<std::string> arguments;
    boost::filesystem::path workingFolder;
    /// Variables to set (a value) or to remove (no value); the rest comes from this process.
    std::map<std::string, std::optional<std::string>> environment;
  };

  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /// The exit status (-1 reads 255), or nothing when the child has not ended by the deadline or
  /// was ended by a signal (then `terminatingSignal` says which).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  std::optional<int> terminatingSignal() const { return endedBySignal; }
  void sendSignal(int signal) const;

  std::string standardOutput() const;
  std::string standardError() const;

 private:
  boost::filesystem::path outputFile;
  boost::filesystem::path errorFile;
  pid_t child = -1;
  bool reaped = false;
  std::optional<int> endedBySignal;
};

/// The text of every plain log file in the folder's "logs" sub-folder, empty when there is none.
std::string readPlainLogs(const boost::filesystem::path& logFolder);

/// Waits (bounded) until the plain logs hold the text.
bool waitForLogLine(const boost::filesystem::path& logFolder, const std::string& text,
                    std::chrono::milliseconds timeout);

/// A TCP port on 127.0.0.1 that was free a moment ago, outside the range the kernel picks from for
/// other sockets.
unsigned short freeLocalPort();

}  // namespace Ondara::TestSupport
