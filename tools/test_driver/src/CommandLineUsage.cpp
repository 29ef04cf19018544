/*
 * Builds the help text from the declarations the matcher recorded during the as* calls. The text
 * is a synopsis line of main forms, followed by an options table of full forms, descriptions and
 * defaults, aligned to the widest full form. printUsage throws the result as a CommandLineEnd with
 * status 0, so it ends parsing just as an error would.
 */
#include "test_driver/CommandLineUsage.h"

#include <algorithm>
#include <vector>

#include "test_driver/CommandLineEnd.h"
#include "test_driver/CommandLineMatcher.h"

namespace Ondara::TestDriver {

namespace {

std::vector<ArgumentDeclaration> sortedForUsage(std::vector<ArgumentDeclaration> declarations) {
  std::stable_sort(declarations.begin(), declarations.end(),
                   [](const ArgumentDeclaration& a, const ArgumentDeclaration& b) {
                     // Required entries (not bracketed) come first, then entries are ordered by
                     // identifierLess; the stable sort keeps declaration order for entries that
                     // compare equal.
                     if (a.bracketed != b.bracketed) return !a.bracketed;
                     return identifierLess(a.identifier, b.identifier);
                   });
  return declarations;
}

}  // namespace

std::string formatArgumentForm(const ArgumentDeclaration& declaration, bool allNames) {
  // An empty type name marks a flag, and flags are always bracketed, as in "[--lock]".
  const bool inBrackets = declaration.bracketed || declaration.typeName.empty();
  std::string form = inBrackets ? "[" : "";
  form += allNames ? declaration.identifier.fullForm() : declaration.identifier.mainForm();
  // A positional argument shows its type only in the options table, not in the synopsis line.
  if (!declaration.typeName.empty() && (allNames || !declaration.identifier.position())) {
    form += "=<" + declaration.typeName + ">";
  }
  if (inBrackets) form += "]";
  return form;
}

void formatOptionLine(const ArgumentDeclaration& declaration, std::size_t width, std::string& usageLine,
                      std::string& optionsText) {
  usageLine += " " + formatArgumentForm(declaration, false);
  const std::string form = formatArgumentForm(declaration, true);
  // width is the longest full form, so the subtraction cannot wrap, and the +2 leaves at least two
  // spaces. With width 20, "--gain=<INTEGER>" (16 characters) is followed by 6 spaces.
  optionsText += "      " + form + std::string(width - form.size() + 2, ' ') + declaration.description;
  if (!declaration.defaultText.empty()) optionsText += " [default: " + declaration.defaultText + "]";
  optionsText += "\n";
}

std::string usageText(const CommandLineMatcher& matcher) {
  const std::vector<ArgumentDeclaration> entries = sortedForUsage(matcher.declarations());
  std::size_t width = 0;
  for (const ArgumentDeclaration& entry : entries) width = std::max(width, formatArgumentForm(entry, true).size());

  std::string usageLine = "    Usage:\n      " + matcher.programName();
  std::string optionsText = "    Options:\n";
  for (const ArgumentDeclaration& entry : entries) formatOptionLine(entry, width, usageLine, optionsText);
  // One blank line comes before the text, and two blank lines separate the synopsis from the
  // options table.
  return "\n" + usageLine + "\n\n\n" + optionsText + "\n";
}

void printUsage(const CommandLineMatcher& matcher) { throw CommandLineEnd(0, usageText(matcher)); }

}  // namespace Ondara::TestDriver
