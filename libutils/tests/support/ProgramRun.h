#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Ondara::TestSupport {

/// How a program run ended and what it wrote.
struct ProgramOutcome {
  /// The exit status, or -1 when the program did not exit by itself (killed at the deadline, or
  /// ended by a signal).
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
};

/// Runs the program at path as a child process in workingFolder, named argv0 in its own argument
/// vector, with this process's environment. A run that outlasts the deadline is killed.
ProgramOutcome runProgram(const boost::filesystem::path& path, const std::string& argv0,
                          const std::vector<std::string>& arguments, const boost::filesystem::path& workingFolder,
                          std::chrono::seconds deadline);

}  // namespace Ondara::TestSupport
