/*
 * Reads an HTTP/1.1 request head off raw bytes and decides how its body is delimited. headSize
 * finds where the head ends in a buffer, and parseHttpHead splits that head into its start line
 * and header fields, refusing malformed lines. requestFraming then reads Transfer-Encoding and
 * Content-Length through HttpHead::field, which joins repeated fields with commas, and listItems
 * splits those values back into items. Field names and tokens compare through sameText, which
 * ignores ASCII case.
 */
#include "HttpHead.h"

#include <algorithm>
#include <limits>

namespace Ondara::LibRestServer {

namespace {

// Only A to Z are folded; every other byte, non-ASCII included, compares as it is.
char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameText(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char l, char r) { return lowered(l) == lowered(r); });
}

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at every comma and trims each item, so empty text gives one empty item and "a,,b" gives
// three, the middle one empty.
std::vector<std::string_view> listItems(std::string_view list) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t comma = list.find(',');
    items.push_back(trimmed(list.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

/// A decimal number of digits only; one beyond 64 bits reads as the largest value, which no
/// limit admits.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test rearranges value * 10 + digit > max so that it cannot overflow itself; once value
    // is max it stays max for every later digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

/// The one length that every item of a Content-Length field names.
std::optional<std::uint64_t> contentLength(std::string_view field) {
  std::optional<std::uint64_t> length;
  for (const std::string_view item : listItems(field)) {
    const auto value = decimal(item);
    // "5, 5" gives 5, while "5, 6", "5, x" and "5," are refused; because field() joins repeated
    // fields, two Content-Length fields naming the same number pass as well.
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
  }
  return length;
}

}  // namespace

std::optional<std::string> HttpHead::field(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [fieldName, value] : fields) {
    if (!sameText(fieldName, name)) continue;
    // Repeated fields join in the order sent: "a" then "b" gives "a,b".
    joined = joined ? *joined + "," + value : value;
  }
  return joined;
}

bool HttpHead::hasToken(std::string_view name, std::string_view token) const {
  const auto value = field(name);
  if (!value) return false;
  const auto items = listItems(*value);
  return std::any_of(items.begin(), items.end(), [&](std::string_view item) { return sameText(item, token); });
}

std::vector<std::string> HttpHead::startWords() const {
  std::vector<std::string> words;
  std::size_t at = 0;
  // At most two splits, so "GET /a b HTTP/1.1" gives "GET", "/a" and "b HTTP/1.1", and a line
  // without a blank gives one word.
  for (int word = 0; word < 2; ++word) {
    const std::size_t blank = startLine.find(' ', at);
    if (blank == std::string::npos) break;
    words.push_back(startLine.substr(at, blank - at));
    at = blank + 1;
  }
  words.push_back(startLine.substr(at));
  return words;
}

std::optional<std::size_t> headSize(std::string_view bytes) {
  for (std::size_t lineEnd = bytes.find('\n'); lineEnd != std::string_view::npos;
       lineEnd = bytes.find('\n', lineEnd + 1)) {
    const std::string_view rest = bytes.substr(lineEnd + 1);
    // Counts through the empty line: for "GET / HTTP/1.1\r\n\r\n" the first LF is at 15, the rest
    // begins "\r\n", and 18 is returned, the whole text.
    if (rest.substr(0, 1) == "\n") return lineEnd + 2;
    if (rest.substr(0, 2) == "\r\n") return lineEnd + 3;
  }
  return std::nullopt;
}

tl::expected<HttpHead, std::wstring> parseHttpHead(std::string_view head) {
  HttpHead parsed;
  bool first = true;
  while (!head.empty()) {
    const std::size_t lineEnd = head.find('\n');
    // The lineEnd == 0 test keeps head[lineEnd - 1] in range, and a missing CR anywhere refuses
    // the whole head.
    if (lineEnd == 0 || lineEnd == std::string_view::npos || head[lineEnd - 1] != '\r') {
      return tl::make_unexpected(std::wstring(L"line ends must be CR LF"));
    }
    const std::string_view line = head.substr(0, lineEnd - 1);
    head.remove_prefix(lineEnd + 1);
    // The empty line ends the head, and anything after it is not read; an empty line that comes
    // first leaves startLine empty, which is refused below.
    if (line.empty()) break;
    if (first) {
      parsed.startLine = std::string(line);
      first = false;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') return tl::make_unexpected(std::wstring(L"folded header line"));
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      return tl::make_unexpected(std::wstring(L"malformed header field"));
    }
    parsed.fields.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
  }
  if (parsed.startLine.empty()) return tl::make_unexpected(std::wstring(L"no request line"));
  return parsed;
}

tl::expected<BodyFraming, std::wstring> requestFraming(const HttpHead& head) {
  const auto coding = head.field("Transfer-Encoding");
  const auto length = head.field("Content-Length");
  if (coding) {
    if (length) return tl::make_unexpected(std::wstring(L"both Content-Length and Transfer-Encoding"));
    // The joined value must be "chunked" alone, so "gzip, chunked" or two fields naming chunked
    // are refused.
    if (!sameText(*coding, "chunked")) return tl::make_unexpected(std::wstring(L"unsupported transfer coding"));
    return BodyFraming{BodyFraming::Kind::Chunked, 0};
  }
  // Without either field the body is taken as zero bytes long.
  if (!length) return BodyFraming{BodyFraming::Kind::Length, 0};
  const auto size = contentLength(*length);
  if (!size) return tl::make_unexpected(std::wstring(L"invalid Content-Length"));
  return BodyFraming{BodyFraming::Kind::Length, *size};
}

}  // namespace Ondara::LibRestServer
