#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ondara::LibRestServer {

/// What a reply says of its connection. An HTTP/1.1 connection stays open unless its reply says
/// that it closes; an HTTP/1.0 one closes unless its reply says that it is kept (RFC 9112, 9.3).
enum class ConnectionField { Omitted, Close, KeepAlive };

/// A reply as the server writes it on a connection.
struct WireReply {
  std::uint16_t status = 200;
  /// Header fields besides the framing ones, which `toText` adds itself.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  /// The reply's bytes: the status line, the fields, the body's length, the Connection field, and
  /// the body unless the reply answers a HEAD request.
  [[nodiscard]] std::string toText(bool withBody, ConnectionField connection) const;
};

/// A reply's status line and fields, with the body's length and the Connection field; up to the
/// empty line that ends them.
[[nodiscard]] std::string replyHead(std::uint16_t status,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::size_t bodySize, ConnectionField connection);

/// The reason phrase that goes with a status.
[[nodiscard]] std::string reasonPhrase(std::uint16_t status);

}  // namespace Ondara::LibRestServer
