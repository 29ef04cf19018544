/*
 * Inspects zip archives by running the zipinfo and unzip tools through popen and collecting their
 * merged output and exit status. zipEntries and zipEntryContent also record a gtest failure when
 * the tool exits non-zero.
 */
#include "ZipInspection.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <sstream>

namespace Ondara::Dorvish::Testing {

namespace {

// Wraps text in single quotes for the shell and turns each inner quote into '\'' (close, escaped
// quote, reopen), so a path like it's.zip reaches the command as one word.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  // Standard error is merged into the pipe, so error text appears in output.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // If popen fails, exitCode stays -1 and output stays empty.
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    result.output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  // A command ended by a signal reports -1 instead of an exit code.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> zipEntries(const boost::filesystem::path& archive) {
  const CommandResult listing = runCommand("zipinfo -1 " + quoted(archive.string()));
  // zipinfo reads an archive without entries and says so, with exit code 1.
  if (listing.exitCode == 1 && listing.output == "Empty zipfile.\n") return {};
  EXPECT_EQ(listing.exitCode, 0) << listing.output;
  std::vector<std::string> names;
  std::istringstream lines(listing.output);
  // zipinfo -1 prints one entry name per line.
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

std::string zipEntryContent(const boost::filesystem::path& archive, const std::string& entry) {
  // Since standard error is merged, any message unzip prints ends up in the returned content too.
  const CommandResult extracted = runCommand("unzip -p " + quoted(archive.string()) + " " + quoted(entry));
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
  return extracted.output;
}

CommandResult testArchive(const boost::filesystem::path& archive) {
  return runCommand("unzip -t " + quoted(archive.string()));
}

std::string describeArchive(const boost::filesystem::path& archive) {
  return runCommand("zipinfo -v " + quoted(archive.string())).output;
}

}  // namespace Ondara::Dorvish::Testing
