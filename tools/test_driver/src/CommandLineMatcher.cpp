/*
 * Breaks argv into named arguments and positional tokens, then answers one query per declared
 * argument. The constructor runs a pipeline over the command line: splitArguments separates name
 * pieces and space-assigned value pieces from positional tokens, splitAssignments breaks
 * "name=value" pieces in two, and collectNamedArguments expands short groups and attaches each
 * value to the name before it. Errors are not thrown when found. deferredCheck keeps a single one,
 * the error of the smallest identifier. finishWhenNothingExpected runs once remainingValue reaches
 * zero: it prints usage for a help request, flags unqueried arguments, and then throws the held
 * error.
 */
#include "test_driver/CommandLineMatcher.h"

#include "test_driver/CommandLineArgument.h"
#include "test_driver/CommandLineReports.h"
#include "test_driver/CommandLineUsage.h"

namespace Ondara::TestDriver {

namespace {

// A token made only of hyphens counts them all, so "--" gives 2 and "-" gives 1.
std::size_t leadingHyphens(const std::string& token) {
  const auto first = token.find_first_not_of('-');
  return first == std::string::npos ? token.size() : first;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -x and --name (without "=") may take the next token as their value; a group such as -abc never.
bool isOpenName(const std::string& token, std::size_t hyphens) {
  // "-v" and "--out" are open; "-abc" and "--out=x" are not.
  return token.find('=') == std::string::npos && (hyphens == 2 || token.size() == 2);
}

// Errors of the command line as a whole carry the empty identifier, which comes before all others.
ArgumentIdentifier wholeCommandLine() { return {}; }

}  // namespace

// argv[0] becomes the program name and a null element becomes an empty token. declaredCount is how
// many as* calls must happen before the matcher finishes.
CommandLineMatcher::CommandLineMatcher(int argc, const char* const* argv, std::int32_t declaredCount,
                                       bool spaceAssignment)
    : remainingValue(declaredCount), spaceAssignment(spaceAssignment) {
  std::vector<std::string> tokens;
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    const std::string element = argv[i] != nullptr ? argv[i] : "";
    if (i == 0) {
      programNameValue = element;
    } else {
      tokens.push_back(element);
    }
  }
  // Each stage looks at the whole command line before the next, so the first error recorded is
  // the one of the earliest stage.
  collectNamedArguments(splitAssignments(splitArguments(tokens)));
  checkDuplicates();
  // With space assignment, any non-name token that does not follow an open name ends up here and
  // is refused as a whole.
  if (spaceAssignment && !positionalTokensValue.empty()) {
    deferredCheck(wholeCommandLine(), false, "positional arguments given, but not accepted");
  }
  // The help query goes into queriedIdentifiers, so -h and --help never count as invalid. Any
  // declaration that reuses "h" or "help" is rejected as a double query. This query does not call
  // argumentQueried, so it is not part of declaredCount.
  helpRequestedValue = query(ArgumentIdentifier("h", "help")).state != ArgumentMatch::NotGiven;
}

std::vector<CommandLineMatcher::Piece> CommandLineMatcher::splitArguments(const std::vector<std::string>& tokens) {
  std::vector<Piece> pieces;
  bool nameIsOpen = false;
  for (const std::string& token : tokens) {
    const std::size_t hyphens = leadingHyphens(token);
    if (hyphens >= 3) deferredCheck(wholeCommandLine(), false, "too many hyphens: " + token);
    // "-5" starts with a digit and stays a value, so negative numbers can be passed. A lone "-" is
    // too short to be a name. A token with three or more hyphens is held as an error and then
    // handled as a non-name token.
    const bool isName = hyphens == 2 || (hyphens == 1 && token.size() >= 2 && !isDigit(token[1]));
    if (isName) {
      pieces.push_back({true, token});
      nameIsOpen = isOpenName(token, hyphens);
      continue;
    }
    // "--gain 50 60" makes 50 the value of gain, while 60 becomes positional because the name
    // closes after one value.
    if (spaceAssignment && nameIsOpen) {
      pieces.push_back({false, token});
    } else {
      positionalTokensValue.push_back(token);
    }
    nameIsOpen = false;
  }
  return pieces;
}

std::vector<CommandLineMatcher::Piece> CommandLineMatcher::splitAssignments(const std::vector<Piece>& pieces) {
  std::vector<Piece> split;
  for (const Piece& piece : pieces) {
    const auto equals = piece.text.find('=');
    if (!piece.isName || equals == std::string::npos) {
      split.push_back(piece);
      continue;
    }
    // -x=5 and --name=5 carry a value; a group such as -abc=1 cannot say whose value it is.
    if (leadingHyphens(piece.text) == 2 || equals == 2) {
      split.push_back({true, piece.text.substr(0, equals)});
      split.push_back({false, piece.text.substr(equals + 1)});
    } else {
      deferredCheck(wholeCommandLine(), false,
                    "expanding single-hyphen arguments can't have value (" + piece.text + ")");
    }
  }
  return split;
}

// Builds namedArgumentsValue in command-line order. Long names lose their hyphens, and each letter
// of a short group becomes its own entry.
void CommandLineMatcher::collectNamedArguments(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    if (!piece.isName) {
      // A value piece attaches to the most recent name. After "-v 5", the entry "v" holds "5".
      if (!namedArgumentsValue.empty()) namedArgumentsValue.back().value = piece.text;
      continue;
    }
    if (leadingHyphens(piece.text) == 2) {
      const std::string name = piece.text.substr(2);
      // "--x" is still recorded as "x" after the error is held, so the later invalid-argument
      // checks see it as well.
      if (name.size() < 2) {
        deferredCheck(wholeCommandLine(), false,
                      "single character parameter " + piece.text + " must have exactly one hyphen");
      }
      namedArgumentsValue.push_back({name, std::nullopt});
    } else {
      // "-abc" becomes three entries a, b and c, none of them with a value.
      for (const char c : piece.text.substr(1)) namedArgumentsValue.push_back({std::string(1, c), std::nullopt});
    }
  }
}

void CommandLineMatcher::checkDuplicates() {
  for (std::size_t i = 1; i < namedArgumentsValue.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (namedArgumentsValue[i].name == namedArgumentsValue[j].name) {
        deferredCheck(wholeCommandLine(), false,
                      "multiple occurrences of argument " + dashedForm(namedArgumentsValue[i].name));
        // Stops after the first earlier match, so each repeat is reported once. Since all these
        // errors share the empty identifier and deferredCheck keeps the first of equals, the
        // earliest duplicate's message is the one that survives.
        break;
      }
    }
  }
}

// Every query is remembered, including the constructor's help query; the list is used for the
// double-query check and for the final invalid-argument checks.
ArgumentMatch CommandLineMatcher::query(const ArgumentIdentifier& identifier) {
  if (spaceAssignment && identifier.position()) {
    reportProgrammerError(
        "positional argument used with space assignement enabled: (disable space assignement by calling "
        "FIRE_NO_SPACE_ASSIGNMENT(...) instead of FIRE(...))");
  }
  for (const ArgumentIdentifier& queried : queriedIdentifiers) {
    if (identifiersOverlap(identifier, queried))
      reportProgrammerError("double query for argument " + identifier.mainForm());
  }
  queriedIdentifiers.push_back(identifier);

  // A name match is used before any position, and the first matching entry wins; any later
  // duplicate has already been flagged.
  for (const NamedArgument& named : namedArgumentsValue) {
    if (!identifier.isNamed(named.name)) continue;
    if (named.value) return {*named.value, ArgumentMatch::WithValue};
    return {{}, ArgumentMatch::WithoutValue};
  }
  const auto& position = identifier.position();
  // A negative position, or one past the last positional token, is treated as not given.
  if (position && *position >= 0 && static_cast<std::size_t>(*position) < positionalTokensValue.size()) {
    return {positionalTokensValue[static_cast<std::size_t>(*position)], ArgumentMatch::WithValue};
  }
  return {{}, ArgumentMatch::NotGiven};
}

void CommandLineMatcher::deferredCheck(const ArgumentIdentifier& identifier, bool condition,
                                       const std::string& message) {
  if (condition) return;
  // A new error replaces the held one only when its identifier sorts strictly first. For example,
  // an error for "chamber" replaces one for "gain", and whole-command-line errors (empty key)
  // replace every named one. Among equal identifiers the first error stays.
  if (heldErrorValue.held && !identifierLess(identifier, heldErrorValue.identifier)) return;
  heldErrorValue = {identifier, message, true};
}

// Stores what the usage text needs. The default is turned into text here, and an entry is
// bracketed when it is optional or has a non-empty default.
void CommandLineMatcher::registerDeclaration(const CommandLineArgument& argument, const std::string& typeName,
                                             bool optional) {
  std::string defaultText;
  if (argument.integerDefault()) {
    defaultText = std::to_string(*argument.integerDefault());
  } else if (argument.textDefault()) {
    defaultText = *argument.textDefault();
  }
  const bool bracketed = !defaultText.empty() || optional;
  declarationsValue.push_back({argument.identifier(), argument.description(), typeName, defaultText, bracketed});
}

void CommandLineMatcher::argumentQueried() {
  --remainingValue;
  finishWhenNothingExpected();
}

// Nothing happens until the count reaches zero. printUsage throws with status 0, so a help request
// wins over any held error. The invalid-argument checks have to run after every query, because
// they list names and positions nobody asked for.
void CommandLineMatcher::finishWhenNothingExpected() {
  if (remainingValue > 0) return;
  if (helpRequestedValue) printUsage(*this);
  checkInvalidNamed();
  checkInvalidPositional();
  if (heldErrorValue.held) reportCommandLineError(*this);
}

bool CommandLineMatcher::isQueriedName(const std::string& name) const {
  for (const ArgumentIdentifier& queried : queriedIdentifiers) {
    if (queried.isNamed(name)) return true;
  }
  return false;
}

bool CommandLineMatcher::isQueriedPosition(std::int32_t index) const {
  for (const ArgumentIdentifier& queried : queriedIdentifiers) {
    if (queried.position() && *queried.position() == index) return true;
  }
  return false;
}

// Lists every given name that no query matched, for example " -q --foo", under a single
// whole-command-line error.
void CommandLineMatcher::checkInvalidNamed() {
  std::string list;
  std::size_t count = 0;
  for (const NamedArgument& named : namedArgumentsValue) {
    if (isQueriedName(named.name)) continue;
    list += " " + dashedForm(named.name);
    ++count;
  }
  if (count > 0)
    deferredCheck(wholeCommandLine(), false, std::string("invalid argument") + (count > 1 ? "s" : "") + list);
}

// Positional tokens are reported by index; with no positional declarations, a single extra token
// gives "invalid positional argument 0".
void CommandLineMatcher::checkInvalidPositional() {
  std::string list;
  std::size_t count = 0;
  for (std::size_t index = 0; index < positionalTokensValue.size(); ++index) {
    if (isQueriedPosition(static_cast<std::int32_t>(index))) continue;
    list += " " + std::to_string(index);
    ++count;
  }
  if (count > 0) {
    deferredCheck(wholeCommandLine(), false,
                  std::string("invalid positional argument") + (count > 1 ? "s" : "") + list);
  }
}

// Calls finish straight after construction, so with a declaredCount of 0 the help,
// invalid-argument and error handling happen here, before any query.
CommandLineMatcher initCommandLine(int argc, const char* const* argv, std::int32_t declaredCount,
                                   bool spaceAssignment) {
  CommandLineMatcher matcher(argc, argv, declaredCount, spaceAssignment);
  matcher.finishWhenNothingExpected();
  return matcher;
}

}  // namespace Ondara::TestDriver
