#pragma once

#include <utility>

#include "test_driver/CommandLineReports.h"

namespace Ondara::TestDriver {

/// The command-line parser's own optional: a value and whether it is present. Reading an absent
/// value is an error in the program, not in the command line, and ends the program at once with
/// status 1 (it happens after the parse, where no entry form would catch a parser ending).
template <typename T>
class OptionalValue {
 public:
  OptionalValue() = default;
  OptionalValue(T value) : storedValue(std::move(value)), present(true) {}  // NOLINT: implicit like std::optional

  bool hasValue() const { return present; }

  const T& value() const {
    if (!present) endProgram(programmerErrorEnd("accessing unassigned optional"));
    return storedValue;
  }

  bool operator==(const OptionalValue& other) const {
    return present == other.present && (!present || storedValue == other.storedValue);
  }
  bool operator!=(const OptionalValue& other) const { return !(*this == other); }

 private:
  T storedValue{};
  bool present = false;
};

}  // namespace Ondara::TestDriver
