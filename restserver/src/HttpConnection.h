#pragma once

#include <cpprest/http_msg.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChunkedBody.h"
#include "ErrorReply.h"
#include "HttpHead.h"
#include "libutils/CallGate.h"

namespace Ondara::LibRestServer {

class ConnectionRegistry;

/// What every connection of the listener works with; owned by the listener, which outlives them.
struct ListenerSettings {
  /// The time a request has to arrive whole, counted from when the connection starts waiting
  /// for it (its opening, or the end of the reply before).
  std::chrono::milliseconds requestDeadline{30000};
  /// The largest body that a request for the target (as sent) may carry.
  std::function<std::uint64_t(const std::string& target)> bodyLimitOf;
  /// Takes each whole request; its reply comes through the request object, at once or later.
  std::function<void(const web::http::http_request&)> handler;
};

/// One client connection of the listener. It reads each request whole, within its deadline and
/// its body limit, before the handler sees any of it, so no handler ever waits for a client. It
/// answers what it refuses itself (and ends the connection then), hands what it accepts to the
/// handler as the HTTP library's request object, with the method as the client spelled it, and
/// writes the reply before it reads the client's next request.
///
/// Its steps run on the strand of its socket (on any of the listener's threads); they keep it
/// alive through shared ownership. A reply made on another thread reaches it through the
/// listener's reply gate, which the listener closes before it goes.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket client, const ListenerSettings& settings, ConnectionRegistry& registry,
                 std::shared_ptr<LibUtils::CallGate> replyGate);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void start();
  /// Closes the connection on its strand, without a reply; the registry forgets it. Callable from
  /// any thread.
  void close();

 private:
  enum class Phase {
    /// Reading a request from the client, under its deadline.
    Request,
    /// The request is with the handler; its reply is awaited, then written.
    Exchange,
    /// The connection ends: a last reply is sent, then what the client still sends is read and
    /// dropped for a moment, so that the reply is not lost to a reset.
    Ending,
    Closed,
  };

  void closeNow();
  void waitForRequest();
  void readClient();
  void onClientRead(const boost::system::error_code& error, std::size_t count);
  /// Reads what has arrived of the request; refuses it, hands it on once whole, or reads on.
  void takeRequest();
  [[nodiscard]] tl::expected<void, ErrorReply> takeHead();
  /// Tells a client that waits for leave to send its body to go ahead, then reads on.
  void sendContinue();
  void handOn();
  [[nodiscard]] tl::expected<web::http::http_request, ErrorReply> libraryRequest();
  /// Waits (off the strand) for the handler's reply and its whole body, then writes it.
  void awaitReply(const web::http::http_request& request);
  void writeReply(std::string replyHead, std::vector<std::uint8_t> replyBody);
  void refuse(const ErrorReply& error);
  void finish();
  void armTimer(std::chrono::steady_clock::duration duration);
  void onTimer(const boost::system::error_code& error);

  boost::asio::ip::tcp::socket client;
  boost::asio::steady_timer timer;
  const ListenerSettings& settings;
  ConnectionRegistry& registry;
  const std::shared_ptr<LibUtils::CallGate> replyGate;
  Phase phase = Phase::Request;
  bool clientReading = false;
  std::array<char, 16384> clientBuffer{};
  // The client's bytes not yet taken: the request being read, and any sent after it.
  std::string pending;
  // The request being read.
  std::optional<HttpHead> head;
  BodyFraming framing;
  std::uint64_t bodyLimit = 0;
  std::optional<ChunkedBody> chunks;
  std::string body;
  bool continueOwed = false;
  bool headRequest = false;
  bool closeAfterReply = false;
  // The bytes being written: a head (or a whole reply of the connection's own), and a body.
  std::string outgoing;
  std::vector<std::uint8_t> outgoingBody;
};

}  // namespace Ondara::LibRestServer
