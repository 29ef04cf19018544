#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_driver/ArgumentDeclaration.h"
#include "test_driver/ArgumentIdentifier.h"
#include "test_driver/ArgumentMatch.h"
#include "test_driver/NamedArgument.h"

namespace Ondara::TestDriver {

class CommandLineArgument;

/// The error of the user's command line that will be shown, if any.
struct HeldError {
  ArgumentIdentifier identifier;
  std::string message;
  bool held = false;
};

/// The command line as read once at start-up, the arguments looked up so far, the declarations
/// for the usage text, and the one error that will be reported.
///
/// User errors are never reported where they are found: the matcher keeps the one that comes
/// first in identifier order (errors of the command line as a whole first), and when the last
/// expected conversion has run it ends the program with the usage text and status 0 (help
/// requested), or with the held error and status 1, or returns so that the program goes on.
///
/// The program owns one matcher on its main thread for the whole run; it takes no lock.
class CommandLineMatcher {
 public:
  /// Empty: no tokens, nothing expected, space assignment off, no error held.
  CommandLineMatcher() = default;
  /// Reads the command line (the first element is the program name) and looks up the help
  /// option. With space assignment a value token right after an open name is that name's value.
  CommandLineMatcher(int argc, const char* const* argv, std::int32_t declaredCount, bool spaceAssignment);

  CommandLineMatcher(CommandLineMatcher&&) = default;
  CommandLineMatcher& operator=(CommandLineMatcher&&) = default;
  CommandLineMatcher(const CommandLineMatcher&) = delete;
  CommandLineMatcher& operator=(const CommandLineMatcher&) = delete;

  /// Looks an argument up and records it as queried. Looking up a positional argument under space
  /// assignment, or one that shares a name or position with an earlier one, ends the program.
  ArgumentMatch query(const ArgumentIdentifier& identifier);

  /// Records the message as the error to show when the condition fails, unless an error of an
  /// identifier that does not come after this one is held already.
  void deferredCheck(const ArgumentIdentifier& identifier, bool condition, const std::string& message);

  /// Counts one conversion; after the last expected one runs the final processing.
  void argumentQueried();

  /// Appends the argument's entry for the usage text.
  void registerDeclaration(const CommandLineArgument& argument, const std::string& typeName, bool optional);

  /// Runs the final processing when no conversion is expected any more.
  void finishWhenNothingExpected();

  const std::string& programName() const { return programNameValue; }
  const std::vector<std::string>& positionalTokens() const { return positionalTokensValue; }
  const std::vector<NamedArgument>& namedArguments() const { return namedArgumentsValue; }
  const std::vector<ArgumentDeclaration>& declarations() const { return declarationsValue; }
  const HeldError& heldError() const { return heldErrorValue; }
  std::int32_t remaining() const { return remainingValue; }
  bool helpRequested() const { return helpRequestedValue; }

 private:
  /// A name token with its hyphens, or a value given to the name before it.
  struct Piece {
    bool isName = false;
    std::string text;
  };

  std::vector<Piece> splitArguments(const std::vector<std::string>& tokens);
  std::vector<Piece> splitAssignments(const std::vector<Piece>& pieces);
  void collectNamedArguments(const std::vector<Piece>& pieces);
  void checkDuplicates();
  void checkInvalidNamed();
  void checkInvalidPositional();
  bool isQueriedName(const std::string& name) const;
  bool isQueriedPosition(std::int32_t index) const;

  std::string programNameValue;
  std::vector<std::string> positionalTokensValue;
  std::vector<NamedArgument> namedArgumentsValue;
  std::vector<ArgumentIdentifier> queriedIdentifiers;
  HeldError heldErrorValue;
  std::int32_t remainingValue = 0;
  bool spaceAssignment = false;
  bool helpRequestedValue = false;
  std::vector<ArgumentDeclaration> declarationsValue;
};

/// Starts the parser: a new matcher over the command line that expects the declared number of
/// conversions (the number of parameters of the function that receives the values). With no
/// conversion expected the final processing runs at once.
CommandLineMatcher initCommandLine(int argc, const char* const* argv, std::int32_t declaredCount, bool spaceAssignment);

}  // namespace Ondara::TestDriver
