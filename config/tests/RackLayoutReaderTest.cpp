/*
 * Tests parseRudexLayout, which turns the wide text of a rack file into a layout or an error text.
 * The helpers build documents from a list of Layout attributes: with replaces or appends one
 * attribute, without drops one, and layoutText wraps the list in a Rack element carrying the given
 * Version. The failure table fixes the order of checks: XML parsing (including the length and
 * nesting limits), then the version, then the Layout node, then the well type, then the numbers.
 * Range checks are left to callers.
 */
#include "config/RackLayoutReader.h"

#include "ExpectedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::errorOf;
using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// A baseline that parses. Every value is distinct, and most are fractional, so a field read from
// the wrong attribute or truncated to an integer shows up.
const Attributes validAttributes{{L"WellType", L"Rectangle"}, {L"OffsetXMm", L"10.5"},
                                 {L"OffsetYMm", L"-2.25"},    {L"NofWellsX", L"4"},
                                 {L"NofWellsY", L"2"},        {L"WellDistXMm", L"9"},
                                 {L"WellDistYMm", L"9.5"},    {L"WellSizeXMm", L"7.5"},
                                 {L"WellSizeYMm", L"8.25"},   {L"DropletMotionWaitInMinutes", L"10"}};

// Takes the list by value, so the caller's list stays untouched. Only the first attribute of that
// name is replaced; when none exists the new one goes last.
Attributes with(Attributes attributes, const std::wstring& name, const std::wstring& value) {
  for (auto& attribute : attributes) {
    if (attribute.first == name) {
      attribute.second = value;
      return attributes;
    }
  }
  attributes.emplace_back(name, value);
  return attributes;
}

// Drops every attribute of that name; an absent name leaves the list as it was.
Attributes without(Attributes attributes, const std::wstring& name) {
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const auto& attribute) { return attribute.first == name; }),
                   attributes.end());
  return attributes;
}

// Version and values are written in as given, without escaping, so tests can pass blanks or bad
// numbers. The output is a declaration, then Rack with its Version, then one self-closing Layout
// element.
std::wstring layoutText(const Attributes& attributes, const std::wstring& version = L"2") {
  std::wstring text = L"<?xml version=\"1.0\"?>\n<Rack Version=\"" + version + L"\">\n  <Layout";
  for (const auto& [name, value] : attributes) {
    text += L" " + name + L"=\"" + value + L"\"";
  }
  return text + L"/>\n</Rack>\n";
}

TEST(RackLayoutReader, ReadsEveryFieldByName) {
  // The error is narrowed char by char only so that it can be printed when the assertion fails.
  const auto layout = parseRudexLayout(layoutText(validAttributes));
  ASSERT_TRUE(layout.has_value()) << std::string(layout.error().begin(), layout.error().end());
  EXPECT_EQ(layout->offsetXMm, 10.5);
  EXPECT_EQ(layout->offsetYMm, -2.25);
  EXPECT_EQ(layout->nofWellsX, 4U);
  EXPECT_EQ(layout->nofWellsY, 2U);
  EXPECT_EQ(layout->wellSizeXMm, 7.5);
  EXPECT_EQ(layout->wellSizeYMm, 8.25);
  EXPECT_EQ(layout->wellDistXMm, 9.0);
  EXPECT_EQ(layout->wellDistYMm, 9.5);
  EXPECT_EQ(layout->dropletMotionWaitInMinutes, 10);
}

TEST(RackLayoutReader, DropletMotionWaitIsAbsentUnlessAWholeNumber) {
  // An absent or non-integer value gives no value rather than an error. Blanks around the number
  // are accepted, so " 10 " gives 10, and negatives are kept, so "-3" gives -3.
  const std::vector<std::pair<std::optional<std::wstring>, std::optional<std::int64_t>>> cases{
      {std::nullopt, std::nullopt}, {L"2.5", std::nullopt}, {L"ten", std::nullopt}, {L" 10 ", 10}, {L"-3", -3}};
  for (const auto& [text, expected] : cases) {
    const Attributes attributes = text ? with(validAttributes, L"DropletMotionWaitInMinutes", *text)
                                       : without(validAttributes, L"DropletMotionWaitInMinutes");
    const auto layout = parseRudexLayout(layoutText(attributes));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->dropletMotionWaitInMinutes, expected);
  }
}

// Zero wells and a negative distance come back exactly as written.
TEST(RackLayoutReader, ValuesAreNotCheckedAgainstARange) {
  auto attributes = with(validAttributes, L"NofWellsX", L"0");
  attributes = with(attributes, L"WellDistXMm", L"-4");
  const auto layout = parseRudexLayout(layoutText(attributes));
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->nofWellsX, 0U);
  EXPECT_EQ(layout->wellDistXMm, -4.0);
}

TEST(RackLayoutReader, UnlistedAttributesAndElementsAreIgnored) {
  // Passed over without effect: the Name attribute on Rack, the Comment element, the Extra
  // attribute, the child Well and the sibling Other. DropletMotionWaitInMinutes is also absent
  // here, yet parsing succeeds.
  const std::wstring text =
      L"<Rack Version=\"2\" Name=\"chip\"><Comment>free text</Comment>"
      L"<Layout Extra=\"1\" WellType=\"Rectangle\" OffsetXMm=\"1\" OffsetYMm=\"2\" NofWellsX=\"3\" NofWellsY=\"4\" "
      L"WellDistXMm=\"5\" WellDistYMm=\"6\" WellSizeXMm=\"7\" WellSizeYMm=\"8\"><Well/></Layout><Other/></Rack>";
  const auto layout = parseRudexLayout(text);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->wellSizeYMm, 8.0);
}

// An empty error means the text must parse.
struct FailureCase {
  const char* what;
  std::wstring text;
  std::wstring error;
};

TEST(RackLayoutReader, FailuresComeInTheirOrder) {
  const std::wstring parseError = L"Unable to parse rudex xml: ";
  // The version is compared as an integer after trimming: " 2 " passes, while "2.0", "3" and "-2"
  // fail. A root other than Rack counts as a bad version. Only the first Rack is searched, and a
  // Layout with no attributes is reported as not found. WellType must be exactly "Rectangle" and
  // is checked before any number. The numbers are checked in reading order, counts before
  // distances before sizes. A count written "3.0" and a decimal comma are both refused.
  const std::vector<FailureCase> cases{
      {"version with blanks is accepted", layoutText(validAttributes, L" 2 "), L""},
      {"version 2.0", layoutText(validAttributes, L"2.0"), L"Invalid RUDEX version"},
      {"version 3", layoutText(validAttributes, L"3"), L"Invalid RUDEX version"},
      {"version -2", layoutText(validAttributes, L"-2"), L"Invalid RUDEX version"},
      {"no version", L"<Rack><Layout WellType=\"Rectangle\"/></Rack>", L"Invalid RUDEX version"},
      {"top-level element not Rack", L"<Plate Version=\"2\"><Layout WellType=\"Rectangle\"/></Plate>",
       L"Invalid RUDEX version"},
      {"no Layout", L"<Rack Version=\"2\"><Other/></Rack>", L"Unable to find Layout node"},
      {"Layout without attributes", L"<Rack Version=\"2\"><Layout></Layout></Rack>", L"Unable to find Layout node"},
      {"Layout only under a second Rack",
       L"<Rack Version=\"2\"/><Rack Version=\"2\"><Layout WellType=\"Rectangle\"/></Rack>",
       L"Unable to find Layout node"},
      {"well type in lower case", layoutText(with(validAttributes, L"WellType", L"rectangle")), L"invalid well format"},
      {"blank before the well type", layoutText(with(validAttributes, L"WellType", L" Rectangle")),
       L"invalid well format"},
      {"no well type, numbers missing too", layoutText(without(without(validAttributes, L"WellType"), L"OffsetXMm")),
       L"invalid well format"},
      {"first missing number in reading order",
       layoutText(without(without(validAttributes, L"NofWellsX"), L"WellSizeYMm")), L"Unable to find `NofWellsX`"},
      {"count written 3.0", layoutText(with(validAttributes, L"NofWellsX", L"3.0")), L"Unable to find `NofWellsX`"},
      {"distance before size", layoutText(with(with(validAttributes, L"WellSizeXMm", L"x"), L"WellDistYMm", L"y")),
       L"Unable to find `WellDistYMm`"},
      {"decimal comma", layoutText(with(validAttributes, L"OffsetYMm", L"1,5")), L"Unable to find `OffsetYMm`"},
  };
  for (const auto& c : cases) {
    const auto result = parseRudexLayout(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(errorOf(result), c.error) << c.what;
    }
  }
}

TEST(RackLayoutReader, MalformedTextGivesTheParserError) {
  // Trailing text, unclosed elements and plain words all fail in the XML step. Its message carries
  // the prefix, then the parser's placeholder file name.
  const std::wstring valid = layoutText(validAttributes);
  for (const std::wstring& text :
       {valid + L"trailing text", std::wstring(L"<Rack Version=\"2\"><Layout>"), std::wstring(L"not a layout")}) {
    const auto result = parseRudexLayout(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(errorOf(result).rfind(L"Unable to parse rudex xml: <unspecified file>", 0), 0U)
        << std::string(result.error().begin(), result.error().end());
  }
}

TEST(RackLayoutReader, TextWithoutAnyElementGivesTheParserError) {
  // The XML reader takes such a text for an empty document; it is no layout, and not well-formed.
  const std::vector<std::pair<std::wstring, std::wstring>> cases{
      {L"", L"<unspecified file>(1): unexpected end of data"},
      {L"  \n\t", L"<unspecified file>(2): unexpected end of data"},
      {L"<?xml version=\"1.0\"?>\n", L"<unspecified file>(2): unexpected end of data"},
  };
  for (const auto& [text, parserMessage] : cases) {
    const auto result = parseRudexLayout(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(errorOf(result), L"Unable to parse rudex xml: " + parserMessage);
  }
}

TEST(RackLayoutReader, OversizeLayoutIsRefused) {
  // Padding inside a comment keeps the text well-formed: only its length is wrong.
  std::wstring text = layoutText(validAttributes);
  // The 7 is the length of "<!--" plus "-->", so largest has exactly maximumLayoutLength
  // characters and must still parse.
  const std::wstring padding(maximumLayoutLength - text.size() - 7, L' ');
  const std::wstring largest = text + L"<!--" + padding + L"-->";
  ASSERT_EQ(largest.size(), maximumLayoutLength);
  EXPECT_TRUE(parseRudexLayout(largest).has_value());

  // One blank more than the limit is refused with the parse prefix, even though the text is still
  // well-formed.
  const auto result = parseRudexLayout(largest + L" ");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(errorOf(result).rfind(L"Unable to parse rudex xml: ", 0), 0U);
}

// Puts levelsInsideLayout nested <w> elements below Layout, so counting Rack as level 1, the
// deepest element lies levelsInsideLayout + 2 levels down.
std::wstring nestedLayout(std::size_t levelsInsideLayout) {
  std::wstring inner;
  for (std::size_t i = 0; i < levelsInsideLayout; ++i) inner += L"<w>";
  for (std::size_t i = 0; i < levelsInsideLayout; ++i) inner += L"</w>";
  return L"<Rack Version=\"2\"><Layout WellType=\"Rectangle\" OffsetXMm=\"1\" OffsetYMm=\"2\" NofWellsX=\"3\" "
         L"NofWellsY=\"4\" WellDistXMm=\"5\" WellDistYMm=\"6\" WellSizeXMm=\"7\" WellSizeYMm=\"8\">" +
         inner + L"</Layout></Rack>";
}

TEST(RackLayoutReader, DeeplyNestedLayoutIsRefused) {
  // Rack and Layout take two of the levels.
  EXPECT_TRUE(parseRudexLayout(nestedLayout(maximumLayoutDepth - 2)).has_value());
  // Both one level over the limit and 100000 levels are refused with the parse prefix.
  for (const std::size_t levels : {maximumLayoutDepth - 1, std::size_t{100000}}) {
    const auto result = parseRudexLayout(nestedLayout(levels));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(errorOf(result).rfind(L"Unable to parse rudex xml: ", 0), 0U);
  }
}

}  // namespace
}  // namespace Ondara::LibKelvoController
