#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "test_driver/ArgumentIdentifier.h"
#include "test_driver/OptionalValue.h"

namespace Ondara::TestDriver {

class CommandLineMatcher;

/// One argument as the program declares it, with at most one default, and its conversions.
///
/// Each conversion registers the argument for the usage text, looks it up, records what is wrong
/// with the user's command line (reported only when the last expected conversion has run), counts
/// itself, and returns a value even when an error is held, so that every conversion runs. A
/// conversion is used once per argument.
class CommandLineArgument {
 public:
  CommandLineArgument(ArgumentIdentifier identifier, std::string description);
  CommandLineArgument(ArgumentIdentifier identifier, std::string description, std::int64_t integerDefault);
  CommandLineArgument(ArgumentIdentifier identifier, std::string description, std::string textDefault);

  const ArgumentIdentifier& identifier() const { return identifierValue; }
  const std::string& description() const { return descriptionValue; }
  const std::optional<std::int64_t>& integerDefault() const { return integerDefaultValue; }
  const std::optional<std::string>& textDefault() const { return textDefaultValue; }
  bool hasDefault() const { return integerDefaultValue || textDefaultValue; }

  /// A required integer; 0 when absent (which is an error).
  std::int32_t asInteger(CommandLineMatcher& matcher) const;
  OptionalValue<std::int32_t> asOptionalInteger(CommandLineMatcher& matcher) const;
  /// True only when the name stands on the command line without a value.
  bool asFlag(CommandLineMatcher& matcher) const;
  /// A required text; empty when absent (which is an error).
  std::string asString(CommandLineMatcher& matcher) const;
  OptionalValue<std::string> asOptionalString(CommandLineMatcher& matcher) const;

 private:
  OptionalValue<std::int32_t> readOptionalInteger(CommandLineMatcher& matcher) const;
  OptionalValue<std::string> readOptionalString(CommandLineMatcher& matcher) const;

  ArgumentIdentifier identifierValue;
  std::string descriptionValue;
  std::optional<std::int64_t> integerDefaultValue;
  std::optional<std::string> textDefaultValue;
};

}  // namespace Ondara::TestDriver
