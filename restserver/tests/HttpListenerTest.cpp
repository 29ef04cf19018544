#include <cpprest/rawptrstream.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HttpListener.h"
#include "LogCapture.h"
#include "RestTestServer.h"
#include "libutils/Text.h"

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

TEST(HttpListener, AStepThatThrowsEndsItsConnectionAloneAndTheListenerServesOn) {
  LogCapture log;
  // Each path makes one step of the connection's handling throw: the body limit while the
  // request is read, the base-path test and the handler once it is whole.
  ListenerSettings settings = anyPathSettings([](const web::http::http_request& request) {
    const std::string path = request.request_uri().path();
    if (path == "/replied") request.reply(web::http::status_codes::OK, "too late");
    if (path == "/handler" || path == "/replied") throw std::runtime_error("handler broke");
    request.reply(web::http::status_codes::OK, "fine");
  });
  settings.bodyLimitOf = [](const std::string& target) -> std::uint64_t {
    if (target == "/limit") throw std::runtime_error("limit broke");
    return 1024;
  };
  settings.underBasePath = [](const web::http::http_request& request) {
    if (request.request_uri().path() == "/base") throw std::runtime_error("base broke");
    return true;
  };
  HttpListener listener(8, settings);
  const std::uint16_t port = freePort();
  listener.open("127.0.0.1", port);

  struct Case {
    std::string method;
    std::string path;
    int status;
    // What the step throws.
    std::string thrown;
  };
  const std::vector<Case> cases{
      {"GET", "/handler", 500, "handler broke"}, {"HEAD", "/handler", 500, "handler broke"},
      {"GET", "/replied", 500, "handler broke"}, {"POST", "/limit", 400, "limit broke"},
      {"HEAD", "/limit", 400, "limit broke"},    {"GET", "/base", 500, "base broke"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.method + " " + row.path);
    const std::wstring logPrefix = L"REST: Unhandled exception on connection 127.0.0.1:";
    const std::size_t logged = log.messagesStartingWith(logPrefix).size();
    // Pipelined after the failing request: a connection that went on would answer it.
    const std::string next = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";
    const HttpReply reply =
        sendTo(port, row.method + " " + row.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}" + next);
    const std::string message = (row.status == 400 ? "Malformed request: " : "") + row.thrown;
    const std::string body = R"({"code":)" + std::to_string(row.status) + R"(,"message":")" + message + R"("})";
    EXPECT_EQ(reply.status, row.status);
    // The head alone for HEAD, with the length of the body.
    EXPECT_EQ(reply.body, row.method == "HEAD" ? "" : body);
    EXPECT_EQ(reply.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_TRUE(reply.closed);
    const auto lines = log.messagesStartingWith(logPrefix);
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_NE(lines.back().find(L" : " + LibUtils::toWString(row.thrown)), std::wstring::npos)
        << LibUtils::toString(lines.back());
    const HttpReply other = sendTo(port, "GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "fine");
  }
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
