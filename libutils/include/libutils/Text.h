#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Ondara::LibUtils {

/// Strict UTF-8 to wide text (UTF-32); throws std::range_error("bad conversion") on malformed
/// input (overlong forms, surrogates, code points above U+10FFFF, truncated sequences).
std::wstring toWString(std::string text);

/// Wide text to UTF-8; throws std::range_error("bad conversion") for a surrogate or a value
/// above U+10FFFF.
std::string toString(std::wstring text);

std::wstring join(const std::vector<std::wstring>& parts, const std::wstring& separator);

bool startsWith(const std::wstring& text, const std::wstring& prefix);

/// A narrow text of unknown encoding (an exception's or the system's message, a name from
/// outside) for a wide message: UTF-8 when it is valid UTF-8, otherwise one character per byte,
/// so that no text is lost and nothing throws.
std::wstring toWStringLenient(const std::string& text);

/// The text of an exception for a message: its what() read as toWStringLenient reads it.
std::wstring exceptionText(const std::exception& exception);
/// The text of a caught exception (std::current_exception() inside a catch (...)): exceptionText
/// of a standard exception, `unknown` for anything else. The pointer must hold an exception.
std::wstring exceptionText(const std::exception_ptr& failure, const std::wstring& unknown);

/// The value as "%f" writes it in the classic locale: fixed-point with six decimals.
std::wstring fixedText(double value);

/// The value's lowest `digits` hexadecimal digits, lower case, zero-filled, without a prefix.
std::wstring hexDigits(std::uint64_t value, std::size_t digits);

/// Text from outside (a client's request, a name it sent) made fit for a log line: every control
/// character (U+0000 to U+001F, U+007F to U+009F) is written as "\n", "\r", "\t" or "\x" and two
/// lower-case hexadecimal digits, so that the text can neither end its record's line and forge
/// the next one nor make the log file binary. Everything else, a backslash included, is kept.
std::wstring escapeControlCharacters(const std::wstring& text);

}  // namespace Ondara::LibUtils
