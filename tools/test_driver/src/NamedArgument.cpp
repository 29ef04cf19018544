/*
 * Prefixes one-character names with '-' and longer ones with '--'; an empty name gives empty text.
 */
#include "test_driver/NamedArgument.h"

namespace Ondara::TestDriver {

std::string dashedForm(const std::string& name) {
  if (name.empty()) return {};
  return (name.size() == 1 ? "-" : "--") + name;
}

}  // namespace Ondara::TestDriver
