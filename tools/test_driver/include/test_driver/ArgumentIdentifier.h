#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Ondara::TestDriver {

/// The names of one command-line argument: a one-character short name, a long name of two or
/// more characters, and a position among the positional tokens, each optional. Names are given
/// without hyphens; a wrong name is an error in the program and ends it at once.
///
/// The empty identifier has no names and no position; it marks errors of the command line as a
/// whole.
class ArgumentIdentifier {
 public:
  ArgumentIdentifier() = default;
  /// One character makes the short name, more the long name.
  explicit ArgumentIdentifier(const std::string& name);
  /// A short and a long name, in either order.
  ArgumentIdentifier(const std::string& first, const std::string& second);

  /// A copy that also claims the positional token at the index.
  ArgumentIdentifier withPosition(std::int32_t index) const;

  const std::optional<std::string>& shortName() const { return shortNameValue; }
  const std::optional<std::string>& longName() const { return longNameValue; }
  const std::optional<std::int32_t>& position() const { return positionValue; }

  /// True when the name is the short or the long name (exactly, case-sensitive).
  bool isNamed(const std::string& name) const;

  /// All names: -h, --help or -h|--help.
  std::string fullForm() const;
  /// The preferred name: --help when there is a long name, else -h.
  std::string mainForm() const;

 private:
  std::optional<std::string> shortNameValue;
  std::optional<std::string> longNameValue;
  std::optional<std::int32_t> positionValue;
};

/// The order of errors and usage entries: the lower-cased long name (else short name) byte by
/// byte, a prefix first; then the position, an absent one counting as 1000000. The empty
/// identifier comes before every named one.
bool identifierLess(const ArgumentIdentifier& a, const ArgumentIdentifier& b);

/// Equal long names, equal short names or equal positions.
bool identifiersOverlap(const ArgumentIdentifier& a, const ArgumentIdentifier& b);

}  // namespace Ondara::TestDriver
