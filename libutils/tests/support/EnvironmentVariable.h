#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace Ondara::TestSupport {

/// Sets or clears an environment variable for one test and restores it afterwards. Only for tests
/// that run no other thread meanwhile: setenv must not race with another thread's getenv.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, std::optional<std::string> value) : name(name) {
    if (const char* previous = std::getenv(name)) saved = previous;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentVariable() {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name;
  std::optional<std::string> saved;
};

}  // namespace Ondara::TestSupport
