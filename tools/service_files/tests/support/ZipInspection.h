#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Ondara::Dorvish::Testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

/// Runs a shell command and collects its standard output and error.
CommandResult runCommand(const std::string& command);

/// The entry names of an archive as Debian's zipinfo lists them, in archive order; the test
/// fails when zipinfo cannot read the archive.
std::vector<std::string> zipEntries(const boost::filesystem::path& archive);

/// The content of one entry as unzip extracts it.
std::string zipEntryContent(const boost::filesystem::path& archive, const std::string& entry);

/// "unzip -t": the exit code is 0 when every entry tests clean.
CommandResult testArchive(const boost::filesystem::path& archive);

/// zipinfo's full description of every entry.
std::string describeArchive(const boost::filesystem::path& archive);

}  // namespace Ondara::Dorvish::Testing
