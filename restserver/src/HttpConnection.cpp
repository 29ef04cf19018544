#include "HttpConnection.h"

#include <cpprest/containerstream.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <exception>
#include <gsl/gsl_assert>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "ConnectionRegistry.h"
#include "ReplyBody.h"
#include "Responses.h"
#include "libutils/Log.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace Log = LibUtils::Log;
using boost::system::error_code;
using web::http::http_request;
using web::http::http_response;

namespace {

/// A head larger than this is no request of this API (its longest line is a short path).
constexpr std::uint32_t maximumHeadSize = 64 * 1024;
/// The most that a chunked body's line may have: a chunk's size line, or the last chunk with its
/// trailer; the CR LF that ends the chunk of data before it is that chunk's. The parser holds such
/// a line whole before it takes it, and stores the trailer's fields in a field store that throws
/// for a name or value from 65,534 bytes on: the head's limit keeps every field below that.
constexpr std::size_t maximumChunkLineSize = maximumHeadSize;
/// The client's bytes held at once: a head, and what arrived after it. A body goes on into the
/// request as it arrives.
constexpr std::size_t maximumBuffered = 2 * maximumHeadSize;
/// The most read off the socket at once.
constexpr std::size_t readSize = 16 * 1024;
/// The most of a reply the system holds for a client beyond what the client has been sent.
constexpr int unsentReplyLimit = 128 * 1024;
/// How long an ending connection reads on after its last reply.
constexpr std::chrono::milliseconds lingerTime{2000};

ErrorReply malformed(const std::wstring& why) { return ErrorReply{400, L"Malformed request: " + why}; }

ErrorReply headTooLarge() { return ErrorReply{431, L"Request head too large"}; }

/// A field line folded onto the next (RFC 9112 5.2): refused as the other obsolete forms are.
ErrorReply foldedLine() { return malformed(L"obsolete line folding"); }

/// The bytes hold a line that begins with white space: a field folded onto it, in bytes made of
/// whole field lines (the start of a field line is never one).
bool holdsFold(const char* bytes, std::size_t size) {
  for (std::size_t at = 2; at < size; ++at) {
    if ((bytes[at] == ' ' || bytes[at] == '\t') && bytes[at - 1] == '\n' && bytes[at - 2] == '\r') return true;
  }
  return false;
}

ErrorReply tooLarge(std::uint64_t limit) {
  return ErrorReply{413, L"Request body larger than " + std::to_wstring(limit) + L" bytes"};
}

std::wstring widened(const std::string& text) { return widenMessage(text.c_str()); }

std::vector<std::pair<std::string, std::string>> replyFields(const http_response& response) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : response.headers()) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
        beast::iequals(name, "Connection")) {
      continue;
    }
    fields.emplace_back(name, value);
  }
  return fields;
}

/// A character of a token (RFC 9110, 5.6.2), such as a method.
bool isTokenCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool hasToken(const http::request_parser<http::string_body>::value_type& request, http::field name,
              beast::string_view token) {
  const auto fields = request.equal_range(name);
  for (auto field = fields.first; field != fields.second; ++field) {
    for (const auto item : http::token_list(field->value())) {
      if (beast::iequals(item, token)) return true;
    }
  }
  return false;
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
    : stream(std::move(client)),
      requestTimer(stream.get_executor()),
      settings(settings),
      registry(registry),
      replyGate(std::move(replyGate)),
      inlineScheduler(std::make_shared<InlineScheduler>()),
      buffer(maximumBuffered) {}

template <typename Step>
auto HttpConnection::guarded(Step step) {
  return [self = shared_from_this(), step = std::move(step)](auto&&... arguments) mutable {
    try {
      step(std::forward<decltype(arguments)>(arguments)...);
    } catch (...) {
      self->stepFailed(std::current_exception());
    }
  };
}

void HttpConnection::stepFailed(const std::exception_ptr& failure) {
  // The text may quote the client's bytes (a parser's message).
  const std::wstring message = LibUtils::exceptionText(failure, L"Unknown exception");
  Log::log(L"REST: Unhandled exception on connection " + peerName + L" : " + loggedClientText(message), Log::error,
           Log::general);
  if (phase == Phase::Closed) return;
  // A write under way, or a reply begun, leaves no room for a whole reply of another.
  if (writing || phase == Phase::Reply || phase == Phase::Ending) return closeNow();
  // While the request is read, what broke is the reading of the client's bytes; after that, the
  // server's own handling.
  const bool reading = parser && !parser->is_done();
  try {
    sendRefusal(reading ? malformed(message) : ErrorReply{500, message});
  } catch (...) {
    closeNow();
  }
}

void HttpConnection::start() {
  // Waiting from its admission, before its first step has run: a crowd of newcomers makes room
  // by closing those that came first, never by finding no connection that waits.
  registry.waiting(*this);
  // The first step runs on the connection's strand like every other, under its guard.
  asio::post(stream.get_executor(), guarded([this] { begin(); }));
}

void HttpConnection::begin() {
  error_code ignored;
  // Replies are small and answered at once: Nagle's delay would add tens of milliseconds.
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  // The reply deadline runs from each write. Without a limit on the bytes queued but not yet sent,
  // the system lets a write go on only once half of a sending buffer grown to megabytes has
  // drained, which a slow client that keeps reading may take longer than the deadline to do.
  const int unsentLimit = unsentReplyLimit;
  ::setsockopt(stream.socket().native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
  const auto peer = stream.socket().remote_endpoint(ignored);
  if (!ignored) {
    peerAddress = peer.address().to_string();
    peerName = widened(peerAddress + ":" + std::to_string(peer.port()));
  }
  waitForRequest();
}

void HttpConnection::close() {
  asio::post(stream.get_executor(), guarded([this] { closeNow(); }));
}

void HttpConnection::closeNow() {
  if (phase == Phase::Closed) return;
  phase = Phase::Closed;
  // A write in flight ends with an error; its bytes stay with this object until then.
  stream.close();
  requestTimer.cancel();
  registry.remove(*this);
}

void HttpConnection::waitForRequest() {
  phase = Phase::Request;
  parser.emplace();
  // The parser counts against this only the bytes of the head that it has not taken yet; the
  // connection counts those it has taken (see checkHeadSize).
  parser->header_limit(maximumHeadSize);
  headBytesTaken = 0;
  headBytesScanned = 0;
  headFoldAt.reset();
  headEnd.reset();
  // The body's limit depends on the target: it is set once the head has been read.
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  lineBytesChecked = 0;
  headRequest = false;
  continueOwed = false;
  armRequestDeadline();
  takeRequest();
}

void HttpConnection::takeRequest() {
  if (!parser->got_some()) {
    // Empty lines before a request line are allowed (RFC 9112, 2.2); dropped in one pass.
    const auto bytes = static_cast<const char*>(buffer.data().data());
    std::size_t empty = 0;
    while (buffer.size() - empty >= 2 && bytes[empty] == '\r' && bytes[empty + 1] == '\n') empty += 2;
    consume(empty);
    if (buffer.size() == 1 && bytes[empty] == '\r') return readClient();
  }
  if (!parser->is_header_done()) scanHead();
  // The parser takes what it can of the bytes at hand, on this thread: the head once it is
  // whole, then the body as it comes.
  while (buffer.size() > 0 && !parser->is_done()) {
    const bool headBefore = parser->is_header_done();
    error_code error;
    const std::size_t used = parser->put(parsedBytes(), error);
    // The parser takes a chunked body's last chunk and trailer in one step of their own, and
    // unfolds a folded trailer field itself: the bytes it took show the fold.
    const bool foldedTrailer = headBefore && parser->is_done() && parser->chunked() &&
                               holdsFold(static_cast<const char*>(buffer.data().data()), used);
    consume(used);
    // Not eager, the parser stops at the head's end: what it takes until then is the head's.
    if (!headBefore) headBytesTaken += used;
    if (foldedTrailer) return refuse(foldedLine());
    if (error && error != http::error::need_more) return requestFailed(error);
    if (!headBefore && parser->is_header_done()) {
      const auto taken = takeHead();
      if (!taken) return refuse(taken.error());
      // A client that sent some of its body already needs no leave.
      if (continueOwed && !parser->is_done() && buffer.size() == 0) return sendContinue();
    }
    if (error || used == 0) break;
  }
  if (parser->is_done()) return handOn();
  const auto checked = checkUnfinished();
  if (!checked) return refuse(checked.error());
  readClient();
}

void HttpConnection::consume(std::size_t count) {
  buffer.consume(count);
  lineBytesChecked -= std::min(lineBytesChecked, count);
  headBytesScanned -= std::min(headBytesScanned, count);
  // The parser is given nothing from a folded line on: the line stays in the buffer.
  if (headFoldAt) *headFoldAt -= count;
  if (headEnd) *headEnd -= std::min(*headEnd, count);
}

asio::const_buffer HttpConnection::parsedBytes() const {
  if (!parser->is_header_done()) return asio::buffer(buffer.data(), headFoldAt.value_or(buffer.size()));
  if (!parser->chunked()) return buffer.data();
  return asio::buffer(buffer.data(), chunkDataEnd() + maximumChunkLineSize);
}

void HttpConnection::scanHead() {
  const auto bytes = static_cast<const char*>(buffer.data().data());
  // The parser takes a head's lines whole: once it has taken any, the buffer begins a line.
  const auto lineStart = [&](std::size_t at) {
    return at == 0 ? headBytesTaken > 0 : at >= 2 && bytes[at - 2] == '\r' && bytes[at - 1] == '\n';
  };
  // Nothing after the head's end is the head's: a body may hold any bytes.
  for (; !headEnd && headBytesScanned < buffer.size(); ++headBytesScanned) {
    const std::size_t at = headBytesScanned;
    if (bytes[at] == '\n' && at >= 1 && bytes[at - 1] == '\r' && lineStart(at - 1)) {
      headEnd = at + 1;
    } else if (!headFoldAt && (bytes[at] == ' ' || bytes[at] == '\t') && lineStart(at)) {
      headFoldAt = at;
    }
  }
}

std::size_t HttpConnection::chunkDataEnd() const {
  // The parser has taken a chunk's data once the body has any: a chunk has one byte at least.
  return parser->get().body().empty() ? 0 : 2;
}

void HttpConnection::readClient() {
  const std::size_t room = std::min(buffer.max_size() - buffer.size(), readSize);
  if (room == 0) return refuse(headTooLarge());
  stream.expires_at(requestDue + settings.replyDeadline);
  stream.async_read_some(buffer.prepare(room), guarded([this](const error_code& error, std::size_t count) {
                           if (phase != Phase::Request) return;
                           buffer.commit(count);
                           if (error || requestExpired) return requestFailed(error);
                           takeRequest();
                         }));
}

tl::expected<void, ErrorReply> HttpConnection::takeHead() {
  const auto bounded = checkHeadSize();
  if (!bounded) return bounded;
  const auto checked = checkHead();
  if (!checked) return checked;
  const auto& request = parser->get();
  headRequest = headRequested();
  closeAfterReply = !request.keep_alive();
  http10Client = request.version() == 10;
  continueOwed = request.version() == 11 && hasToken(request, http::field::expect, "100-continue");
  headFields.clear();
  for (const auto& field : request) headFields.add(std::string(field.name_string()), std::string(field.value()));
  return {};
}

tl::expected<void, ErrorReply> HttpConnection::checkHeadSize() const {
  // The parser holds its limit against the bytes of a head that it has not taken: the request line
  // and the fields that it takes from an unfinished head as they arrive drop out of its count, and
  // it may take a request line and then a limit's worth of fields at one go. Its limit may not be
  // changed once a head has begun, so the whole head is counted here, as it is taken.
  if (parser->is_header_done()) {
    if (headBytesTaken > maximumHeadSize) return tl::make_unexpected(headTooLarge());
    return {};
  }
  // The parser has been given every byte at hand and found no end of the head in them: the head
  // goes on beyond them. Refused now rather than when the rest has come, which may be never.
  if (headBytesTaken + buffer.size() >= maximumHeadSize) return tl::make_unexpected(headTooLarge());
  return {};
}

tl::expected<void, ErrorReply> HttpConnection::checkHead() {
  const auto& request = parser->get();
  // The parser takes any HTTP/d.d; this API speaks 1.0 and 1.1 only.
  if (request.version() != 10 && request.version() != 11) return tl::make_unexpected(malformed(L"HTTP version"));
  // The parser accepts a request without Host, or with two: RFC 9112 (3.2) refuses both.
  const auto hosts = request.equal_range(http::field::host);
  const auto hostCount = std::distance(hosts.first, hosts.second);
  if (hostCount > 1 || (hostCount == 0 && request.version() == 11)) {
    return tl::make_unexpected(malformed(L"Host field"));
  }
  if (request.find(http::field::transfer_encoding) != request.end()) {
    // The parser accepts a transfer coding on HTTP/1.0, which has none (RFC 9112, 6.1), and takes
    // a coding list that does not end the body with "chunked" ("chunked, identity", "xchunked")
    // as a request without a body, so that the body would be read as the next request. A body is
    // framed by "chunked" alone or not at all.
    if (request.version() == 10) return tl::make_unexpected(malformed(L"transfer coding on HTTP/1.0"));
    const auto codings = request.equal_range(http::field::transfer_encoding);
    if (std::distance(codings.first, codings.second) != 1 || !beast::iequals(codings.first->value(), "chunked")) {
      return tl::make_unexpected(malformed(L"unsupported transfer coding"));
    }
  }
  const bool hasBody = parser->chunked() || parser->content_length().value_or(0) > 0;
  bodyLimit = hasBody ? settings.bodyLimitOf(std::string(request.target())) : 0;
  // Refused before a byte of the body is read.
  if (parser->content_length().value_or(0) > bodyLimit) return tl::make_unexpected(tooLarge(bodyLimit));
  if (hasBody) parser->body_limit(bodyLimit);
  return {};
}

tl::expected<void, ErrorReply> HttpConnection::checkUnfinished() {
  if (!parser->is_header_done()) {
    // A folded head is refused once it is whole, or once it passes the limit.
    if (headFoldAt && headEnd) {
      if (headBytesTaken + *headEnd > maximumHeadSize) return tl::make_unexpected(headTooLarge());
      return tl::make_unexpected(foldedLine());
    }
    const auto bounded = checkHeadSize();
    if (!bounded) return bounded;
    return checkLineEnds(true);
  }
  // The parser takes a chunk's data as it comes: what it leaves at the buffer's front is a line
  // of the chunked body, which it takes once whole, or the last chunk with its trailer.
  if (!parser->chunked() || buffer.size() == 0) return {};
  if (buffer.size() >= chunkDataEnd() + maximumChunkLineSize)
    return tl::make_unexpected(ErrorReply{431, L"Request chunk line or trailer too large"});
  return checkLineEnds(false);
}

tl::expected<void, ErrorReply> HttpConnection::checkLineEnds(bool inHead) {
  // The parser, once it has asked for more of a head, looks at it again only when an empty line
  // (CR LF CR LF) has arrived, and at a chunked body's line only when a CR LF has: lines that end
  // otherwise never show one. Neither a head nor a chunk's line nor a trailer holds a CR or LF of
  // its own. Each byte is checked once, against the one before it: the bytes that the parser has
  // taken end a line, or a chunk's data.
  const auto bytes = static_cast<const char*>(buffer.data().data());
  for (; lineBytesChecked < buffer.size(); ++lineBytesChecked) {
    const std::size_t at = lineBytesChecked;
    const bool lineFeed = bytes[at] == '\n';
    if (lineFeed != (at > 0 && bytes[at - 1] == '\r')) {
      return tl::make_unexpected(malformed(widened(http::make_error_code(http::error::bad_line_ending).message())));
    }
    // The head has ended, and the parser still waits for a part of it (a version that is cut
    // short, for one) that can only come in its place.
    if (inHead && lineFeed && at >= 3 && bytes[at - 2] == '\n' && bytes[at - 3] == '\r') {
      return tl::make_unexpected(malformed(L"incomplete head"));
    }
  }
  return {};
}

bool HttpConnection::headRequested() const {
  if (headRequest) return true;
  if (!parser) return false;
  // The parser has read the request line, and taken it from the buffer.
  if (!parser->get().method_string().empty()) return parser->get().method() == http::verb::head;
  // A head refused before the parser could read its request line (an unknown version, lines that
  // end otherwise than with CR LF, a line too long): the line starts at the buffer's front.
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  const std::string_view method = "HEAD";
  return bytes.size() > method.size() && bytes.substr(0, method.size()) == method &&
         !isTokenCharacter(bytes[method.size()]);
}

ConnectionField HttpConnection::replyConnection() const {
  if (closeAfterReply) return ConnectionField::Close;
  return http10Client ? ConnectionField::KeepAlive : ConnectionField::Omitted;
}

void HttpConnection::sendContinue() {
  Expects(!writing);
  writing = true;
  outgoing = "HTTP/1.1 100 Continue\r\n\r\n";
  // Within the request's deadline, which closes the connection if it passes meanwhile.
  stream.expires_at(requestDue);
  asio::async_write(stream, asio::buffer(outgoing), guarded([this](const error_code& error, std::size_t) {
                      writing = false;
                      if (phase != Phase::Request) return;
                      if (error || requestExpired) return closeNow();
                      readClient();
                    }));
}

void HttpConnection::requestFailed(const error_code& error) {
  if (requestExpired) {
    // A connection that has sent nothing of a request is closed quietly.
    if (parser->got_some() || buffer.size() > 0) return refuse(ErrorReply{408, L"Request not received in time"});
    return closeNow();
  }
  // After the head, the parser's own limit is that of a folded trailer field it unfolds.
  if (error == http::error::header_limit) return refuse(parser->is_header_done() ? foldedLine() : headTooLarge());
  if (error == http::error::body_limit) return refuse(tooLarge(bodyLimit));
  // A client that goes away, or stops sending, with a request unfinished gets no reply.
  if (error == http::error::end_of_stream || error == http::error::partial_message ||
      error.category() != http::make_error_code(http::error::bad_method).category()) {
    return closeNow();
  }
  refuse(malformed(widened(error.message())));
}

tl::expected<http_request, ErrorReply> HttpConnection::libraryRequest() {
  auto& message = parser->get();
  http_request request(std::string(message.method_string()));
  try {
    request.set_request_uri(web::uri(std::string(message.target())));
  } catch (const std::exception&) {
    return tl::make_unexpected(malformed(L"request target"));
  }
  request.headers() = std::move(headFields);
  const auto impl = request._get_impl();
  if (!peerAddress.empty()) impl->_set_remote_address(peerAddress);
  // The body is whole already: the request's readers find it complete.
  std::string body = std::move(message.body());
  const std::size_t size = body.size();
  impl->set_instream(concurrency::streams::bytestream::open_istream(std::move(body)));
  impl->_complete(size);
  return request;
}

std::optional<WireReply> HttpConnection::listenerAnswer(const http_request& request) const {
  // The HTTP library's listener answers these itself, without the handler and without the
  // handler's CORS header; clients may rely on them.
  if (!settings.underBasePath(request)) return WireReply{404, {}, {}};
  if (request.method() == "OPTIONS") {
    // The methods registered with the listener one by one: none, its one handler takes them all.
    return WireReply{200, {{"Allow", ""}}, {}};
  }
  if (request.method() == "TRACE") {
    try {
      return WireReply{200, {{"Content-Type", "message/http"}}, request.to_string()};
    } catch (const std::exception&) {
      // The library's bare 500 for a request it cannot echo.
      return WireReply{500, {}, {}};
    }
  }
  return std::nullopt;
}

void HttpConnection::handOn() {
  auto request = libraryRequest();
  if (!request) return refuse(request.error());
  parser.reset();
  if (const auto answer = listenerAnswer(*request)) {
    return writeReply(answer->toText(!headRequest, replyConnection()), {});
  }
  phase = Phase::Exchange;
  registry.busy(*this);
  awaitReply(*request);
  // A handler that throws is answered 500 by this step's guard; a reply it made before comes too
  // late for the connection, which has moved on.
  settings.handler(*request);
}

void HttpConnection::awaitReply(const http_request& request) {
  // Owned weakly: a connection closed meanwhile (by its client, for room, or by the listener's
  // close) has no reply to write, and must not be kept beyond the listener by a late reply.
  const std::weak_ptr<HttpConnection> weak = weak_from_this();
  const bool withBody = !headRequest;
  const ConnectionField connection = replyConnection();
  const auto deliver = LibUtils::CallGate::guarded(replyGate, [weak](std::optional<std::string> head, ReplyBody body) {
    const auto self = weak.lock();
    if (!self) return;
    HttpConnection& connection = *self;
    asio::post(connection.stream.get_executor(),
               connection.guarded([&connection, head = std::move(head), body = std::move(body)]() mutable {
                 if (connection.phase != Phase::Exchange) return;
                 // A reply that could not be made: the client learns it from the connection's end.
                 if (!head) return connection.closeNow();
                 connection.writeReply(std::move(*head), std::move(body));
               }));
  });
  // The continuations end the task chain: whatever fails in them must be caught here, since the
  // task library ends the process for an exception that nobody observed.
  const auto fail = [deliver]() noexcept {
    try {
      deliver(std::nullopt, ReplyBody{});
    } catch (...) {
      // Nothing left to tell the connection with; the listener's close ends it.
    }
  };
  request.get_response().then(
      [withBody, connection, deliver, fail](const pplx::task<http_response>& replied) noexcept {
        try {
          const http_response response = replied.get();
          readReplyBody(response, [response, withBody, connection, deliver, fail](std::optional<ReplyBody> body) {
            try {
              if (!body) return fail();
              std::string head = replyHead(response.status_code(), replyFields(response), body->size(), connection);
              deliver(std::move(head), withBody ? std::move(*body) : ReplyBody{});
            } catch (...) {
              fail();
            }
          });
        } catch (...) {
          fail();
        }
      },
      pplx::task_options(inlineScheduler));
}

void HttpConnection::writeReply(std::string replyHead, ReplyBody replyBody) {
  Expects(!writing);
  phase = Phase::Reply;
  // A client that does not take its reply waits like one that sends nothing: it may lose its
  // connection to a newcomer.
  registry.waiting(*this);
  outgoing = std::move(replyHead);
  outgoingBody = std::move(replyBody);
  replyWritten = 0;
  writeReplyOn();
}

void HttpConnection::writeReplyOn() {
  writing = true;
  const std::size_t bodyWritten = replyWritten > outgoing.size() ? replyWritten - outgoing.size() : 0;
  const std::array<asio::const_buffer, 2> rest{asio::buffer(outgoing) + replyWritten,
                                               outgoingBody.bytes() + bodyWritten};
  // Each write takes what the connection accepts at the time, under a deadline of its own: a
  // client that keeps taking its reply gets it whole, however long that takes, and one that takes
  // nothing for the deadline loses its connection.
  stream.expires_after(settings.replyDeadline);
  stream.async_write_some(rest, guarded([this](const error_code& error, std::size_t count) {
                            writing = false;
                            if (phase != Phase::Reply) return;
                            if (error) return closeNow();
                            replyWritten += count;
                            if (replyWritten < outgoing.size() + outgoingBody.size()) return writeReplyOn();
                            // Shared bytes go back as soon as this reply is done with them.
                            outgoingBody = {};
                            if (closeAfterReply) return finish();
                            waitForRequest();
                          }));
}

void HttpConnection::refuse(const ErrorReply& error) {
  logErrorReply(error);
  sendRefusal(error);
}

void HttpConnection::sendRefusal(const ErrorReply& error) {
  Expects(!writing);
  phase = Phase::Ending;
  writing = true;
  // A client that does not take its refusal waits like one that does not take its reply.
  registry.waiting(*this);
  // A refusal may come before the head has been checked, or read whole: a HEAD request's is
  // known from its request line.
  outgoing = errorWireReply(error).toText(!headRequested(), ConnectionField::Close);
  stream.expires_after(settings.replyDeadline);
  asio::async_write(stream, asio::buffer(outgoing), guarded([this](const error_code& failed, std::size_t) {
                      writing = false;
                      if (phase != Phase::Ending) return;
                      if (failed) return closeNow();
                      finish();
                    }));
}

void HttpConnection::finish() {
  phase = Phase::Ending;
  registry.waiting(*this);
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::min<std::chrono::steady_clock::duration>(lingerTime, settings.requestDeadline));
  drain();
}

void HttpConnection::drain() {
  // The expiry armed in finish() bounds the whole drain: it closes the socket when it passes.
  stream.async_read_some(asio::buffer(drained), guarded([this](const error_code& error, std::size_t) {
                           if (phase != Phase::Ending) return;
                           if (error) return closeNow();
                           drain();
                         }));
}

void HttpConnection::armRequestDeadline() {
  requestExpired = false;
  requestDue = std::chrono::steady_clock::now() + settings.requestDeadline;
  // A wait already under way ends earlier and waits on from there: one wait per deadline rather
  // than one per request, which a client that polls sends many of.
  if (!requestTimerWaiting) waitForRequestDeadline();
}

void HttpConnection::waitForRequestDeadline() {
  requestTimerWaiting = true;
  requestTimer.expires_at(requestDue);
  requestTimer.async_wait(guarded([this](const error_code& error) { onRequestDeadline(error); }));
}

void HttpConnection::onRequestDeadline(const error_code& error) {
  requestTimerWaiting = false;
  // Closed; or not waiting for a request, whose next one waits anew.
  if (error || phase != Phase::Request) return;
  if (std::chrono::steady_clock::now() < requestDue) return waitForRequestDeadline();
  requestExpired = true;
  // A deadline that passes while the leave to send a body is being written ends the connection:
  // a second write must not start beside it.
  if (writing) return closeNow();
  // The read ends at once; its completion answers the expiry.
  error_code ignored;
  stream.socket().cancel(ignored);
}

}  // namespace Ondara::LibRestServer
