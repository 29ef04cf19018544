#include <cpprest/rawptrstream.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "HttpListener.h"
#include "RestTestServer.h"

// The listener on its own, with handlers of the test's making.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
namespace asio = boost::asio;

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

/// The bytes on a connection of their own; the reply is read until the listener closes it.
HttpReply sendTo(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes));
  return readReplyUntilClosed(socket);
}

ListenerSettings anyPathSettings(std::function<void(const web::http::http_request&)> handler) {
  ListenerSettings settings;
  settings.bodyLimitOf = [](const std::string&) { return 1024; };
  settings.underBasePath = [](const web::http::http_request&) { return true; };
  settings.handler = std::move(handler);
  return settings;
}

TEST(HttpListener, AReplyWhoseBodyCannotBeTakenEndsItsConnectionAndTheListenerServesOn) {
  // A body that claims more bytes than memory can hold: taking it throws inside the reply's
  // continuation, where nothing of the handler is left to catch it.
  static std::array<std::uint8_t, 4> bytes{};
  const ListenerSettings settings = anyPathSettings([](const web::http::http_request& request) {
    web::http::http_response response(web::http::status_codes::OK);
    if (request.request_uri().path() == "/huge") {
      response.set_body(concurrency::streams::rawptr_stream<std::uint8_t>::open_istream(
          bytes.data(), std::numeric_limits<std::size_t>::max()));
    } else {
      response.set_body("fine");
    }
    request.reply(response);
  });
  HttpListener listener(8, settings);
  const std::uint16_t port = freePort();
  listener.open("127.0.0.1", port);

  const auto get = [port](const std::string& path) {
    return sendTo(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  };
  const HttpReply failed = get("/huge");
  EXPECT_EQ(failed.status, 0);
  EXPECT_TRUE(failed.closed);
  const HttpReply next = get("/other");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "fine");
  listener.close();
}

TEST(HttpListener, TheHandlerSeesTheFieldsOfTheHeadAndNoTrailerField) {
  // The handler answers with the fields it sees, one "name: value" line each.
  const ListenerSettings settings = anyPathSettings([](const web::http::http_request& request) {
    std::string seen;
    for (const auto& [name, value] : request.headers()) seen += name + ": " + value + "\n";
    request.reply(web::http::status_codes::OK, seen);
  });
  HttpListener listener(8, settings);
  const std::uint16_t port = freePort();
  listener.open("127.0.0.1", port);

  const HttpReply reply = sendTo(port,
                                 "POST /fields HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n0\r\nHost: evil\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Connection: close\nHost: x\nTransfer-Encoding: chunked\n");
  listener.close();
}

}  // namespace
}  // namespace Ondara::LibRestServer
