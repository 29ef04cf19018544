/*
 * Records and compares the names a command-line argument is known by: a one-character short name,
 * a longer long name, or both, plus an optional position. The constructors check each name and
 * throw through reportProgrammerError on a bad declaration, so an invalid identifier is never
 * built. identifierLess gives the case-insensitive order used to sort usage entries and to choose
 * which held error is reported. identifiersOverlap is what lets the matcher reject a second query
 * for an argument it has already answered.
 */
#include "test_driver/ArgumentIdentifier.h"

#include "test_driver/CommandLineReports.h"

namespace Ondara::TestDriver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks run in order, and reportProgrammerError throws, so only the first broken rule is
// reported; for example "-x" fails on the hyphen and never reaches the emptiness check.
void validateArgumentName(const std::string& name) {
  if (!name.empty() && name.front() == '-') {
    reportProgrammerError("argument " + name + " has hyphens prefixed in declaration");
  }
  if (name.empty()) reportProgrammerError("name must contain at least one character");
  if (name.size() == 1 && isDigit(name.front())) {
    reportProgrammerError("single character name must not be a digit (" + name + ")");
  }
}

// Only ASCII letters: the order must not depend on the process locale.
std::string lowerCased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Prefers the long name, so "-h|--help" sorts under "help". An identifier with no names, such as
// the whole-command-line one, gets the empty key, which sorts before every named argument.
std::string sortKey(const ArgumentIdentifier& identifier) {
  if (identifier.longName()) return lowerCased(*identifier.longName());
  if (identifier.shortName()) return lowerCased(*identifier.shortName());
  return {};
}

// Two empty optionals do not count as equal, so two identifiers that both lack a long name are not
// treated as overlapping on it.
template <typename T>
bool bothEqual(const std::optional<T>& a, const std::optional<T>& b) {
  return a && b && *a == *b;
}

}  // namespace

// A one-character name becomes the short name and anything longer becomes the long name; the
// position is left unset until withPosition.
ArgumentIdentifier::ArgumentIdentifier(const std::string& name) {
  validateArgumentName(name);
  if (name.size() == 1) {
    shortNameValue = name;
  } else {
    longNameValue = name;
  }
}

ArgumentIdentifier::ArgumentIdentifier(const std::string& first, const std::string& second) {
  validateArgumentName(first);
  validateArgumentName(second);
  // When both names have the same length, the first is taken as the shorter one. ("h", "help")
  // gives short "h" and long "help", while ("ab", "cd") fails the shorthand check.
  const bool firstIsShorter = first.size() <= second.size();
  const std::string& shorter = firstIsShorter ? first : second;
  const std::string& longer = firstIsShorter ? second : first;
  if (shorter.size() != 1) reportProgrammerError("one of the two names given must be a shorthand (single character)");
  if (longer.size() < 2) reportProgrammerError("one of the two names given must be longer than one character");
  shortNameValue = shorter;
  longNameValue = longer;
}

// Returns a copy with the same names and the new position; the original is left unchanged.
ArgumentIdentifier ArgumentIdentifier::withPosition(std::int32_t index) const {
  ArgumentIdentifier copy = *this;
  copy.positionValue = index;
  return copy;
}

bool ArgumentIdentifier::isNamed(const std::string& name) const {
  return (shortNameValue && *shortNameValue == name) || (longNameValue && *longNameValue == name);
}

std::string ArgumentIdentifier::fullForm() const {
  if (shortNameValue && longNameValue) return "-" + *shortNameValue + "|--" + *longNameValue;
  return mainForm();
}

std::string ArgumentIdentifier::mainForm() const {
  if (longNameValue) return "--" + *longNameValue;
  if (shortNameValue) return "-" + *shortNameValue;
  return {};
}

bool identifierLess(const ArgumentIdentifier& a, const ArgumentIdentifier& b) {
  const std::string keyA = sortKey(a);
  const std::string keyB = sortKey(b);
  if (keyA != keyB) return keyA < keyB;
  // Used only when the name keys are equal. An identifier without a position then sorts after
  // every identifier whose position is below the marker. Two identifiers that both lack a position
  // compare as equivalent.
  constexpr std::int32_t absentPosition = 1000000;
  return a.position().value_or(absentPosition) < b.position().value_or(absentPosition);
}

// A position overlaps only when both identifiers have one and the two are equal, so identifiers
// without positions never clash on that field.
bool identifiersOverlap(const ArgumentIdentifier& a, const ArgumentIdentifier& b) {
  return bothEqual(a.longName(), b.longName()) || bothEqual(a.shortName(), b.shortName()) ||
         bothEqual(a.position(), b.position());
}

}  // namespace Ondara::TestDriver
