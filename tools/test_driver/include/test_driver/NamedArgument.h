#pragma once

#include <optional>
#include <string>

namespace Ondara::TestDriver {

/// One name as it stands on the command line, without its hyphens, with the value given to it.
/// An empty value is a present value.
struct NamedArgument {
  std::string name;
  std::optional<std::string> value;
};

/// How a name is written back in messages: -x for one character, --name for more, nothing for
/// the empty name.
std::string dashedForm(const std::string& name);

}  // namespace Ondara::TestDriver
