#pragma once

#include <string>

#include "test_driver/CommandLineEnd.h"

namespace Ondara::TestDriver {

class CommandLineMatcher;

// Each report ends the parse at once by throwing the `CommandLineEnd` that the entry form turns
// into the text on the standard error stream and the exit status.

/// "Error: " and the error the matcher holds; status 1.
[[noreturn]] void reportCommandLineError(const CommandLineMatcher& matcher);

/// "Error (programmer side): " and the message; status 1. The program's own argument
/// declarations are wrong.
[[noreturn]] void reportProgrammerError(const std::string& message);

/// The ending a programmer-side error gives, for callers outside the parse that end the program
/// themselves.
CommandLineEnd programmerErrorEnd(const std::string& message);

}  // namespace Ondara::TestDriver
