#pragma once

#include <cstddef>
#include <string>

#include "test_driver/ArgumentDeclaration.h"

namespace Ondara::TestDriver {

class CommandLineMatcher;

/// How one declaration is shown: [--lock], [--gain=<INTEGER>], --name=<STRING>. With all names
/// the identifier's full form (-h|--help), else its main form (--help).
std::string formatArgumentForm(const ArgumentDeclaration& declaration, bool allNames);

/// Appends one declaration to the usage line and, padded to the width, to the options text.
void formatOptionLine(const ArgumentDeclaration& declaration, std::size_t width, std::string& usageLine,
                      std::string& optionsText);

/// The usage text of the matcher's declarations: required entries before bracketed ones, each
/// kind in identifier order; lines are never wrapped.
std::string usageText(const CommandLineMatcher& matcher);

/// Ends the parse with the usage text and status 0 (see `CommandLineEnd`).
[[noreturn]] void printUsage(const CommandLineMatcher& matcher);

}  // namespace Ondara::TestDriver
