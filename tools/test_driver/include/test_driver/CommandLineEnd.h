#pragma once

#include <string>
#include <utility>

namespace Ondara::TestDriver {

/// The parser's decision to end the program instead of letting it go on: the whole text for the
/// standard error stream and the exit status.
///
/// The parser throws it where the decision falls (usage text, command-line error, error in the
/// program's declarations), so nothing of the parser runs after it; the program's entry form
/// (`parseOrExit`) catches it, writes the text and exits. It deliberately does not derive from
/// std::exception, so that no general handler in between takes it for a failure of its own.
class CommandLineEnd {
 public:
  CommandLineEnd(int status, std::string text) : statusValue(status), textValue(std::move(text)) {}

  int status() const { return statusValue; }
  const std::string& text() const { return textValue; }

 private:
  int statusValue;
  std::string textValue;
};

/// Writes the text to the standard error stream and ends the process with the status.
[[noreturn]] void endProgram(const CommandLineEnd& end);

/// Runs a parse (the start of the parser and the conversions) and returns its values; when the
/// parser decides to end the program, writes its text to the standard error stream and exits.
template <typename Parse>
auto parseOrExit(Parse&& parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const CommandLineEnd& end) {
    endProgram(end);
  }
}

}  // namespace Ondara::TestDriver
