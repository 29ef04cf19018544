#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentVector.h"
#include "test_driver/CommandLineEnd.h"
#include "test_driver/ControllerTestOptions.h"

namespace Ondara::TestSupport {

/// How a parse ends the program: the exit status and the exact text for the standard error stream.
struct Ending {
  int status = 0;
  std::string text;

  bool operator==(const Ending& other) const { return status == other.status && text == other.text; }
};

inline void PrintTo(const Ending& ending, std::ostream* stream) {
  *stream << "exit " << ending.status << " with \"" << ending.text << "\"";
}

/// The ending of a parse, or nothing when the program would go on.
inline std::optional<Ending> endingOf(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const TestDriver::CommandLineEnd& end) {
    return Ending{end.status(), end.text()};
  }
  return std::nullopt;
}

/// The ending of the test driver's command line.
inline std::optional<Ending> endingOf(const std::vector<std::string>& tokens) {
  const ArgumentVector arguments(tokens);
  return endingOf([&] { (void)TestDriver::parseControllerTestOptions(arguments.argc(), arguments.argv()); });
}

/// The test driver's command line ends the program with status 1 and exactly "Error: " and the
/// message on the standard error stream.
inline void expectCommandLineError(const std::vector<std::string>& tokens, const std::string& message) {
  EXPECT_EQ(endingOf(tokens), (Ending{1, "Error: " + message + "\n"})) << ArgumentVector(tokens).line();
}

/// The values the twelve conversions compute for a command line, without the final processing
/// that would end the program (one more conversion is expected than run).
inline TestDriver::ControllerTestOptions convertWithoutFinalProcessing(const std::vector<std::string>& tokens) {
  const ArgumentVector arguments(tokens);
  TestDriver::CommandLineMatcher matcher = TestDriver::initCommandLine(
      arguments.argc(), arguments.argv(), TestDriver::controllerTestArgumentCount + 1, true);
  return TestDriver::convertControllerTestArguments(matcher);
}

}  // namespace Ondara::TestSupport
