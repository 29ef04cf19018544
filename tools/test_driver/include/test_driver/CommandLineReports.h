#pragma once

#include <string>

namespace Ondara::TestDriver {

class CommandLineMatcher;

/// Writes "Error: " and the error the matcher holds to the standard error stream and ends the
/// program with status 1.
[[noreturn]] void reportCommandLineError(const CommandLineMatcher& matcher);

/// Writes "Error (programmer side): " and the message to the standard error stream and ends the
/// program with status 1: the program's own argument declarations are wrong.
[[noreturn]] void reportProgrammerError(const std::string& message);

}  // namespace Ondara::TestDriver
