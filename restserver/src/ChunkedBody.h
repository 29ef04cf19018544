#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Ondara::LibRestServer {

/// Follows a chunked body as its bytes arrive, to find where it ends and, for a request, to
/// collect its content within a limit. Every part is bounded: the content by the limit, a size
/// line and the trailer by sizes no honest sender comes near.
class ChunkedBody {
 public:
  enum class Status {
    /// The body goes on: feed the next bytes.
    NeedMore,
    /// The body ended; the bytes after it belong to the next message.
    Complete,
    /// Not chunked framing.
    Malformed,
    /// The content exceeds the limit.
    TooLarge,
  };

  /// `contentLimit`: the most content bytes accepted.
  explicit ChunkedBody(std::uint64_t contentLimit);

  /// Reads from `bytes` up to the body's end; `consumed` tells how many bytes belong to the body.
  /// The content is appended to `content` when one is given.
  Status feed(std::string_view bytes, std::size_t& consumed, std::string* content = nullptr);

 private:
  enum class Part { SizeLine, Data, DataEnd, Trailer };

  /// One line without its CR LF, in `line`.
  Status readLine();
  Status readSizeLine();
  Status readTrailerLine();

  const std::uint64_t contentLimit;
  std::uint64_t contentSize = 0;
  Part part = Part::SizeLine;
  std::string line;
  std::uint64_t dataLeft = 0;
  std::size_t trailerSize = 0;
};

}  // namespace Ondara::LibRestServer
