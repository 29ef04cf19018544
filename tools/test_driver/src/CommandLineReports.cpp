/*
 * Turns command-line outcomes into CommandLineEnd values with an exit status and text. Errors are
 * thrown as exceptions, and endProgram writes the text to standard error and exits with that
 * status.
 */
#include "test_driver/CommandLineReports.h"

#include <cstdlib>
#include <iostream>

#include "test_driver/CommandLineMatcher.h"

namespace Ondara::TestDriver {

void endProgram(const CommandLineEnd& end) {
  std::cerr << end.text() << std::flush;
  std::exit(end.status());
}

void reportCommandLineError(const CommandLineMatcher& matcher) {
  throw CommandLineEnd(1, "Error: " + matcher.heldError().message + "\n");
}

CommandLineEnd programmerErrorEnd(const std::string& message) {
  return CommandLineEnd(1, "Error (programmer side): " + message + "\n");
}

// Always throws, so code after a call such as the constructor checks in ArgumentIdentifier never
// runs on failure.
void reportProgrammerError(const std::string& message) { throw programmerErrorEnd(message); }

}  // namespace Ondara::TestDriver
