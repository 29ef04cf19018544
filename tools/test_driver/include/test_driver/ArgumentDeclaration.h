#pragma once

#include <string>

#include "test_driver/ArgumentIdentifier.h"

namespace Ondara::TestDriver {

/// One argument as the usage text shows it.
struct ArgumentDeclaration {
  ArgumentIdentifier identifier;
  std::string description;
  /// "INTEGER", "STRING", or empty for a flag.
  std::string typeName;
  /// Empty when the argument has no default.
  std::string defaultText;
  /// Shown in brackets: it has a default or may be left out.
  bool bracketed = false;
};

}  // namespace Ondara::TestDriver
