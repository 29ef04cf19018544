#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace Ondara::LibRestServer {

/// The start line and header fields of one HTTP/1.1 message (here a request), as the server
/// reads them off a connection to find where the request ends.
struct HttpHead {
  /// "GET /path HTTP/1.1".
  std::string startLine;
  /// Names as sent, values without the white space around them, in the order sent.
  std::vector<std::pair<std::string, std::string>> fields;

  /// The values of every field of that name (compared without regard to case), joined with ",".
  [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
  /// True when the comma-separated list of the named field holds the token (without regard to case).
  [[nodiscard]] bool hasToken(std::string_view name, std::string_view token) const;
  /// The start line's words: the method, the target and the version.
  [[nodiscard]] std::vector<std::string> startWords() const;
};

/// True when the two texts differ at most in the case of ASCII letters, as HTTP compares field
/// names and tokens.
[[nodiscard]] bool sameText(std::string_view left, std::string_view right);

/// The size of the head at the start of `bytes` (its empty line included), or nothing while the
/// empty line has not arrived. A line end without its CR counts too, so that such a head is
/// seen and refused rather than waited for.
std::optional<std::size_t> headSize(std::string_view bytes);

/// Reads a complete head (as measured by headSize). Refuses line ends without CR, folded lines,
/// fields without a name or a colon, and white space before the colon.
[[nodiscard]] tl::expected<HttpHead, std::wstring> parseHttpHead(std::string_view head);

/// How the body of a message is delimited.
struct BodyFraming {
  enum class Kind { Length, Chunked };
  Kind kind = Kind::Length;
  /// The body's size for Kind::Length.
  std::uint64_t length = 0;
};

/// A request's body: its Content-Length, chunked, or none. Refuses a length that is not a plain
/// decimal number, lengths that differ, a transfer coding other than chunked, and both at once
/// (a request that two readers could cut in different places).
[[nodiscard]] tl::expected<BodyFraming, std::wstring> requestFraming(const HttpHead& head);

}  // namespace Ondara::LibRestServer
