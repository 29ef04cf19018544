/*
 * Runs a real REST server on a free loopback port and talks to it over plain sockets, so every
 * reply is read and parsed by this code. The constructor picks a port with freePort and opens the
 * server, retrying on a new port when opening throws. Each request call opens its own connection
 * through sendBytes, then readReplyUntilClosed collects bytes until the server closes or a
 * 20-second receive time-out fires, and hands them to parseHttpReply.
 */
#include "RestTestServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace Ondara::TestSupport {

namespace asio = boost::asio;

namespace {

// Binding to port 0 lets the system choose an unused port; the acceptor closes on return, which
// frees the port again for the server to bind.
std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Reads each hex size line and copies that many bytes after it, then skips the chunk's trailing
// CRLF: for "5\r\nhello\r\n0\r\n\r\n" it copies "hello", moves to at = 1 + 2 + 5 + 2 = 10, and the
// size 0 found there ends the loop. A size line without CRLF also stops it, keeping what was
// decoded so far.
std::string decodeChunked(const std::string& body) {
  std::string decoded;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t lineEnd = body.find("\r\n", at);
    if (lineEnd == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
    if (size == 0) break;
    decoded += body.substr(lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
  return decoded;
}

/// The bytes on a connection of their own; `endInput` closes the sending side after them.
HttpReply sendBytes(std::uint16_t port, const std::string& bytes, bool endInput) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code error;
  // Write and shutdown errors land in error and are not checked, so whatever the server answered
  // is still read.
  asio::write(socket, asio::buffer(bytes), error);
  if (endInput) socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  return readReplyUntilClosed(socket);
}

}  // namespace

HttpReply parseHttpReply(const std::string& bytes) {
  HttpReply reply;
  const std::size_t headerEnd = bytes.find("\r\n\r\n");
  // Without the "HTTP/1.1 " prefix or a blank line ending the headers, the reply stays empty with
  // status 0.
  if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || headerEnd == std::string::npos) return reply;
  reply.status = std::stoi(bytes.substr(9, 3));
  std::size_t at = bytes.find("\r\n") + 2;
  // Header names are lower-cased and leading spaces of values dropped; a repeated header keeps its
  // last value, and lines without a colon are skipped.
  while (at < headerEnd) {
    const std::size_t lineEnd = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[lower(line.substr(0, colon))] = value;
    }
    at = lineEnd + 2;
  }
  reply.body = bytes.substr(headerEnd + 4);
  if (lower(reply.header("transfer-encoding")) == "chunked") reply.body = decodeChunked(reply.body);
  return reply;
}

RestTestServer::RestTestServer(LibKelvoController::IKelvoController& controller, std::vector<std::wstring> pages,
                               LibRestServer::RestServerSettings settings) {
  // The port is free when asked for; another program may take it before the server binds it.
  for (int attempt = 0;; ++attempt) {
    serverPort = freePort();
    server = std::make_unique<LibRestServer::RestServer>(controller, "http://127.0.0.1:" + std::to_string(serverPort),
                                                         pages, settings);
    try {
      server->open().wait();
      return;
    } catch (const std::exception&) {
      server.reset();
      // Five attempts in all (0 to 4), each on a new port; the fifth failure propagates to the
      // test.
      if (attempt == 4) throw;
    }
  }
}

RestTestServer::~RestTestServer() {
  // Errors on closing are swallowed because a destructor must not throw; the server is then
  // destroyed even when close already ran.
  try {
    close();
  } catch (...) {
  }
  server.reset();
}

void RestTestServer::close() { server->close().wait(); }

HttpReply RestTestServer::send(const std::string& method, const std::string& path, const std::string& body,
                               const std::string& contentType) const {
  // For example, send("GET", "/status") targets "/kelvo_controller/v1.0/status".
  return sendRequest(serverPort, method, basePath() + path, body, contentType);
}

HttpReply RestTestServer::sendRaw(const std::string& requestBytes, bool endInput) const {
  return sendBytes(serverPort, requestBytes, endInput);
}

asio::ip::tcp::socket connectedClient(asio::io_context& io, std::uint16_t port, const ClientBuffers& buffers) {
  asio::ip::tcp::socket socket(io);
  // The socket is opened before connecting so that the options below apply to the handshake; a
  // zero field skips its setsockopt.
  socket.open(asio::ip::tcp::v4());
  const auto set = [&socket](int level, int option, int value) {
    if (value != 0) ::setsockopt(socket.native_handle(), level, option, &value, sizeof value);
  };
  set(SOL_SOCKET, SO_RCVBUF, buffers.receive);
  set(SOL_SOCKET, SO_SNDBUF, buffers.send);
  set(IPPROTO_TCP, TCP_MAXSEG, buffers.segment);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

HttpReply readReplyUntilClosed(asio::ip::tcp::socket& socket) {
  // A bounded read: a server that never answers fails the test instead of hanging it.
  const timeval timeout{20, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string received;
  char buffer[65536];
  bool closed = false;
  // Plain recv: it honours the receive time-out, where Boost.Asio's blocking read would poll on.
  for (;;) {
    const ssize_t count = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (count <= 0) {
      // A zero count is the server's orderly close; EAGAIN or EWOULDBLOCK is the receive time-out,
      // which leaves closed false; any other error counts as closed.
      closed = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    received.append(buffer, static_cast<std::size_t>(count));
  }
  HttpReply reply = parseHttpReply(received);
  reply.closed = closed;
  return reply;
}

HttpReply RestTestServer::sendRawRequest(const std::string& method, const std::string& target, const std::string& body,
                                         const std::string& contentType) const {
  return sendRequest(serverPort, method, target, body, contentType);
}

HttpReply sendRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::string& contentType) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
  // Content-Length is always sent, 0 for an empty body, so the request's end is always marked;
  // Content-Type only when one is given.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return sendBytes(port, request, false);
}

}  // namespace Ondara::TestSupport
