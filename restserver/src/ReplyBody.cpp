#include "ReplyBody.h"

#include <cpprest/containerstream.h>
#include <cpprest/rawptrstream.h>

#include <exception>
#include <ios>
#include <utility>

namespace Ondara::LibRestServer {

namespace streams = concurrency::streams;
using web::http::http_response;

namespace {

using StreamBuffer = streams::details::basic_streambuf<std::uint8_t>;

/// A stream buffer that reads bytes in place, together with the bytes it reads.
struct BytesWithReader {
  SharedBytes bytes;
  std::shared_ptr<StreamBuffer> reader;
};

/// The in-memory body that the stream holds, in place; nothing for a stream that reads from
/// elsewhere (a file) or has been read from already.
std::optional<boost::asio::const_buffer> bytesInPlace(streams::streambuf<std::uint8_t> buffer) {
  if (!buffer.can_read() || !buffer.has_size()) return std::nullopt;
  const auto position = buffer.getpos(std::ios_base::in);
  if (position != 0) return std::nullopt;
  const std::uint64_t size = buffer.size();
  if (size == 0) return boost::asio::const_buffer();
  std::uint8_t* data = nullptr;
  std::size_t count = 0;
  if (!buffer.acquire(data, count)) return std::nullopt;
  // Only a look at where the bytes lie: the read position stays.
  buffer.release(data, 0);
  if (count != size) return std::nullopt;
  return boost::asio::const_buffer(data, count);
}

}  // namespace

ReplyBody::ReplyBody(std::shared_ptr<const void> owner, boost::asio::const_buffer bytes)
    : owner(std::move(owner)), view(bytes) {}

streams::istream sharedBytesStream(SharedBytes bytes) {
  const auto held = std::make_shared<BytesWithReader>();
  held->reader = streams::rawptr_buffer<std::uint8_t>(bytes->data(), bytes->size()).get_base();
  held->bytes = std::move(bytes);
  // The reader's handle holds the bytes too.
  return streams::istream(streams::streambuf<std::uint8_t>(std::shared_ptr<StreamBuffer>(held, held->reader.get())));
}

void readReplyBody(const http_response& response, const ReplyBodyReady& ready) {
  const auto stream = response.body();
  if (!stream.is_valid()) return ready(ReplyBody{});
  if (const auto bytes = bytesInPlace(stream.streambuf())) {
    // The reply holds its body stream, and the stream its bytes.
    return ready(ReplyBody(response._get_impl(), *bytes));
  }
  auto sink = std::make_shared<streams::container_buffer<std::vector<std::uint8_t>>>();
  stream.read_to_end(*sink).then([sink, ready](const pplx::task<std::size_t>& read) {
    try {
      read.get();
    } catch (const std::exception&) {
      return ready(std::nullopt);
    }
    const auto& bytes = sink->collection();
    ready(ReplyBody(sink, boost::asio::buffer(bytes)));
  });
}

}  // namespace Ondara::LibRestServer
