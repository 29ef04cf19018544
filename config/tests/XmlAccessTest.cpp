/*
 * Tests the generic XML access layer. parseXml turns text into a tree or an error, getXmlRoot
 * requires the root element "xml", and getNode and getValue follow dotted paths to the first
 * matching element and convert its text. getValues reads several paths in order, while
 * getOptionalValue, toOptional and reportDefaultValues turn failures into empty values. The cases
 * pin down the conversion rules for each type, the error texts, comment handling and the nesting
 * limit maximumXmlDepth.
 */
#include "XmlAccess.h"
#include "XmlNesting.h"

#include "ExpectedText.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Ondara::LibKelvoController {
namespace {

using TestSupport::errorOf;
using TestSupport::LogCapture;
using TestSupport::LoggedLine;

// On failure this records a test failure and returns an empty tree, so later lookups fail instead
// of the test stopping here.
XmlTree rootOf(const std::string& text) {
  auto root = getXmlRoot(parseXml(text));
  EXPECT_TRUE(root.has_value()) << (root ? "" : LibUtils::toString(root.error()));
  return root ? *root : XmlTree();
}

// Reads the text of one element "k" below "xml" as T.
template <typename T>
tl::expected<T, std::wstring> readText(const std::string& text) {
  // The text is placed inside the markup unescaped, so any markup in it becomes part of the
  // document.
  return getValue<T>(rootOf("<xml><k>" + text + "</k></xml>"), "k");
}

template <typename T>
struct ConversionCase {
  std::string text;
  std::optional<T> expected;  // empty: the text is refused
};

template <typename T>
void expectConversions(const std::vector<ConversionCase<T>>& cases) {
  for (const auto& c : cases) {
    const auto result = readText<T>(c.text);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << "text '" << c.text << "'";
      EXPECT_EQ(*result, *c.expected) << "text '" << c.text << "'";
    } else {
      ASSERT_FALSE(result.has_value()) << "text '" << c.text << "'";
      EXPECT_EQ(errorOf(result), L"Unable to find k") << "text '" << c.text << "'";
    }
  }
}

TEST(XmlAccess, TextThatIsNotXmlGivesTheParserDescription) {
  // The four inputs are: not XML, an unclosed child, an unclosed root, and text after the root.
  for (const std::string text : {"not xml at all", "<xml><a></xml>", "<xml>", "<xml></xml> trailing"}) {
    const auto result = parseXml(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(errorOf(result).rfind(L"xml parsing error : <unspecified file>", 0), 0U)
        << LibUtils::toString(result.error());
  }
}

TEST(XmlAccess, RootMustBeTheElementXml) {
  EXPECT_EQ(errorOf(getXmlRoot(parseXml("<settings><a>1</a></settings>"))), L"can't find xml node : xml");
  // Empty text fails on the missing root rather than with a parse error.
  EXPECT_EQ(errorOf(getXmlRoot(parseXml(""))), L"can't find xml node : xml");
  const auto parseError = parseXml("<xml>");
  // A parse error passes through getXmlRoot unchanged.
  EXPECT_EQ(errorOf(getXmlRoot(parseError)), parseError.error());
  // The XML declaration is not an element, so "xml" is still found as the root.
  EXPECT_EQ(getValue<int>(rootOf("<?xml version=\"1.0\"?><xml><a>1</a></xml>"), "a"), 1);
}

TEST(XmlAccess, GetNodeCopiesTheSubTreeOrNamesThePath) {
  const XmlTree root = rootOf("<xml><a><b><c>7</c></b></a></xml>");
  // "a.b" descends two levels. The error for a failed path names the whole path as given.
  const auto node = getNode(root, "a.b");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(getValue<std::int32_t>(*node, "c"), 7);
  EXPECT_EQ(errorOf(getNode(root, "a.x")), L"can't find xml node : a.x");
}

TEST(XmlAccess, SignedIntegersFollowTheStreamRules) {
  // Whitespace around the number, newlines included, and a plus sign are accepted. Anything else
  // after or inside the digits is refused, as is empty or blank text. The range is exactly the
  // type's: 2147483648 (2^31) fails for int32.
  expectConversions<std::int32_t>({{"42", 42},
                                   {" \n 42 \t\n", 42},
                                   {"+7", 7},
                                   {"-7", -7},
                                   {"2147483647", 2147483647},
                                   {"-2147483648", std::numeric_limits<std::int32_t>::min()},
                                   {"2147483648", std::nullopt},
                                   {"-2147483649", std::nullopt},
                                   {"42abc", std::nullopt},
                                   {"4 2", std::nullopt},
                                   {"3.5", std::nullopt},
                                   {"", std::nullopt},
                                   {"  ", std::nullopt}});
  expectConversions<std::int64_t>({{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                                   {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                   {"9223372036854775808", std::nullopt},
                                   {"2.5", std::nullopt}});
}

TEST(XmlAccess, UnsignedIntegersRefuseValuesOutOfRange) {
  // "0x10" is refused, so there is no hex prefix. uint8_t is read as a number, not a character:
  // "255" gives 255 and "256" is refused.
  expectConversions<std::uint32_t>(
      {{"4294967295", 4294967295U}, {"4294967296", std::nullopt}, {" 12 ", 12U}, {"+5", 5U}, {"0x10", std::nullopt}});
  expectConversions<std::uint64_t>(
      {{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}, {"18446744073709551616", std::nullopt}});
  expectConversions<std::uint8_t>(
      {{"255", 255}, {"0", 0}, {" 7\n", 7}, {"256", std::nullopt}, {"-1", std::nullopt}, {"1.0", std::nullopt}});
}

TEST(XmlAccess, NegativeTextIsRefusedForUnsignedValues) {
  // A leading minus is refused even for "-0", and even when the magnitude would fit, as with
  // -4294967295. The wide tree uses a different error wording, with the key in backticks.
  expectConversions<std::uint32_t>({{"-1", std::nullopt}, {" -0", std::nullopt}, {"-4294967295", std::nullopt}});
  expectConversions<std::uint64_t>({{"-1", std::nullopt}, {"\n-18446744073709551615", std::nullopt}});
  WideXmlTree wide;
  wide.put(L"k", L"-1");
  EXPECT_EQ(errorOf(getValue<std::uint64_t>(wide, L"k")), L"Unable to find `k`");
}

TEST(XmlAccess, FloatingPointUsesTheClassicLocale) {
  // Only a decimal point is accepted, never a comma, and exponents work. 1e400 is beyond double's
  // range and is refused, as is "2.5.1".
  expectConversions<float>({{"1e2", 100.0F},
                            {"1.5", 1.5F},
                            {" -0.25 ", -0.25F},
                            {"1,5", std::nullopt},
                            {"abc", std::nullopt},
                            {"", std::nullopt}});
  expectConversions<double>({{"0.5", 0.5}, {"1e400", std::nullopt}, {"2.5.1", std::nullopt}});
}

TEST(XmlAccess, BoolAcceptsZeroOneTrueAndFalse) {
  // Only lowercase "true" and "false", or "0" and "1", are accepted, with surrounding whitespace
  // allowed.
  expectConversions<bool>({{"0", false},
                           {"1", true},
                           {"true", true},
                           {"false", false},
                           {" true ", true},
                           {"\n0\n", false},
                           {"True", std::nullopt},
                           {"TRUE", std::nullopt},
                           {"yes", std::nullopt},
                           {"2", std::nullopt},
                           {"truex", std::nullopt},
                           {"", std::nullopt}});
}

TEST(XmlAccess, TextValuesAreTakenAsWritten) {
  // Strings keep their surrounding blanks and newline, and empty text gives an empty string, not
  // an error.
  expectConversions<std::string>({{"  SN 42 \n", std::string("  SN 42 \n")}, {"", std::string()}});
}

TEST(XmlAccess, FirstElementOfANameIsTheOnlyOneSearched) {
  // Only the first element of a name is searched. "a.c" fails because the first a has no c, even
  // though the second a does. getValue and getNode word their errors differently for the same
  // path.
  const XmlTree root = rootOf(
      "<xml><!-- first --><k>1</k><k>2</k>"
      "<a><b>3</b></a><a><c>4</c></a></xml>");
  EXPECT_EQ(getValue<std::int32_t>(root, "k"), 1);
  EXPECT_EQ(getValue<std::int32_t>(root, "a.b"), 3);
  EXPECT_EQ(errorOf(getValue<std::int32_t>(root, "a.c")), L"Unable to find a.c");
  EXPECT_EQ(errorOf(getNode(root, "a.c")), L"can't find xml node : a.c");
}

TEST(XmlAccess, CommentsDoNotDisturbLookups) {
  // Comments are skipped everywhere, including inside the value, so "5<!-- inside -->" reads as 5.
  const XmlTree root =
      rootOf("<!-- before --><xml><!-- a --><a><!-- b --><b>5<!-- inside --></b><!-- c --></a></xml><!-- after -->");
  EXPECT_EQ(getValue<std::int32_t>(root, "a.b"), 5);
}

TEST(XmlAccess, GetValuesReadsInOrderAndStopsAtTheFirstFailure) {
  const XmlTree root = rootOf("<xml><a>1</a><b>x</b><c>2.5</c><d>true</d></xml>");
  // Each template type converts the path at the same position.
  const auto all = getValues<std::int32_t, std::string, double, bool>(root, "a", "b", "c", "d");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, std::make_tuple(1, std::string("x"), 2.5, true));

  // Reading stops at the first failure, so "missing" is named and "alsoMissing" is never reached.
  // In the next line, b's text "x" fails as an int32 before "missing" is tried.
  EXPECT_EQ(errorOf((getValues<std::int32_t, std::int32_t, std::int32_t>(root, "a", "missing", "alsoMissing"))),
            L"Unable to find missing");
  EXPECT_EQ(errorOf((getValues<std::int32_t, std::int32_t>(root, "b", "missing"))), L"Unable to find b");

  // An optional type turns b's failed conversion into an empty value, and reading goes on to d and
  // a.
  const auto withOptional =
      getValues<std::optional<std::int32_t>, std::optional<bool>, std::int32_t>(root, "b", "d", "a");
  ASSERT_TRUE(withOptional.has_value());
  EXPECT_EQ(*withOptional, std::make_tuple(std::optional<std::int32_t>(), std::optional<bool>(true), 1));
}

TEST(XmlAccess, OptionalValuesNeverFailAndLogNothing) {
  // Captures log output so that the last check can prove nothing was written.
  LogCapture capture;
  const XmlTree root = rootOf("<xml><a>3</a><b>bad</b></xml>");
  EXPECT_EQ(getOptionalValue<std::int32_t>(root, "a"), 3);
  EXPECT_EQ(getOptionalValue<std::int32_t>(root, "b"), std::nullopt);
  EXPECT_EQ(getOptionalValue<std::int32_t>(root, "missing"), std::nullopt);
  EXPECT_EQ(toOptional<int>(tl::make_unexpected(std::wstring(L"dropped"))), std::nullopt);
  EXPECT_EQ(toOptional<int>(std::optional<int>(4)), 4);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(XmlAccess, ReportDefaultValuesLogsOneTraceLineAndGivesEmptyValues) {
  LogCapture capture;
  using Empty = std::tuple<std::optional<int>, std::optional<float>>;
  // Returns a default-constructed tuple, with every optional empty. It logs one trace line in the
  // general category naming the object; the passed error text does not appear in it.
  const Empty values = reportDefaultValues<Empty>("photodiodes.maximumLux", L"can't find xml node : x");
  EXPECT_EQ(values, Empty());
  EXPECT_EQ(capture.lines(),
            std::vector<LoggedLine>({{LibUtils::Log::trace, LibUtils::Log::general,
                                      L"No photodiodes.maximumLux object parsed, using the default values"}}));
}

// A setting file whose deepest element lies `depth` levels down, "xml" being level 1.
std::string nested(std::size_t depth) {
  // Loops from 2, so depth 3 gives "<xml><n><v>1</v></n></xml>". Any depth of 2 or less still puts
  // v at level 2.
  std::string text;
  for (std::size_t i = 2; i < depth; ++i) text += "<n>";
  text += "<v>1</v>";
  for (std::size_t i = 2; i < depth; ++i) text += "</n>";
  return "<xml>" + text + "</xml>";
}

TEST(XmlAccess, DeeplyNestedSettingFileIsRefused) {
  // Exactly maximumXmlDepth parses and one level more is refused. 200000 levels are refused with
  // the same prefix.
  EXPECT_TRUE(parseXml(nested(maximumXmlDepth)).has_value());
  const auto tooDeep = parseXml(nested(maximumXmlDepth + 1));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(errorOf(tooDeep).rfind(L"xml parsing error : ", 0), 0U);

  const auto hostile = parseXml(nested(200000));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(errorOf(hostile).rfind(L"xml parsing error : ", 0), 0U);
}

}  // namespace
}  // namespace Ondara::LibKelvoController
