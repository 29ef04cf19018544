/*
 * Table-driven checks of the text helpers: strict UTF-8 and wide conversion both ways, which
 * throws std::range_error on malformed or unencodable input, a lenient decoding that keeps bad
 * bytes, and the join, prefix, exception-text, number-format and log-escaping helpers.
 * SCOPED_TRACE labels each row so a failure names its case.
 */
#include "libutils/Text.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ondara::LibUtils;

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// Each row must convert both ways, so every wide string has exactly one UTF-8 form; rows with one
// character above 0xFFFF presume a 32-bit wchar_t, and the nul row passes its length so the text
// is not cut at the NUL.
const Utf8Case validCases[] = {
    {"empty", "", L""},
    {"ascii", "abc", L"abc"},
    {"two bytes (degree sign)", "\xC2\xB0", L"\x00B0"},
    {"three bytes (euro)", "\xE2\x82\xAC", L"\x20AC"},
    {"last before surrogates", "\xED\x9F\xBF", L"\xD7FF"},
    {"first after surrogates", "\xEE\x80\x80", L"\xE000"},
    {"four bytes (emoji)", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
    {"highest code point", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
    {"nul inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

const std::pair<const char*, std::string> invalidUtf8[] = {
    {"broken two-byte sequence", "\xC3\x28"},
    {"lone continuation", "\x80"},
    {"truncated three bytes", "\xE2\x82"},
    {"overlong slash", "\xC0\xAF"},
    {"overlong three bytes", "\xE0\x80\xAF"},
    {"overlong four bytes", "\xF0\x80\x80\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"invalid lead byte", "\xFF"},
    {"five-byte form", "\xF8\x88\x80\x80\x80"},
};

}  // namespace

TEST(TextTest, ValidUtf8RoundTrips) {
  for (const auto& testCase : validCases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(toWString(testCase.utf8), testCase.wide);
    EXPECT_EQ(toString(testCase.wide), testCase.utf8);
  }
}

TEST(TextTest, MalformedUtf8RaisesBadConversion) {
  for (const auto& [name, bytes] : invalidUtf8) {
    SCOPED_TRACE(name);
    // Only std::range_error is caught, so any other exception fails the test as uncaught, and a
    // call that throws nothing reaches ADD_FAILURE.
    try {
      toWString(bytes);
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& error) {
      EXPECT_STREQ(error.what(), "bad conversion");
    }
  }
}

TEST(TextTest, UnencodableWideCharactersRaiseBadConversion) {
  // The two surrogate ends and the value one past the highest code point have no UTF-8 form.
  for (const auto value : {0xD800u, 0xDFFFu, 0x110000u}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(toString(std::wstring(1, static_cast<wchar_t>(value))), std::range_error);
  }
}

TEST(TextTest, JoinPutsTheSeparatorBetweenNeighboursOnly) {
  EXPECT_EQ(join({L"x", L"y", L"z"}, L"/"), L"x/y/z");
  EXPECT_EQ(join({L"x"}, L"/"), L"x");
  EXPECT_EQ(join({}, L"/"), L"");
  // The separator goes only between neighbours, so two empty items give one separator and an empty
  // list an empty string.
  EXPECT_EQ(join({L"", L""}, L", "), L", ");
}

TEST(TextTest, StartsWithComparesCaseSensitively) {
  EXPECT_TRUE(startsWith(L"abc", L""));
  EXPECT_TRUE(startsWith(L"abc", L"ab"));
  EXPECT_TRUE(startsWith(L"abc", L"abc"));
  EXPECT_FALSE(startsWith(L"ab", L"abc"));
  EXPECT_FALSE(startsWith(L"Abc", L"a"));
}

TEST(TextTest, LenientConversionKeepsUtf8AndShowsOtherBytesOneByOne) {
  // Valid UTF-8 decodes as usual; an invalid byte such as 0xC3 before '(' becomes the wide
  // character of the same value, followed by the '(' itself.
  EXPECT_EQ(toWStringLenient("No such file \xC2\xB0"), L"No such file \x00B0");
  EXPECT_EQ(toWStringLenient("bad \xC3\x28 byte"), std::wstring(L"bad \x00C3\x0028 byte"));
  EXPECT_EQ(toWStringLenient(""), L"");
}

// The state machine widened an exception's bytes one by one (each byte above 0x7F a negative
// character), so a UTF-8 message came out garbled.
TEST(TextTest, ExceptionTextKeepsUtf8AndNamesAnExceptionWithoutText) {
  EXPECT_EQ(exceptionText(std::runtime_error("Heat sink at 40 \xC2\xB0")), L"Heat sink at 40 \x00B0");
  EXPECT_EQ(exceptionText(std::runtime_error("bad \xC3\x28")), std::wstring(L"bad \x00C3\x0028"));
  // Throwing by value and catching with ... lets one lambda feed both a std::exception and a plain
  // int into the exception_ptr overload; the int carries no text, so the fallback comes back.
  const auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return exceptionText(std::current_exception(), L"unknown exception");
    }
  };
  EXPECT_EQ(caught(std::logic_error("LED command exploded")), L"LED command exploded");
  EXPECT_EQ(caught(42), L"unknown exception");
}

TEST(TextTest, FixedTextWritesSixDecimalsLikePrintf) {
  const std::pair<double, const wchar_t*> cases[] = {
      {80.5, L"80.500000"}, {-40.0, L"-40.000000"}, {0.0000004, L"0.000000"}, {1e20, L"100000000000000000000.000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(fixedText(value), text) << value;
}

TEST(TextTest, HexDigitsAreLowerCaseZeroFilledAndCutToTheirCount) {
  EXPECT_EQ(hexDigits(0x1F, 2), L"1f");
  EXPECT_EQ(hexDigits(0x3412, 8), L"00003412");
  EXPECT_EQ(hexDigits(0xABCD, 4), L"abcd");
  // Only the lowest count digits are kept, so 0x12345 with count 4 gives 2345; shorter values are
  // zero-filled.
  EXPECT_EQ(hexDigits(0x12345, 4), L"2345");
  EXPECT_EQ(hexDigits(0, 2), L"00");
}

// A client's chamber name with a line feed wrote a line of its own into the log, which read as a
// record of its own; a NUL made the whole plain log binary to grep.
TEST(TextTest, ControlCharactersAreEscapedForTheLog) {
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring logged;
  };
  // C0 characters, DEL and C1 characters are escaped, line feed, carriage return and tab by letter
  // and the rest as \x with two lower-case digits, while backslashes are not doubled. The nul and
  // next-line literals are split so the following 1 is not read into their escapes.
  const Case cases[] = {
      {"plain text", L"Q9 B3 \x00B0 \x20AC", L"Q9 B3 \x00B0 \x20AC"},
      {"empty", L"", L""},
      {"line feed", L"Q9\n2099-01-01 FORGED", L"Q9\\n2099-01-01 FORGED"},
      {"carriage return", L"a\rb", L"a\\rb"},
      {"tab", L"a\tb", L"a\\tb"},
      {"nul",
       std::wstring(L"A\0"
                    L"1",
                    3),
       L"A\\x001"},
      {"escape", L"\x1B[2J", L"\\x1b[2J"},
      {"last C0 character", L"\x1F", L"\\x1f"},
      {"space is no control", L" ", L" "},
      {"delete", L"A\x7F", L"A\\x7f"},
      {"first C1 character", L"\x0080", L"\\x80"},
      {"next line",
       L"A\x0085"
       L"1",
       L"A\\x851"},
      {"last C1 character", L"\x009F", L"\\x9f"},
      {"no-break space is no control", L"\x00A0", L"\x00A0"},
      {"backslash kept as it is", L"C:\\calib\\n", L"C:\\calib\\n"},
      {"several in a row", L"\r\n\r\n", L"\\r\\n\\r\\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escapeControlCharacters(row.text), row.logged);
  }
}
