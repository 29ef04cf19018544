#include <cpprest/rawptrstream.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <limits>
#include <string>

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

TEST(HttpListener, AReplyWhoseBodyCannotBeTakenEndsItsConnectionAndTheListenerServesOn) {
  // A body that claims more bytes than memory can hold: taking it throws inside the reply's
  // continuation, where nothing of the handler is left to catch it.
  static std::array<std::uint8_t, 4> bytes{};
  ListenerSettings settings;
  settings.bodyLimitOf = [](const std::string&) { return 1024; };
  settings.underBasePath = [](const web::http::http_request&) { return true; };
  settings.handler = [](const web::http::http_request& request) {
    web::http::http_response response(web::http::status_codes::OK);
    if (request.request_uri().path() == "/huge") {
      response.set_body(concurrency::streams::rawptr_stream<std::uint8_t>::open_istream(
          bytes.data(), std::numeric_limits<std::size_t>::max()));
    } else {
      response.set_body("fine");
    }
    request.reply(response);
  };
  HttpListener listener(8, settings);
  const std::uint16_t port = freePort();
  listener.open("127.0.0.1", port);

  const auto get = [port](const std::string& path) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    return readReplyUntilClosed(socket);
  };
  const HttpReply failed = get("/huge");
  EXPECT_EQ(failed.status, 0);
  EXPECT_TRUE(failed.closed);
  const HttpReply next = get("/other");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "fine");
  listener.close();
}

}  // namespace
}  // namespace Ondara::LibRestServer
