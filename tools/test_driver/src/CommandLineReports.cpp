#include "test_driver/CommandLineReports.h"

#include <cstdlib>
#include <iostream>

#include "test_driver/CommandLineMatcher.h"

namespace Ondara::TestDriver {

void reportCommandLineError(const CommandLineMatcher& matcher) {
  std::cerr << "Error: " << matcher.heldError().message << std::endl;
  std::exit(1);
}

void reportProgrammerError(const std::string& message) {
  std::cerr << "Error (programmer side): " << message << std::endl;
  std::exit(1);
}

}  // namespace Ondara::TestDriver
