#pragma once

#include <string>

namespace Ondara::TestDriver {

/// What the command line holds for one argument.
struct ArgumentMatch {
  enum State { WithValue = 0, WithoutValue = 1, NotGiven = 2 };

  std::string value;
  State state = NotGiven;
};

}  // namespace Ondara::TestDriver
