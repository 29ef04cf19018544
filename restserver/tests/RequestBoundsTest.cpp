#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RestTestFixture.h"
#include "config/RackLayoutReader.h"
#include "libutils/Text.h"

// Careless and hostile clients: bodies beyond their route's limit, requests that never arrive
// whole, and floods of them. Each is answered or closed at once or at its deadline, nothing of
// them reaches the facade, and the other clients' state polls are answered throughout.

namespace Ondara::LibRestServer {
namespace {

using namespace TestSupport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace asio = boost::asio;

// The layout reader's own limit: a layout body that the server admits must reach the reader whole
// and be read, and a larger one must never be held.
constexpr std::uint64_t layoutLimit = LibKelvoController::maximumLayoutLength;
constexpr std::uint64_t bodyLimit = 512;

RestServerSettings boundedSettings(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                   std::size_t connections = 256) {
  RestServerSettings settings;
  settings.maximumBodyBytes = bodyLimit;
  settings.requestDeadline = deadline;
  settings.maximumConnections = connections;
  return settings;
}

std::string requestHead(const std::string& method, const std::string& path, const std::string& fields) {
  return method + " " + RestTestServer::basePath() + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

/// One chunk of a chunked body.
std::string chunk(const std::string& data) {
  std::ostringstream size;
  size << std::hex << data.size();
  return size.str() + "\r\n" + data + "\r\n";
}

/// `count` chunks of `size` bytes each, without the last chunk that would end the body.
std::string chunks(int count, std::size_t size) {
  std::string body;
  for (int i = 0; i < count; ++i) body += chunk(std::string(size, 'x'));
  return body;
}

/// Small fields of `bytes` bytes together (0, or at least 13), as a client that sends many of them.
std::string smallFieldsOf(std::size_t bytes) {
  // "X-100000: v\r\n": the last one takes what is left with a longer value.
  constexpr std::size_t fieldSize = 13;
  std::string fields;
  for (int i = 100000; bytes > 0; ++i) {
    const std::size_t size = bytes >= 2 * fieldSize ? fieldSize : bytes;
    fields += "X-" + std::to_string(i) + ": " + std::string(size - (fieldSize - 1), 'v') + "\r\n";
    bytes -= size;
  }
  return fields;
}

/// The content as a whole chunked body of two chunks.
std::string chunked(const std::string& content) {
  const std::size_t half = content.size() / 2;
  return chunk(content.substr(0, half)) + chunk(content.substr(half)) + "0\r\n\r\n";
}

class RequestBounds : public ::testing::Test {
 protected:
  std::size_t errorLines(const std::wstring& message) const {
    return log.messagesStartingWith(L"REST: Error  : " + message).size();
  }

  LogCapture log;
  FakeKelvoController controller;
};

TEST_F(RequestBounds, BodiesBeyondTheirRouteLimitAreAnswered413BeforeTheyAreRead) {
  RestTestServer server(controller, {}, boundedSettings());
  const std::wstring layoutRefusal = L"Request body larger than " + std::to_wstring(layoutLimit) + L" bytes";
  const std::wstring scanRefusal = L"Request body larger than 512 bytes";
  struct Case {
    std::string name;
    // Sent without the rest of the body: only a reply before the body is read comes back.
    std::string bytes;
    std::wstring message;
  };
  const std::vector<Case> cases{
      {"declared layout just beyond the reader's limit",
       requestHead("PUT", "/set_layout", "Content-Length: " + std::to_string(layoutLimit + 1) + "\r\n"), layoutRefusal},
      {"declared scan request", requestHead("POST", "/scan/start", "Content-Length: 513\r\n"), scanRefusal},
      {"declared 100 MB layout", requestHead("PUT", "/set_layout", "Content-Length: 100000000\r\n"), layoutRefusal},
      {"declared on a route without a body", requestHead("POST", "/init", "Content-Length: 10000000\r\n"), scanRefusal},
      {"chunked layout one byte beyond the reader's limit",
       requestHead("PUT", "/set_layout", "Transfer-Encoding: chunked\r\n") + chunk(std::string(layoutLimit, 'x')) +
           "1\r\n",
       layoutRefusal},
      {"chunked scan request", requestHead("POST", "/scan/start", "Transfer-Encoding: chunked\r\n") + chunks(1, 1024),
       scanRefusal},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::size_t before = errorLines(row.message);
    const HttpReply reply = server.sendRaw(row.bytes);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"code":413,"message":")" + LibUtils::toString(row.message) + R"("})");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(errorLines(row.message), before + 1);
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
}

TEST_F(RequestBounds, BodiesWithinTheirLimitsReachTheirRoutesWhetherChunkedOrNot) {
  RestTestServer server(controller, {}, boundedSettings());
  const std::string layout = validLayoutXml() + std::string(layoutLimit - validLayoutXml().size(), ' ');
  const std::string scan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100}})";
  const std::string xml = "Content-Type: application/xml\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string close = "Connection: close\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string call;
  };
  const std::vector<Case> cases{
      {"layout at the reader's limit",
       requestHead("PUT", "/set_layout", xml + close + "Content-Length: " + std::to_string(layout.size()) + "\r\n") +
           layout,
       "setLayout"},
      {"chunked layout",
       requestHead("PUT", "/set_layout", xml + close + "Transfer-Encoding: chunked\r\n") + chunked(validLayoutXml()),
       "setLayout"},
      {"chunked scan request",
       requestHead("POST", "/scan/start", json + close + "Transfer-Encoding: chunked\r\n") + chunked(scan),
       "startScan"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    controller.clearCalls();
    const HttpReply reply = server.sendRaw(row.bytes);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    EXPECT_THAT(controller.calls(), ElementsAre(row.call));
  }
}

TEST_F(RequestBounds, HeadsAndTrailersBeyondTheHeadLimitAreAnswered431AndTheServerServesOn) {
  RestTestServer server(controller, {}, boundedSettings());
  const std::string scan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100}})";
  const std::string scanFields = "Content-Type: application/json\r\nConnection: close\r\n";
  // A head of exactly `size` bytes, its request line and the empty line that ends it included:
  // small fields, after a long one when `longField` is not empty.
  const auto sizedHead = [&scan, &scanFields](const std::string& method, std::size_t size,
                                              const std::string& longField) {
    const std::string fields = scanFields + "Content-Length: " + std::to_string(scan.size()) + "\r\n" + longField;
    const std::size_t unpadded = requestHead(method, "/scan/start", fields).size();
    return requestHead(method, "/scan/start", fields + smallFieldsOf(size - unpadded)) + scan;
  };
  const auto trailed = [&scan, &scanFields](const std::string& method, const std::string& trailer) {
    return requestHead(method, "/scan/start", scanFields + "Transfer-Encoding: chunked\r\n") + chunk(scan) + "0\r\n" +
           trailer + "\r\n";
  };
  // The same without a data chunk, to a route that takes no body.
  const auto trailedAlone = [&scanFields](const std::string& method, const std::string& trailer) {
    return requestHead(method, "/init", scanFields + "Transfer-Encoding: chunked\r\n") + "0\r\n" + trailer + "\r\n";
  };
  // A trailer field that makes the last chunk's line and the trailer `size` bytes together, from
  // the last chunk's size to the empty line that ends them.
  const auto trailerFieldFor = [](std::size_t size) { return "X-T: " + std::string(size - 12, 'v') + "\r\n"; };
  // The scan request's body with a chunk size line of `size` bytes, its line end included, made
  // long by an extension: the body's first line, or its second after a chunk of data.
  const auto longChunkLine = [&scan, &scanFields](const std::string& method, std::size_t size, bool dataBefore) {
    const std::string first = dataBefore ? scan.substr(0, 10) : std::string();
    const std::string rest = scan.substr(first.size());
    std::ostringstream hex;
    hex << std::hex << rest.size();
    const std::string line = hex.str() + ";e=" + std::string(size - hex.str().size() - 5, 'v') + "\r\n";
    return requestHead(method, "/scan/start", scanFields + "Transfer-Encoding: chunked\r\n") +
           (dataBefore ? chunk(first) : std::string()) + line + rest + "\r\n0\r\n\r\n";
  };
  const auto smallFields = [](int count) {
    std::string fields;
    for (int i = 0; i < count; ++i) fields += "X-T" + std::to_string(i) + ": " + std::string(20, 'v') + "\r\n";
    return fields;
  };
  const std::string headRefusal = "Request head too large";
  const std::string trailerRefusal = "Request chunk line or trailer too large";
  const std::string initCall = "startInitialization";
  struct Case {
    std::string name;
    std::function<std::string(const std::string& method)> request;
    int status;
    // The refusal's message, for a status of 431.
    std::string message;
    // The facade's call, for a status of 200.
    std::string call = "startScan";
  };
  // Empty lines before the request line are no part of the head; they shift where the listener's
  // reads of the connection end in the head.
  const auto headOf = [&sizedHead](std::size_t size, std::size_t longValue = 0, std::size_t emptyLines = 0) {
    return [&sizedHead, size, longValue, emptyLines](const std::string& method) {
      std::string lines;
      for (std::size_t i = 0; i < emptyLines; ++i) lines += "\r\n";
      return lines + sizedHead(method, size, longValue > 0 ? "X-Long: " + std::string(longValue, 'v') + "\r\n" : "");
    };
  };
  // A head with a field folded onto a second line, `unfolded` bytes long as one.
  const auto foldedHeadOf = [&sizedHead](std::size_t size, std::size_t unfolded) {
    return [&sizedHead, size, unfolded](const std::string& method) {
      const std::string value =
          std::string(unfolded / 2, 'a') + "\r\n " + std::string(unfolded - unfolded / 2 - 1, 'b');
      return sizedHead(method, size, "X-Long: " + value + "\r\n");
    };
  };
  const auto trailerOf = [&trailed](std::string fields) {
    return [&trailed, fields](const std::string& method) { return trailed(method, fields); };
  };
  const auto aloneTrailerOf = [&trailedAlone](std::string fields) {
    return [&trailedAlone, fields](const std::string& method) { return trailedAlone(method, fields); };
  };
  const auto chunkLineOf = [&longChunkLine](std::size_t size, bool dataBefore) {
    return [&longChunkLine, size, dataBefore](const std::string& method) {
      return longChunkLine(method, size, dataBefore);
    };
  };
  // The head's limit counts the whole head, however the fields arrive: those that the listener
  // parses from the connection's first reads count alike. Trailer field names and values from
  // 65,534 bytes on are more than the parser's field store holds.
  const std::vector<Case> cases{
      {"head of 65,537 bytes of small fields", headOf(65537), 431, headRefusal},
      {"head of 70,943 bytes of small fields", headOf(70943), 431, headRefusal},
      {"head of 80 KiB of small fields", headOf(80 * 1024), 431, headRefusal},
      {"head of 65,537 bytes, most of them one value", headOf(65537, 60000), 431, headRefusal},
      {"head of 65,537 bytes of small fields after empty lines", headOf(65537, 0, 50), 431, headRefusal},
      {"head of 65,536 bytes of small fields", headOf(65536), 200, {}},
      {"head of 65,536 bytes of small fields after empty lines", headOf(65536, 0, 50), 200, {}},
      {"head of 65,536 bytes, most of them one value", headOf(65536, 60000), 200, {}},
      // A folded field is refused (400), but not before the head is known to be within the limit.
      {"head of 65,537 bytes with a short folded field", foldedHeadOf(65537, 100), 431, headRefusal},
      {"head of 65,537 bytes with a folded field of 5,000 bytes", foldedHeadOf(65537, 5000), 431, headRefusal},
      {"head of 65,537 bytes, most of them a folded field", foldedHeadOf(65537, 60000), 431, headRefusal},
      {"head of 80 KiB with a folded field of 5,000 bytes", foldedHeadOf(80 * 1024, 5000), 431, headRefusal},
      {"65,533-byte trailer value", trailerOf("X-T: " + std::string(65533, 'v') + "\r\n"), 431, trailerRefusal},
      {"65,534-byte trailer value", trailerOf("X-T: " + std::string(65534, 'v') + "\r\n"), 431, trailerRefusal},
      {"65,533-byte trailer name", trailerOf(std::string(65533, 'n') + ": v\r\n"), 431, trailerRefusal},
      {"65,534-byte trailer name", trailerOf(std::string(65534, 'n') + ": v\r\n"), 431, trailerRefusal},
      {"small trailer fields that together pass the limit", trailerOf(smallFields(3000)), 431, trailerRefusal},
      {"a trailer value within the limit", trailerOf("X-T: " + std::string(60000, 'v') + "\r\n"), 200, {}},
      {"small trailer fields within the limit", trailerOf(smallFields(1500)), 200, {}},
      // The last chunk's line and the trailer count alike whether a chunk of data came before them,
      // and so does a chunk's size line.
      {"last chunk and trailer of 65,535 bytes", trailerOf(trailerFieldFor(65535)), 200, {}},
      {"last chunk and trailer of 65,536 bytes", trailerOf(trailerFieldFor(65536)), 200, {}},
      {"last chunk and trailer of 65,537 bytes", trailerOf(trailerFieldFor(65537)), 431, trailerRefusal},
      {"last chunk and trailer of 65,535 bytes alone", aloneTrailerOf(trailerFieldFor(65535)), 200, {}, initCall},
      {"last chunk and trailer of 65,536 bytes alone", aloneTrailerOf(trailerFieldFor(65536)), 200, {}, initCall},
      {"last chunk and trailer of 65,537 bytes alone", aloneTrailerOf(trailerFieldFor(65537)), 431, trailerRefusal},
      {"first chunk line of 65,535 bytes", chunkLineOf(65535, false), 200, {}},
      {"first chunk line of 65,536 bytes", chunkLineOf(65536, false), 200, {}},
      {"first chunk line of 65,537 bytes", chunkLineOf(65537, false), 431, trailerRefusal},
      {"chunk line of 65,535 bytes after a chunk", chunkLineOf(65535, true), 200, {}},
      {"chunk line of 65,536 bytes after a chunk", chunkLineOf(65536, true), 200, {}},
      {"chunk line of 65,537 bytes after a chunk", chunkLineOf(65537, true), 431, trailerRefusal},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    controller.clearCalls();
    const HttpReply post = server.sendRaw(row.request("POST"));
    EXPECT_EQ(post.status, row.status);
    EXPECT_TRUE(post.closed);
    EXPECT_EQ(post.header("access-control-allow-origin"), "*");
    EXPECT_EQ(post.header("content-type"), "application/json");
    if (row.status == 200) {
      EXPECT_THAT(controller.calls(), ElementsAre(row.call));
      continue;
    }
    EXPECT_EQ(post.body, R"({"code":431,"message":")" + row.message + R"("})");
    // A refusal of HEAD is the head alone.
    const HttpReply head = server.sendRaw(row.request("HEAD"));
    EXPECT_EQ(head.status, 431);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(post.body.size()));
    EXPECT_TRUE(head.closed);
    EXPECT_THAT(controller.calls(), IsEmpty());
    EXPECT_EQ(server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state").status, 200);
  }
}

TEST_F(RequestBounds, AClientThatAsksLeaveToSendItsBodyGetsItOnlyWithinTheLimit) {
  RestTestServer server(controller, {}, boundedSettings());
  const std::string scan = R"({"chamber":"B3","z_value":1.5,"exposure_times":{"0":100}})";
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  asio::write(socket, asio::buffer(requestHead("POST", "/scan/start",
                                               "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                                               "Connection: close\r\nContent-Length: " +
                                                   std::to_string(scan.size()) + "\r\n")));
  std::string interim(25, '\0');
  asio::read(socket, asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(scan));
  const HttpReply reply = readReplyUntilClosed(socket);
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(controller.calls(), ElementsAre("startScan"));

  // Beyond the limit the refusal comes instead, and the body is never asked for.
  const HttpReply refused = server.sendRaw(requestHead(
      "POST", "/scan/start", "Expect: 100-continue\r\nContent-Length: " + std::to_string(bodyLimit + 1) + "\r\n"));
  EXPECT_EQ(refused.status, 413);
}

TEST_F(RequestBounds, UnfinishedRequestsAreAnsweredOrClosedByTheirDeadline) {
  // Far longer than a loaded machine keeps a client from sending what it has connected for: the
  // bytes must be at the server before the deadline passes.
  RestTestServer server(controller, {}, boundedSettings(std::chrono::seconds(5)));
  const std::string state = RestTestServer::basePath() + "/instrument_state";
  struct Case {
    std::string name;
    std::string bytes;
    // 0: closed without a reply.
    int status;
  };
  const std::vector<Case> cases{
      {"body shorter than its length",
       requestHead("POST", "/scan/start", "Content-Type: application/json\r\nContent-Length: 100\r\n") + "{\"ch", 408},
      {"head never ended", "GET " + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", 408},
      // Refused once the bytes at hand, counted from the request line on, fill the limit without
      // the head's end.
      {"head of small fields past the limit never ended",
       "GET " + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + smallFieldsOf(70000), 431},
      {"chunked body never ended",
       requestHead("PUT", "/set_layout", "Transfer-Encoding: chunked\r\n") + "10\r\n0123456789", 408},
      {"nothing sent", "", 0},
      {"negative length", requestHead("POST", "/scan/start", "Content-Length: -1\r\n"), 400},
      {"bare LF line ends", "GET " + state + " HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
      // Heads that can never become requests are refused as soon as they are at hand, not at the
      // deadline: a request line that ends where its version should be, and a head longer than
      // one read of the connection whose lines end in bare CRs.
      {"request line without a version", "GET " + RestTestServer::basePath() + "/leds \r\n\r\n", 400},
      {"bare CR line ends after 16 KB",
       "GET " + state + "?pad=" + std::string(17000, 'a') + " HTTP/1.1\rHost: 127.0.0.1\r\r", 400},
      // No more bytes mend a chunked body's line that ends in a bare LF either.
      {"chunked scan request with bare LF line ends",
       requestHead("POST", "/scan/start", "Transfer-Encoding: chunked\r\n") + "3\nabc\n0\n\n", 400},
      {"chunked layout with bare LF line ends",
       requestHead("PUT", "/set_layout", "Transfer-Encoding: chunked\r\n") + "3\nabc\n0\n\n", 400},
      {"chunked HEAD with bare LF line ends",
       requestHead("HEAD", "/leds", "Transfer-Encoding: chunked\r\n") + "3\nabc\n0\n\n", 400},
      {"trailer with bare LF line ends",
       requestHead("POST", "/scan/start", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\nX-T: a\n\n", 400},
  };
  // All sent at once, so that their deadlines pass together.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  for (const Case& row : cases) {
    clients.push_back(connectedClient(io, server.port(), {}));
    asio::write(clients.back(), asio::buffer(row.bytes));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HttpReply reply = readReplyUntilClosed(clients[i]);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.status, cases[i].status);
    if (cases[i].status != 0) {
      EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    }
  }
  EXPECT_THAT(controller.calls(), IsEmpty());
  EXPECT_EQ(server.send("GET", "/instrument_state").status, 200);
}

TEST_F(RequestBounds, StatePollsAreAnsweredThroughAFloodOfHalfSentRequests) {
  constexpr std::size_t heldConnections = 16;
  constexpr int floodSize = 300;
  // The deadline is far off: the bound on connections alone keeps the server answering.
  RestTestServer server(controller, {}, boundedSettings(std::chrono::seconds(30), heldConnections));
  const std::vector<std::string> halfRequests{
      "",
      "GET " + RestTestServer::basePath() + "/instrument_state HTTP/1.1\r\nHost: x\r\n",
      requestHead("POST", "/scan/start", "Content-Length: 400\r\n") + "{\"chamber\"",
      requestHead("PUT", "/set_layout", "Content-Length: -1\r\n").substr(0, 30),
  };
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> flood;
  int answeredPolls = 0;
  for (int i = 0; i < floodSize; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    boost::system::error_code ignored;
    asio::write(*socket, asio::buffer(halfRequests[i % halfRequests.size()]), ignored);
    flood.push_back(std::move(socket));
    if (i % 25 == 24) {
      const HttpReply poll = server.sendRawRequest("GET", RestTestServer::basePath() + "/instrument_state");
      EXPECT_EQ(poll.status, 200);
      EXPECT_EQ(poll.body, R"({"message":"Ready"})");
      if (poll.status == 200) ++answeredPolls;
    }
  }
  EXPECT_EQ(answeredPolls, floodSize / 25);
  // The connections beyond the bound were closed, those that waited longest first.
  std::size_t closed = 0;
  while (closed < flood.size() - heldConnections && readReplyUntilClosed(*flood[closed]).closed) ++closed;
  EXPECT_EQ(closed, flood.size() - heldConnections);
  EXPECT_THAT(controller.commands(), IsEmpty());
}

}  // namespace
}  // namespace Ondara::LibRestServer
