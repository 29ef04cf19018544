#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "restserver/RestServer.h"

#include <boost/asio/ip/tcp.hpp>

namespace Ondara::TestSupport {

/// One HTTP reply as a client sees it. Header names are lower case.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  /// The server closed the connection (rather than the read timing out).
  bool closed = false;
  std::string body;

  bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

/// A real REST server on 127.0.0.1 on a free port, and clients for it.
class RestTestServer {
 public:
  explicit RestTestServer(LibKelvoController::IKelvoController& controller, std::vector<std::wstring> pages = {},
                          LibRestServer::RestServerSettings settings = {});
  ~RestTestServer();

  std::uint16_t port() const { return serverPort; }
  /// Closes the server as the service's quit does, and waits until it is closed.
  void close();
  /// "/kelvo_controller/v1.0"
  static std::string basePath() { return "/kelvo_controller/v1.0"; }

  /// A request as a client sends it (see sendRequest); `path` is relative to the base path.
  HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                 const std::string& contentType = {}) const;
  /// The bytes as given on a connection of their own; the reply is read until the server closes
  /// the connection or the read times out (status 0 then). `endInput` closes the sending side
  /// after the bytes, for requests the server would otherwise wait to see completed.
  HttpReply sendRaw(const std::string& requestBytes, bool endInput = false) const;
  /// A simple raw request with "Connection: close"; `target` is sent exactly as given.
  HttpReply sendRawRequest(const std::string& method, const std::string& target, const std::string& body = {},
                           const std::string& contentType = {}) const;

 private:
  std::uint16_t serverPort = 0;
  std::unique_ptr<LibRestServer::RestServer> server;
};

/// A simple request with "Connection: close" to the server on 127.0.0.1 at `port`, on a connection
/// of its own; `target` is sent exactly as given. The reply is read until the server closes the
/// connection (see readReplyUntilClosed).
///
/// The tests' one client: the HTTP library's own client takes its replies on threads of its
/// uninstrumented library, which hands them over in ways ThreadSanitizer does not see, so that
/// every reply it gave a test would look like a race.
HttpReply sendRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = {}, const std::string& contentType = {});

/// Parses a raw HTTP reply (status line, headers, a plain or chunked body).
HttpReply parseHttpReply(const std::string& bytes);

/// Bounds a test's wait for the server, in milliseconds: only a fault reaches it.
inline constexpr int eventBoundMs = 20000;

/// Buffer sizes of a client socket, set before it connects (0 leaves one as the system sets it):
/// small ones fill a connection after a few replies that its client does not read.
struct ClientBuffers {
  int receive = 0;
  int send = 0;
  /// The TCP segment size; the server's side sizes its sending queue by it.
  int segment = 0;
};

/// A client socket with those buffers, connected to the server's port on 127.0.0.1.
boost::asio::ip::tcp::socket connectedClient(boost::asio::io_context& io, std::uint16_t port,
                                             const ClientBuffers& buffers);

/// Reads a reply until the server closes the connection, at most 20 s (a limit only a hang
/// reaches), and parses it.
HttpReply readReplyUntilClosed(boost::asio::ip::tcp::socket& socket);

}  // namespace Ondara::TestSupport
