#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::LibRestServer {

/// A reply as the server writes it on a connection.
struct WireReply {
  std::uint16_t status = 200;
  /// Header fields besides the framing ones, which `toText` adds itself.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  /// The reply's bytes: the status line, the fields, the body's length, "Connection: close" when
  /// the connection ends after it, and the body unless the reply answers a HEAD request.
  [[nodiscard]] std::string toText(bool withBody, bool closing) const;
};

/// A reply's status line and fields, with the body's length and, when the connection ends after
/// it, "Connection: close"; up to the empty line that ends them.
[[nodiscard]] std::string replyHead(std::uint16_t status,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::size_t bodySize, bool closing);

/// The reason phrase that goes with a status.
[[nodiscard]] std::string reasonPhrase(std::uint16_t status);

}  // namespace Ondara::LibRestServer
