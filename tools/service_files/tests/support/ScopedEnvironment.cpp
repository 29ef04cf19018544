/*
 * Sets or removes one variable with POSIX setenv and unsetenv, keeping its former value in the
 * constructor and putting it back in the destructor.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace Ondara::Dorvish::Testing {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name(std::move(name)) {
  // A variable that was unset leaves former empty, so the destructor removes it again.
  if (const char* current = std::getenv(this->name.c_str())) former = current;
  apply(this->name, value);
}

ScopedEnvironment::~ScopedEnvironment() { apply(name, former); }

}  // namespace Ondara::Dorvish::Testing
