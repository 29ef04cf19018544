#pragma once

#include <cpprest/http_msg.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "ErrorReply.h"
#include "ReplyBody.h"
#include "WireReply.h"
#include "libutils/CallGate.h"

namespace Ondara::LibRestServer {

class ConnectionRegistry;

/// What every connection of the listener works with; owned by the listener, which outlives them.
struct ListenerSettings {
  /// The time a request has to arrive whole, counted from when the connection starts waiting
  /// for it (its opening, or the end of the reply before).
  std::chrono::milliseconds requestDeadline{30000};
  /// The time a client may take nothing of a reply (or a refusal) being written: it bounds each
  /// write, not the whole reply, which a client that keeps reading gets however long it takes.
  std::chrono::milliseconds replyDeadline{30000};
  /// The largest body that a request for the target (as sent) may carry.
  std::function<std::uint64_t(const std::string& target)> bodyLimitOf;
  /// True for a request whose path lies below the listener's base path; the others get the
  /// listener's own 404 without a body.
  std::function<bool(const web::http::http_request&)> underBasePath;
  /// Takes each whole request; its reply comes through the request object, at once or later.
  std::function<void(const web::http::http_request&)> handler;
};

/// One client connection of the listener. It reads each request whole, within its deadline and
/// its body limit, before the handler sees any of it, so no handler ever waits for a client. It
/// answers what it refuses itself (and ends the connection then), answers OPTIONS, TRACE and
/// paths outside the base path as the HTTP library's listener does, hands the rest to the
/// handler as the HTTP library's request object, with the method as the client spelled it, and
/// writes the reply before it reads the client's next request.
///
/// At most one write is in flight, and every read and write has a deadline: a client that takes
/// nothing of its reply for the reply deadline loses its connection, and a deadline that passes
/// while a write is in flight ends the connection rather than starting another write.
///
/// Its steps run on the strand of its socket (on any of the listener's threads); they keep it
/// alive through shared ownership. A reply made on another thread reaches it through the
/// listener's reply gate, which the listener closes before it goes.
///
/// No exception leaves a connection. Every step that runs on the listener's threads (its start,
/// the parser, the completions of reads, writes and timers, a reply coming back from the
/// handler, the handler itself, and the registry calls inside them) runs through `guarded`: what
/// one throws is logged once at error, with its text and the client's address, and ends this
/// connection alone. A request that was being read is answered 400, one with its handler 500,
/// both with the JSON error body (the head alone for HEAD); when a write is under way, or a
/// reply has begun, no whole reply can follow and the connection is closed instead. The
/// listener's threads catch, log and run on past anything that still escapes (see HttpListener).
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket client, const ListenerSettings& settings, ConnectionRegistry& registry,
                 std::shared_ptr<LibUtils::CallGate> replyGate);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  /// Admits the connection (the registry holds it already) and starts reading on its strand.
  void start();
  /// Closes the connection on its strand, without a reply; the registry forgets it. Callable from
  /// any thread.
  void close();

 private:
  enum class Phase {
    /// Reading a request from the client, under its deadline.
    Request,
    /// The request is with the handler; its reply is awaited.
    Exchange,
    /// The reply is being written; the client has the reply deadline to take it.
    Reply,
    /// The connection ends: a last reply is sent, then what the client still sends is read and
    /// dropped for a moment, so that the reply is not lost to a reset.
    Ending,
    Closed,
  };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void closeNow();
  /// The step, wrapped for the connection's strand: it keeps the connection alive until it has
  /// run, and what it throws ends the connection (see the class comment).
  template <typename Step>
  [[nodiscard]] auto guarded(Step step);
  /// Ends the connection after a step threw. What this throws itself is left to the listener's
  /// threads, which log it and run on.
  void stepFailed(const std::exception_ptr& failure);
  void begin();
  void waitForRequest();
  /// Parses what has arrived of the request; refuses it, hands it on once whole, or reads on.
  void takeRequest();
  /// Drops bytes that the request has used from the front of the buffer.
  void consume(std::size_t count);
  void readClient();
  /// Checks the head once it is whole and notes what it asks of the connection.
  [[nodiscard]] tl::expected<void, ErrorReply> takeHead();
  /// Refuses a head larger than the limit: a whole one, or, once the parser has been given the bytes
  /// at hand and still waits for the head's end, one that those bytes fill already.
  [[nodiscard]] tl::expected<void, ErrorReply> checkHeadSize() const;
  [[nodiscard]] tl::expected<void, ErrorReply> checkHead();
  /// The bytes of the buffer that the parser is given: all of them, but for a head, none from its
  /// first folded line on, and for the lines of a chunked body, which it holds whole before it takes
  /// them, only as many as such a line may have.
  [[nodiscard]] boost::asio::const_buffer parsedBytes() const;
  /// Looks through the bytes of a head that have arrived since the last look for its end and its
  /// first folded line (see headFoldAt).
  void scanHead();
  /// The bytes at the buffer's front that end the chunk of data before the line that the parser
  /// waits on, a chunked body's CR LF after a chunk's data: none before the first chunk.
  [[nodiscard]] std::size_t chunkDataEnd() const;
  /// Checks the bytes at hand that the parser waits on, those of a head or of a chunked body's
  /// line or trailer: refuses them when they pass their limit, when they can never end (lines
  /// that end otherwise than with CR LF, a head that has ended already), which no more bytes mend,
  /// or when they are a whole head within the limit with a folded line.
  [[nodiscard]] tl::expected<void, ErrorReply> checkUnfinished();
  [[nodiscard]] tl::expected<void, ErrorReply> checkLineEnds(bool inHead);
  /// The request read is a HEAD request: its method, the request line's first token, is "HEAD".
  [[nodiscard]] bool headRequested() const;
  /// What the reply to the request read says of the connection.
  [[nodiscard]] ConnectionField replyConnection() const;
  /// Tells a client that waits for leave to send its body to go ahead, then reads on.
  void sendContinue();
  /// A read of the request that ended without a request: refuses it, or closes quietly.
  void requestFailed(const boost::system::error_code& error);
  void handOn();
  [[nodiscard]] tl::expected<web::http::http_request, ErrorReply> libraryRequest();
  /// The listener's own answer to the request, when it gives one.
  [[nodiscard]] std::optional<WireReply> listenerAnswer(const web::http::http_request& request) const;
  /// Waits (off the strand) for the handler's reply and its whole body, then writes it.
  void awaitReply(const web::http::http_request& request);
  void writeReply(std::string replyHead, ReplyBody replyBody);
  /// Writes what is left of the reply, one write at a time.
  void writeReplyOn();
  void refuse(const ErrorReply& error);
  /// Writes the refusal, which its caller has logged, then ends the connection.
  void sendRefusal(const ErrorReply& error);
  void finish();
  void drain();
  void armRequestDeadline();
  void waitForRequestDeadline();
  void onRequestDeadline(const boost::system::error_code& error);

  boost::beast::tcp_stream stream;
  // The request's deadline, which a refusal (408) answers; the stream's own expiry, armed
  // before every read and write, closes the socket outright.
  boost::asio::steady_timer requestTimer;
  const ListenerSettings& settings;
  ConnectionRegistry& registry;
  const std::shared_ptr<LibUtils::CallGate> replyGate;
  // Runs a reply's continuation where the handler replied; one for every reply of the connection.
  const std::shared_ptr<pplx::scheduler_interface> inlineScheduler;
  Phase phase = Phase::Request;
  // The client's bytes not yet parsed: the request being read, and any sent after it.
  boost::beast::flat_buffer buffer;
  // The request being read.
  std::optional<Parser> parser;
  // The client's address, as the request object carries it.
  std::string peerAddress;
  // The client's address and port, as the log names the connection.
  std::wstring peerName = L"(address unknown)";
  std::chrono::steady_clock::time_point requestDue;
  bool requestExpired = false;
  bool requestTimerWaiting = false;
  // The bytes at the buffer's front whose line ends have been checked while the parser waits on
  // them (see checkLineEnds).
  std::size_t lineBytesChecked = 0;
  // The bytes of the request's head that the parser has taken from the buffer so far: the parser's
  // own limit no longer counts them (see checkHeadSize).
  std::size_t headBytesTaken = 0;
  // The bytes at the buffer's front that scanHead has looked through.
  std::size_t headBytesScanned = 0;
  // Where in the buffer the head's first folded line begins (obsolete line folding, RFC 9112 5.2),
  // once it has arrived. The head is refused; the parser, which would unfold the line itself, is
  // given nothing of it, and the head's size is known before it is refused for its fold.
  std::optional<std::size_t> headFoldAt;
  // Where in the buffer the head ends (past its empty line), once it has arrived.
  std::optional<std::size_t> headEnd;
  // The fields of the request's head, as the handler sees them; a chunked body's trailer fields,
  // which the parser adds to its message, stay out.
  web::http::http_headers headFields;
  // The largest body the request's target admits.
  std::uint64_t bodyLimit = 0;
  // One write at a time: the bytes below stay untouched until it completes.
  bool writing = false;
  bool continueOwed = false;
  bool headRequest = false;
  bool closeAfterReply = false;
  // An HTTP/1.0 client keeps its connection only when the reply says so.
  bool http10Client = false;
  // The bytes being written: a head (or a whole reply of the connection's own), and a body.
  std::string outgoing;
  ReplyBody outgoingBody;
  // How much of the reply's head and body has been written.
  std::size_t replyWritten = 0;
  // What an ending connection reads and drops.
  std::array<char, 4096> drained{};
};

}  // namespace Ondara::LibRestServer
