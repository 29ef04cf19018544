/*
 * Describes one declared argument (identifier, description, and optionally an integer or text
 * default) and reads its value out of a CommandLineMatcher. Each as* method first registers the
 * declaration for the usage text, then queries the matcher exactly once. It records problems with
 * deferredCheck instead of stopping, and ends with argumentQueried. That last call counts down the
 * matcher's remaining declarations and, on the last one, may print usage or throw the held error.
 * So each argument may be read through only one as* call, and the number of such calls must equal
 * the count the matcher was created with.
 */
#include "test_driver/CommandLineArgument.h"

#include <limits>

#include "DecimalInteger.h"
#include "test_driver/CommandLineMatcher.h"
#include "test_driver/CommandLineReports.h"

namespace Ondara::TestDriver {

namespace {

const char* const integerType = "INTEGER";
const char* const stringType = "STRING";
// Flags have an empty type name, which makes the usage text always bracket them and leave out the
// "=<TYPE>" part.
const char* const flagType = "";

bool fitsIn32Bits(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

CommandLineArgument::CommandLineArgument(ArgumentIdentifier identifier, std::string description)
    : identifierValue(std::move(identifier)), descriptionValue(std::move(description)) {}

CommandLineArgument::CommandLineArgument(ArgumentIdentifier identifier, std::string description,
                                         std::int64_t integerDefault)
    : identifierValue(std::move(identifier)),
      descriptionValue(std::move(description)),
      integerDefaultValue(integerDefault) {}

CommandLineArgument::CommandLineArgument(ArgumentIdentifier identifier, std::string description,
                                         std::string textDefault)
    : identifierValue(std::move(identifier)),
      descriptionValue(std::move(description)),
      textDefaultValue(std::move(textDefault)) {}

// Shared by asInteger and asOptionalInteger. It yields the parsed value, or the default when the
// argument is absent, or nothing. Problems are held in the matcher rather than thrown.
OptionalValue<std::int32_t> CommandLineArgument::readOptionalInteger(CommandLineMatcher& matcher) const {
  const ArgumentMatch match = matcher.query(identifierValue);
  // Starts from the default, so an absent argument, or one given without a value, falls back to
  // it. In the second case an error is held as well.
  std::optional<std::int64_t> result = integerDefaultValue;
  if (match.state == ArgumentMatch::WithoutValue) {
    matcher.deferredCheck(identifierValue, false, "argument " + identifierValue.fullForm() + " must have value");
  } else if (match.state == ArgumentMatch::WithValue) {
    const DecimalInteger read = readDecimalInteger(match.value);
    matcher.deferredCheck(identifierValue, !read.outOfRange, "value " + match.value + " out of range");
    matcher.deferredCheck(identifierValue, read.complete, "value " + match.value + " is not an integer");
    // The parsed value is taken even when it failed the checks above; the held error decides the
    // outcome once the matcher finishes.
    result = read.value;
  }
  if (!result) return {};
  // The 32-bit range check also applies to defaults. For example, a value of 3000000000 is above
  // 2147483647 and is recorded as out of range.
  matcher.deferredCheck(identifierValue, fitsIn32Bits(*result), "value " + std::to_string(*result) + " out of range");
  return static_cast<std::int32_t>(*result);
}

OptionalValue<std::string> CommandLineArgument::readOptionalString(CommandLineMatcher& matcher) const {
  const ArgumentMatch match = matcher.query(identifierValue);
  if (match.state == ArgumentMatch::WithValue) return match.value;
  if (match.state == ArgumentMatch::WithoutValue) {
    matcher.deferredCheck(identifierValue, false, "argument " + identifierValue.fullForm() + " must have value");
  }
  // A text default is used both when the argument is absent and when it is given without a value;
  // the latter also leaves an error held.
  if (textDefaultValue) return *textDefaultValue;
  return {};
}

std::int32_t CommandLineArgument::asInteger(CommandLineMatcher& matcher) const {
  matcher.registerDeclaration(*this, integerType, false);
  const OptionalValue<std::int32_t> result = readOptionalInteger(matcher);
  matcher.deferredCheck(identifierValue, result.hasValue(),
                        "required argument " + identifierValue.mainForm() + " not provided");
  matcher.argumentQueried();
  // When the argument is missing, 0 is only a placeholder. The held "not provided" error is thrown
  // when the matcher finishes.
  return result.hasValue() ? result.value() : 0;
}

OptionalValue<std::int32_t> CommandLineArgument::asOptionalInteger(CommandLineMatcher& matcher) const {
  matcher.registerDeclaration(*this, integerType, true);
  // Runs after the declaration is registered and throws, so a defaulted optional argument never
  // gets as far as a query.
  if (hasDefault()) reportProgrammerError("optional argument has default value");
  const OptionalValue<std::int32_t> result = readOptionalInteger(matcher);
  matcher.argumentQueried();
  return result;
}

bool CommandLineArgument::asFlag(CommandLineMatcher& matcher) const {
  if (hasDefault()) reportProgrammerError(identifierValue.mainForm() + " flag parameter must not have default value");
  matcher.registerDeclaration(*this, flagType, true);
  const ArgumentMatch match = matcher.query(identifierValue);
  // A flag given as "--lock=1", or followed by a value under space assignment, holds an error.
  matcher.deferredCheck(identifierValue, match.state != ArgumentMatch::WithValue,
                        "flag " + identifierValue.fullForm() + " must not have value");
  matcher.argumentQueried();
  // True only when the name appears without a value. Absence, or presence with a value, returns
  // false.
  return match.state == ArgumentMatch::WithoutValue;
}

// Text counterpart of asInteger: the value, else the text default, else an empty string with a
// "not provided" error held.
std::string CommandLineArgument::asString(CommandLineMatcher& matcher) const {
  matcher.registerDeclaration(*this, stringType, false);
  const OptionalValue<std::string> result = readOptionalString(matcher);
  matcher.deferredCheck(identifierValue, result.hasValue(),
                        "required argument " + identifierValue.mainForm() + " not provided");
  matcher.argumentQueried();
  return result.hasValue() ? result.value() : std::string();
}

OptionalValue<std::string> CommandLineArgument::asOptionalString(CommandLineMatcher& matcher) const {
  matcher.registerDeclaration(*this, stringType, true);
  if (hasDefault()) reportProgrammerError("optional argument has default value");
  const OptionalValue<std::string> result = readOptionalString(matcher);
  matcher.argumentQueried();
  return result;
}

}  // namespace Ondara::TestDriver
