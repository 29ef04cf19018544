#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RestTestFixture.h"

// Where a request ends, as the listener reads it off the connection: it must never wait for bytes
// that will not come, nor take a client's bytes for a message they are not. A head that the HTTP
// rules refuse is answered 400 and its connection closed, before anything of it reaches a route.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace asio = boost::asio;

const std::string scanTarget = RestTestServer::basePath() + "/scan/start";
const std::string stateTarget = RestTestServer::basePath() + "/instrument_state";
const std::string validScan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100}})";

std::string chunk(const std::string& data) {
  std::ostringstream size;
  size << std::hex << data.size();
  return size.str() + "\r\n" + data + "\r\n";
}

/// A field value on two lines that is `unfolded` bytes long once its fold is a space.
std::string folded(std::size_t unfolded) {
  const std::size_t first = unfolded / 2;
  return std::string(first, 'a') + "\r\n " + std::string(unfolded - first - 1, 'b');
}

class HttpFraming : public RestTestFixture {};

TEST_F(HttpFraming, HeadsThatTheHttpRulesRefuseAreAnswered400AndClosed) {
  const std::string get = "GET " + stateTarget + " HTTP/1.1\r\n";
  const std::string post = "POST " + scanTarget + " HTTP/1.1\r\nHost: x\r\n";
  // A request after the refused one, that a reader cutting the bytes differently would answer.
  const std::string smuggled = "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string pad(17000, 'a');
  // A GET head of exactly `size` bytes, most of them a folded field.
  const auto foldedHeadOf = [&get](std::size_t size) {
    const std::string fields = "Host: x\r\nX-Note: ";
    return get + fields + folded(size - get.size() - fields.size() - 6) + "\r\n\r\n";
  };
  const std::string foldRefusal = R"({"code":400,"message":"Malformed request: obsolete line folding"})";
  struct Case {
    std::string name;
    std::string bytes;
    // The refusal's body, where the test looks at it.
    std::string body = {};
  };
  const std::vector<Case> cases{
      // Field values and names (RFC 9110 5.5, 5.6.2).
      {"NUL in a field value", get + "Host: x\r\nX-Note: a" + std::string(1, '\0') + "b\r\n\r\n"},
      {"bare CR in a field value", get + "Host: x\r\nX-Note: a\rb\r\n\r\n"},
      {"NUL in a field name", get + "Host: x\r\nX-No" + std::string(1, '\0') + "te: a\r\n\r\n"},
      {"bare CR in a field name", get + "Host: x\r\nX-No\rte: a\r\n\r\n"},
      {"field name not a token", get + "Host: x\r\nX[Note]: a\r\n\r\n"},
      {"white space before the colon", get + "Host : x\r\n\r\n"},
      {"line without a colon", get + "Host: x\r\nno colon\r\n\r\n"},
      // Folded field lines (RFC 9112 5.2), in heads within the head's limit, whatever the
      // length of the value unfolded: 4,096 bytes is as much as the parser unfolds.
      {"folded field", get + "Host: x\r\nX-Note: a\r\n b\r\n\r\n", foldRefusal},
      {"field folded with a tab", get + "Host: x\r\nX-Note: a\r\n\tb\r\n\r\n", foldRefusal},
      {"folded Host", get + "Host:\r\n x\r\n\r\n", foldRefusal},
      {"folded field of 4,095 bytes unfolded", get + "Host: x\r\nX-Note: " + folded(4095) + "\r\n\r\n", foldRefusal},
      {"folded field of 4,096 bytes unfolded", get + "Host: x\r\nX-Note: " + folded(4096) + "\r\n\r\n", foldRefusal},
      {"folded field of 4,097 bytes unfolded", get + "Host: x\r\nX-Note: " + folded(4097) + "\r\n\r\n", foldRefusal},
      {"folded field of 5,000 bytes unfolded", get + "Host: x\r\nX-Note: " + folded(5000) + "\r\n\r\n", foldRefusal},
      {"folded field in a head of 65,536 bytes", foldedHeadOf(65536), foldRefusal},
      {"folded field of 4,097 bytes unfolded, the head sent with its body",
       post + "Content-Length: 3\r\nX-Note: " + folded(4097) + "\r\n\r\nabc", foldRefusal},
      // The request line (RFC 9112 2.2, 3).
      {"method not a token", "GE(T " + stateTarget + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"bare LF line ends", "GET " + stateTarget + " HTTP/1.1\nHost: x\n\n"},
      {"unknown HTTP version", "GET " + stateTarget + " HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"request line without a version", "GET " + RestTestServer::basePath() + "/leds \r\n\r\n"},
      // Longer than one read of the connection, so that the parser has asked for more before it
      // meets the first line end; a head whose lines do not end in CR LF never shows its end.
      {"bare CR line ends after 16 KB", "GET " + stateTarget + "?pad=" + pad + " HTTP/1.1\rHost: x\r\r"},
      {"bare CR field line ends after 16 KB", get + "Host: x\r\nX-Pad: " + pad + "\rX-Note: a\r\r"},
      {"bare LF field line ends after 16 KB", get + "Host: x\r\nX-Pad: " + pad + "\nX-Note: a\n\n"},
      // Host (RFC 9112 3.2).
      {"HTTP/1.1 without Host", get + "\r\n"},
      {"two Host fields", get + "Host: x\r\nHost: y\r\n\r\n"},
      // Framing (RFC 9112 6).
      {"HTTP/1.0 with Transfer-Encoding",
       "POST " + scanTarget + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(validScan) + "0\r\n\r\n"},
      {"negative length", post + "Content-Length: -1\r\n\r\n"},
      {"length not decimal", post + "Content-Length: 1e3\r\n\r\n"},
      {"lengths that differ", post + "Content-Length: 5, 6\r\n\r\nhello!"},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"},
      {"unknown coding", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"chunked then identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunk(smuggled) + "0\r\n\r\n"},
      {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n" + chunk(smuggled) + "0\r\n\r\n"},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      // Chunks and trailers.
      {"chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"chunk size beyond 64 bits", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n"},
      {"data longer than its chunk", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"},
      {"chunk line without CR", post + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n"},
      {"trailer line without a colon", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nno colon\r\n\r\n"},
      {"NUL in a trailer", post + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: a" + std::string(1, '\0') + "\r\n\r\n"},
      {"folded trailer field",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk(validScan) + "0\r\nX-T: a\r\n b\r\n\r\n", foldRefusal},
      {"folded trailer field without a data chunk",
       post + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: a\r\n b\r\n\r\n", foldRefusal},
      {"folded trailer field of 4,096 bytes unfolded",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk(validScan) + "0\r\nX-T: " + folded(4096) + "\r\n\r\n",
       foldRefusal},
      {"folded trailer field of 4,097 bytes unfolded",
       post + "Transfer-Encoding: chunked\r\n\r\n" + chunk(validScan) + "0\r\nX-T: " + folded(4097) + "\r\n\r\n",
       foldRefusal},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The sending side ends after the bytes: a server that took the head would answer it and then
    // find the client gone, rather than wait.
    const HttpReply reply = server.sendRaw(row.bytes, true);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    if (!row.body.empty()) {
      EXPECT_EQ(reply.body, row.body);
    }
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
}

TEST_F(HttpFraming, RefusalsOfHeadRequestsAreTheHeadsOfTheGetRefusalsWithoutTheirBodies) {
  struct Case {
    std::string name;
    // What follows the method and the target.
    std::string rest;
    int status;
  };
  const auto v11 = [](const std::string& fields) { return " HTTP/1.1\r\n" + fields + "\r\n"; };
  const std::vector<Case> cases{
      {"without Host", v11(""), 400},
      {"with two Hosts", v11("Host: x\r\nHost: y\r\n"), 400},
      {"declared length over the limit", v11("Host: x\r\nContent-Length: 100000\r\n"), 413},
      {"NUL in a field value", v11("Host: x\r\nX-Note: a" + std::string(1, '\0') + "b\r\n"), 400},
      {"folded field of 4,097 bytes unfolded", v11("Host: x\r\nX-Note: " + folded(4097) + "\r\n"), 400},
      {"head over the limit", v11("Host: x\r\nX-Pad: " + std::string(70000, 'a') + "\r\n"), 431},
      // The method is the request line's first token, whether the rest of the line can be read
      // or not.
      {"unknown HTTP version", " HTTP/3.0\r\nHost: x\r\n\r\n", 400},
      {"request line without a version", "\r\n\r\n", 400},
      {"bare LF line ends", " HTTP/1.1\nHost: x\n\n", 400},
      {"chunked body with bare LF line ends", v11("Host: x\r\nTransfer-Encoding: chunked\r\n") + "3\nabc\n0\n\n", 400},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto request = [&row](const std::string& method) { return method + " " + stateTarget + row.rest; };
    const HttpReply get = server.sendRaw(request("GET"), true);
    const HttpReply head = server.sendRaw(request("HEAD"), true);
    EXPECT_EQ(get.status, row.status);
    EXPECT_EQ(head.status, row.status);
    EXPECT_TRUE(head.closed);
    EXPECT_EQ(head.body, "");
    // The length of the body that the same request as GET gets.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), "application/json");
    EXPECT_EQ(head.header("access-control-allow-origin"), "*");
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
}

TEST_F(HttpFraming, AReplySaysWhetherItsConnectionStaysOpenAsTheClientsVersionNeeds) {
  // Sent after the request on the same connection: it is answered when the connection stays open.
  const std::string next = "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    // The reply's Connection field; empty for none.
    std::string connection;
    bool staysOpen;
  };
  const std::vector<Case> cases{
      {"HTTP/1.0 asking to keep it", "GET " + stateTarget + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive",
       true},
      {"HTTP/1.0 asking in capitals", "GET " + stateTarget + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "keep-alive", true},
      {"HTTP/1.0 answered by the listener itself",
       "OPTIONS " + stateTarget + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      {"HTTP/1.0", "GET " + stateTarget + " HTTP/1.0\r\n\r\n", "close", false},
      {"HTTP/1.1", "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\n\r\n", "", true},
      {"HTTP/1.1 asking to close", "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "close",
       false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const HttpReply reply = server.sendRaw(row.request + next, true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("connection"), row.connection);
    const std::size_t length = std::stoul("0" + reply.header("content-length"));
    const HttpReply second = parseHttpReply(reply.body.substr(std::min(length, reply.body.size())));
    EXPECT_EQ(second.status, row.staysOpen ? 200 : 0);
  }
}

TEST_F(HttpFraming, AChunkedBodyIsCollectedAlikeWhateverPiecesItArrivesIn) {
  const std::string body =
      "5;name=value\r\n" + validScan.substr(0, 5) + "\r\n" + chunk(validScan.substr(5)) + "0\r\nTrailer: x\r\n\r\n";
  const std::string bytes = "POST " + scanTarget +
                            " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                            body + "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
    SCOPED_TRACE(piece);
    controller.clearCalls();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    socket.set_option(asio::ip::tcp::no_delay(true));
    for (std::size_t at = 0; at < bytes.size(); at += piece) asio::write(socket, asio::buffer(bytes.substr(at, piece)));
    const HttpReply replies = readReplyUntilClosed(socket);
    // The scan's reply first; the request after the body is read as the next one.
    EXPECT_EQ(replies.status, 200);
    EXPECT_NE(replies.body.find(R"({"message":"Ready"})"), std::string::npos);
    EXPECT_THAT(controller.calls(), ElementsAre("startScan", "getState"));
  }
}

TEST_F(HttpFraming, AFoldIsFoundInAHeadOrTrailerWhateverPiecesItArrivesInAndNowhereElse) {
  // Valid JSON with a line that begins with white space, as a folded field line does.
  const std::string scanOnTwoLines = R"({"chamber":"B3",)"
                                     "\r\n "
                                     R"("z_value":1.5,"exposure_times":{"0":100}})";
  const std::string scanHead = "POST " + scanTarget + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string next = "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"folded head field", "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n b\r\n\r\n", 400, {}},
      {"folded trailer field",
       scanHead + "Transfer-Encoding: chunked\r\n\r\n" + chunk(validScan) + "0\r\nX-T: a\r\n b\r\n\r\n",
       400,
       {}},
      {"body with a line that begins with white space",
       scanHead + "Content-Length: " + std::to_string(scanOnTwoLines.size()) + "\r\n\r\n" + scanOnTwoLines + next,
       200,
       {"startScan", "getState"}},
      {"chunk data with a line that begins with white space",
       scanHead + "Transfer-Encoding: chunked\r\n\r\n" + chunk(scanOnTwoLines) + "0\r\n\r\n" + next,
       200,
       {"startScan", "getState"}},
  };
  for (const Case& row : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, row.bytes.size()}) {
      SCOPED_TRACE(row.name + ", pieces of " + std::to_string(piece));
      controller.clearCalls();
      asio::io_context io;
      asio::ip::tcp::socket socket(io);
      socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
      socket.set_option(asio::ip::tcp::no_delay(true));
      boost::system::error_code error;
      for (std::size_t at = 0; at < row.bytes.size() && !error; at += piece) {
        asio::write(socket, asio::buffer(row.bytes.substr(at, piece)), error);
      }
      const HttpReply reply = readReplyUntilClosed(socket);
      EXPECT_EQ(reply.status, row.status);
      EXPECT_EQ(controller.calls(), row.calls);
    }
  }
}

TEST_F(HttpFraming, LeadingEmptyLinesAreSkippedHoweverMany) {
  for (const std::size_t lines : {std::size_t{1}, std::size_t{100000}}) {
    SCOPED_TRACE(lines);
    std::string empty;
    for (std::size_t i = 0; i < lines; ++i) empty += "\r\n";
    const HttpReply reply =
        server.sendRaw(empty + "GET " + stateTarget + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"message":"Ready"})");
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
