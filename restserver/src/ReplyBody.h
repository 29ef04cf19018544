#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/streams.h>

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ondara::LibRestServer {

/// Bytes that replies share read-only, such as a chamber picture's TIFF: every reply that sends
/// them holds them, so they live as long as one still does.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

/// A reply's body as a connection writes it: bytes that lie where the reply put them (the reply's
/// own in-memory body, or bytes it shares with other replies), held alive by this body and never
/// copied.
class ReplyBody {
 public:
  ReplyBody() = default;
  /// The bytes `bytes`, which `owner` keeps alive.
  ReplyBody(std::shared_ptr<const void> owner, boost::asio::const_buffer bytes);

  [[nodiscard]] boost::asio::const_buffer bytes() const { return view; }
  [[nodiscard]] std::size_t size() const { return view.size(); }

 private:
  std::shared_ptr<const void> owner;
  boost::asio::const_buffer view;
};

/// A body stream over shared bytes, without copying them: the stream holds them while it lives.
[[nodiscard]] concurrency::streams::istream sharedBytesStream(SharedBytes bytes);

using ReplyBodyReady = std::function<void(std::optional<ReplyBody>)>;

/// Hands the reply's body to `ready`: at once when it lies in memory whole (every JSON, text and
/// picture reply), where it lies; after reading it otherwise (a page from a file); nothing when
/// it cannot be read. Replies are many and small: the library's stream reading would pass each of
/// them between threads a dozen times.
void readReplyBody(const web::http::http_response& response, const ReplyBodyReady& ready);

}  // namespace Ondara::LibRestServer
