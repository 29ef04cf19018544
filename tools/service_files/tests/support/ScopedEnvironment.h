#pragma once

#include <optional>
#include <string>

namespace Ondara::Dorvish::Testing {

/// Sets (or, given nothing, removes) an environment variable for the life of the object and
/// restores the former state afterwards. Only for tests that run no other thread meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name;
  std::optional<std::string> former;
};

}  // namespace Ondara::Dorvish::Testing
