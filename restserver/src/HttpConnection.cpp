#include "HttpConnection.h"

#include <cpprest/containerstream.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <string_view>
#include <vector>

#include "ConnectionRegistry.h"
#include "Responses.h"
#include "WireReply.h"

namespace Ondara::LibRestServer {

namespace asio = boost::asio;
using boost::system::error_code;
using web::http::http_request;
using web::http::http_response;

namespace {

/// A head larger than this is no request of this API (its longest line is a short path).
constexpr std::size_t maximumHeadSize = 64 * 1024;
/// How long an ending connection reads on after its last reply.
constexpr std::chrono::milliseconds lingerTime{2000};

ErrorReply malformed(const std::wstring& why) { return ErrorReply{400, L"Malformed request: " + why}; }

ErrorReply tooLarge(std::uint64_t limit) {
  return ErrorReply{413, L"Request body larger than " + std::to_wstring(limit) + L" bytes"};
}

std::vector<std::pair<std::string, std::string>> replyFields(const http_response& response) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : response.headers()) {
    if (sameText(name, "Content-Length") || sameText(name, "Transfer-Encoding") || sameText(name, "Connection")) {
      continue;
    }
    fields.emplace_back(name, value);
  }
  return fields;
}

using BodyReady = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

/// Hands the reply's body to `ready`: at once when the body is held in memory (every JSON, text
/// and picture reply), after reading it otherwise (a page from a file); nothing when it cannot be
/// read. Replies are many and small: the library's stream reading would pass each of them
/// between threads a dozen times.
void readBody(const http_response& response, const BodyReady& ready) {
  const auto stream = response.body();
  if (!stream.is_valid()) return ready(std::vector<std::uint8_t>{});
  auto buffer = stream.streambuf();
  if (buffer.has_size()) {
    const auto position = buffer.getpos(std::ios_base::in);
    const auto size = buffer.size();
    if (position >= 0 && static_cast<std::uint64_t>(position) <= size &&
        buffer.in_avail() >= size - static_cast<std::uint64_t>(position)) {
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(size - static_cast<std::uint64_t>(position));
      auto copied = buffer.getn(bytes->data(), bytes->size());
      const auto taken = [bytes, ready](const pplx::task<std::size_t>& read) {
        try {
          bytes->resize(read.get());
        } catch (const std::exception&) {
          return ready(std::nullopt);
        }
        ready(std::move(*bytes));
      };
      if (copied.is_done()) return taken(copied);
      copied.then(taken);
      return;
    }
  }
  auto sink = std::make_shared<concurrency::streams::container_buffer<std::vector<std::uint8_t>>>();
  stream.read_to_end(*sink).then([sink, ready](const pplx::task<std::size_t>& read) {
    try {
      read.get();
    } catch (const std::exception&) {
      return ready(std::nullopt);
    }
    ready(std::move(sink->collection()));
  });
}

/// Runs a continuation at once on the thread that completes its task: the reply's continuation
/// then runs where the handler replied, without a pass through the library's thread pool.
class InlineScheduler : public pplx::scheduler_interface {
 public:
  void schedule(pplx::TaskProc_t procedure, void* parameter) override { procedure(parameter); }
};

}  // namespace

HttpConnection::HttpConnection(asio::ip::tcp::socket client, const ListenerSettings& settings,
                               ConnectionRegistry& registry, std::shared_ptr<LibUtils::CallGate> replyGate)
    : client(std::move(client)),
      timer(this->client.get_executor()),
      settings(settings),
      registry(registry),
      replyGate(std::move(replyGate)) {}

void HttpConnection::start() {
  error_code ignored;
  // Replies are small and answered at once: Nagle's delay would add tens of milliseconds.
  client.set_option(asio::ip::tcp::no_delay(true), ignored);
  waitForRequest();
}

void HttpConnection::close() {
  asio::post(client.get_executor(), [self = shared_from_this()] { self->closeNow(); });
}

void HttpConnection::closeNow() {
  if (phase == Phase::Closed) return;
  phase = Phase::Closed;
  error_code ignored;
  client.close(ignored);
  timer.cancel();
  registry.remove(*this);
}

void HttpConnection::waitForRequest() {
  phase = Phase::Request;
  head.reset();
  chunks.reset();
  body.clear();
  headRequest = false;
  registry.waiting(*this);
  armTimer(settings.requestDeadline);
  if (pending.empty()) {
    readClient();
  } else {
    takeRequest();
  }
}

void HttpConnection::readClient() {
  if (clientReading) return;
  clientReading = true;
  client.async_read_some(
      asio::buffer(clientBuffer),
      [self = shared_from_this()](const error_code& error, std::size_t count) { self->onClientRead(error, count); });
}

void HttpConnection::onClientRead(const error_code& error, std::size_t count) {
  clientReading = false;
  switch (phase) {
    case Phase::Request:
      // A client that goes away, or stops sending, with a request unfinished gets no reply.
      if (error) return closeNow();
      pending.append(clientBuffer.data(), count);
      return takeRequest();
    case Phase::Ending:
      if (error) return closeNow();
      return readClient();
    case Phase::Exchange:
    case Phase::Closed: return;
  }
}

void HttpConnection::takeRequest() {
  if (!head) {
    // Empty lines before a request line are allowed.
    while (pending.compare(0, 2, "\r\n") == 0) pending.erase(0, 2);
    if (pending.empty()) return readClient();
    const auto taken = takeHead();
    if (!taken) return refuse(taken.error());
    if (!head) return readClient();
  }
  if (framing.kind == BodyFraming::Kind::Length) {
    if (pending.size() < framing.length) return continueOwed ? sendContinue() : readClient();
    body = pending.substr(0, static_cast<std::size_t>(framing.length));
    pending.erase(0, body.size());
    return handOn();
  }
  std::size_t consumed = 0;
  const ChunkedBody::Status status = chunks->feed(pending, consumed, &body);
  pending.erase(0, consumed);
  switch (status) {
    case ChunkedBody::Status::NeedMore: return continueOwed ? sendContinue() : readClient();
    case ChunkedBody::Status::Malformed: return refuse(malformed(L"chunked body"));
    case ChunkedBody::Status::TooLarge: return refuse(tooLarge(bodyLimit));
    case ChunkedBody::Status::Complete: return handOn();
  }
}

tl::expected<void, ErrorReply> HttpConnection::takeHead() {
  const auto size = headSize(pending);
  if (size.value_or(pending.size()) > maximumHeadSize) {
    return tl::make_unexpected(ErrorReply{431, L"Request head too large"});
  }
  if (!size) return {};
  auto parsed = parseHttpHead(std::string_view(pending).substr(0, *size));
  if (!parsed) return tl::make_unexpected(malformed(parsed.error()));
  const auto words = parsed->startWords();
  if (words.size() != 3 || words[0].empty() || words[1].empty()) {
    return tl::make_unexpected(malformed(L"request line"));
  }
  if (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0") return tl::make_unexpected(malformed(L"HTTP version"));
  const auto framed = requestFraming(*parsed);
  if (!framed) return tl::make_unexpected(malformed(framed.error()));
  // Most requests have no body: their target need not be read for a limit.
  const bool hasBody = framed->kind != BodyFraming::Kind::Length || framed->length > 0;
  bodyLimit = hasBody ? settings.bodyLimitOf(words[1]) : 0;
  // Refused before a byte of the body is read.
  if (framed->kind == BodyFraming::Kind::Length && framed->length > bodyLimit) {
    return tl::make_unexpected(tooLarge(bodyLimit));
  }
  pending.erase(0, *size);
  framing = *framed;
  if (framing.kind == BodyFraming::Kind::Chunked) chunks.emplace(bodyLimit);
  continueOwed = hasBody && words[2] == "HTTP/1.1" && parsed->hasToken("Expect", "100-continue");
  headRequest = words[0] == "HEAD";
  closeAfterReply = parsed->hasToken("Connection", "close") ||
                    (words[2] != "HTTP/1.1" && !parsed->hasToken("Connection", "keep-alive"));
  head = std::move(*parsed);
  return {};
}

void HttpConnection::sendContinue() {
  continueOwed = false;
  outgoing = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(client, asio::buffer(outgoing), [self = shared_from_this()](const error_code& error, std::size_t) {
    if (self->phase != Phase::Request) return;
    if (error) return self->closeNow();
    self->readClient();
  });
}

tl::expected<http_request, ErrorReply> HttpConnection::libraryRequest() {
  const auto words = head->startWords();
  http_request request(words[0]);
  try {
    request.set_request_uri(web::uri(words[1]));
  } catch (const std::exception&) {
    return tl::make_unexpected(malformed(L"request target"));
  }
  for (const auto& [name, value] : head->fields) request.headers().add(name, value);
  const auto impl = request._get_impl();
  error_code unknown;
  const auto peer = client.remote_endpoint(unknown);
  if (!unknown) impl->_set_remote_address(peer.address().to_string());
  // The body is whole already: the request's readers find it complete.
  const std::size_t size = body.size();
  impl->set_instream(concurrency::streams::bytestream::open_istream(std::move(body)));
  impl->_complete(size);
  body = std::string();
  return request;
}

void HttpConnection::handOn() {
  auto request = libraryRequest();
  if (!request) return refuse(request.error());
  phase = Phase::Exchange;
  timer.cancel();
  registry.busy(*this);
  awaitReply(*request);
  settings.handler(*request);
}

void HttpConnection::awaitReply(const http_request& request) {
  // Owned weakly: a connection closed meanwhile (by its client, for room, or by the listener's
  // close) has no reply to write, and must not be kept beyond the listener by a late reply.
  const std::weak_ptr<HttpConnection> weak = weak_from_this();
  const bool withBody = !headRequest;
  const bool closing = closeAfterReply;
  const auto deliver =
      LibUtils::CallGate::guarded(replyGate, [weak](std::optional<std::string> head, std::vector<std::uint8_t> body) {
        const auto self = weak.lock();
        if (!self) return;
        asio::post(self->client.get_executor(), [self, head = std::move(head), body = std::move(body)]() mutable {
          if (self->phase != Phase::Exchange) return;
          // A body that could not be read: the client learns it from the connection's end.
          if (!head) return self->closeNow();
          self->writeReply(std::move(*head), std::move(body));
        });
      });
  request.get_response().then(
      [withBody, closing, deliver](const http_response& response) {
        readBody(response, [response, withBody, closing, deliver](std::optional<std::vector<std::uint8_t>> body) {
          if (!body) return deliver(std::nullopt, std::vector<std::uint8_t>{});
          std::string head = replyHead(response.status_code(), replyFields(response), body->size(), closing);
          deliver(std::move(head), withBody ? std::move(*body) : std::vector<std::uint8_t>{});
        });
      },
      pplx::task_options(std::make_shared<InlineScheduler>()));
}

void HttpConnection::writeReply(std::string replyHead, std::vector<std::uint8_t> replyBody) {
  outgoing = std::move(replyHead);
  outgoingBody = std::move(replyBody);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(outgoing), asio::buffer(outgoingBody)};
  asio::async_write(client, buffers, [self = shared_from_this()](const error_code& error, std::size_t) {
    if (self->phase != Phase::Exchange) return;
    self->outgoingBody = {};
    if (error) return self->closeNow();
    if (self->closeAfterReply) return self->finish();
    self->waitForRequest();
  });
}

void HttpConnection::refuse(const ErrorReply& error) {
  logErrorReply(error);
  phase = Phase::Ending;
  timer.cancel();
  outgoing = errorWireReply(error).toText(!headRequest, true);
  asio::async_write(client, asio::buffer(outgoing), [self = shared_from_this()](const error_code& failed, std::size_t) {
    if (self->phase != Phase::Ending) return;
    if (failed) return self->closeNow();
    self->finish();
  });
}

void HttpConnection::finish() {
  phase = Phase::Ending;
  registry.waiting(*this);
  error_code ignored;
  client.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  armTimer(std::min<std::chrono::steady_clock::duration>(lingerTime, settings.requestDeadline));
  readClient();
}

void HttpConnection::armTimer(std::chrono::steady_clock::duration duration) {
  timer.expires_after(duration);
  timer.async_wait([self = shared_from_this()](const error_code& error) { self->onTimer(error); });
}

void HttpConnection::onTimer(const error_code& error) {
  // A wait cancelled, or overtaken by a later one, is no expiry.
  if (error || timer.expiry() > std::chrono::steady_clock::now()) return;
  switch (phase) {
    case Phase::Request:
      // A connection that has sent nothing of a request is closed quietly.
      if (head || !pending.empty()) return refuse(ErrorReply{408, L"Request not received in time"});
      return closeNow();
    case Phase::Ending: return closeNow();
    case Phase::Exchange:
    case Phase::Closed: return;
  }
}

}  // namespace Ondara::LibRestServer
