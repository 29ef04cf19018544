#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChunkedBody.h"
#include "HttpHead.h"

// Where a request or reply ends, as the server's front reads it off the connection: it must
// never wait for bytes that will not come, nor take a client's bytes for a message they are not.

namespace Ondara::LibRestServer {
namespace {

TEST(HttpFraming, HeadsEndAtTheirEmptyLineAndRefuseWhatTwoReadersCouldCutDifferently) {
  EXPECT_EQ(headSize("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
  EXPECT_EQ(headSize("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  // Seen, so that it can be refused rather than waited for.
  EXPECT_EQ(headSize("GET / HTTP/1.1\nHost: a\n\n"), 24u);

  const auto head = parseHttpHead("PUT /x HTTP/1.1\r\nContent-Length:  12 \r\nConnection: keep-alive, Close\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->startWords(), (std::vector<std::string>{"PUT", "/x", "HTTP/1.1"}));
  EXPECT_EQ(head->field("content-length"), "12");
  EXPECT_TRUE(head->hasToken("Connection", "close"));
  EXPECT_EQ(requestFraming(*head)->length, 12u);

  for (const std::string refused : {"GET / HTTP/1.1\nHost: a\n\n", "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",
                                    "GET / HTTP/1.1\r\nHost : a\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n"}) {
    EXPECT_FALSE(parseHttpHead(refused)) << refused;
  }
  for (const std::string fields : {"Content-Length: -1", "Content-Length: 1e3", "Content-Length: 5, 6",
                                   "Content-Length: 5\r\nTransfer-Encoding: chunked", "Transfer-Encoding: gzip"}) {
    const auto parsed = parseHttpHead("POST / HTTP/1.1\r\n" + fields + "\r\n\r\n");
    ASSERT_TRUE(parsed) << fields;
    EXPECT_FALSE(requestFraming(*parsed)) << fields;
  }
  const auto huge = parseHttpHead("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
  EXPECT_EQ(requestFraming(*huge)->length, UINT64_MAX);
}

TEST(HttpFraming, AChunkedBodyIsCollectedAlikeWhateverPiecesItArrivesIn) {
  const std::string body = "5;name=value\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string next = "GET / HTTP/1.1\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, body.size() + next.size()}) {
    SCOPED_TRACE(piece);
    ChunkedBody chunks(12);
    const std::string bytes = body + next;
    std::string content;
    std::size_t at = 0;
    ChunkedBody::Status status = ChunkedBody::Status::NeedMore;
    while (status == ChunkedBody::Status::NeedMore && at < bytes.size()) {
      std::size_t consumed = 0;
      status = chunks.feed(std::string_view(bytes).substr(at, piece), consumed, &content);
      at += consumed;
    }
    EXPECT_EQ(status, ChunkedBody::Status::Complete);
    EXPECT_EQ(content, "hello, world");
    // The next request's bytes are left to it.
    EXPECT_EQ(at, body.size());
  }
}

TEST(HttpFraming, AChunkedBodyStopsAtItsLimitOrAtBrokenFraming) {
  const std::vector<std::pair<std::string, ChunkedBody::Status>> cases{
      {"5\r\nhello\r\n6\r\n", ChunkedBody::Status::TooLarge},
      {"ffffffffffffffffff\r\n", ChunkedBody::Status::Malformed},
      {"zz\r\n", ChunkedBody::Status::Malformed},
      {"\r\n", ChunkedBody::Status::Malformed},
      {"5\r\nhelloXX", ChunkedBody::Status::Malformed},
      {"5\nhello", ChunkedBody::Status::Malformed},
      {"1;" + std::string(2000, 'e'), ChunkedBody::Status::Malformed},
      {"0\r\n" + std::string(20000, 't'), ChunkedBody::Status::Malformed},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes.substr(0, 30));
    ChunkedBody chunks(10);
    std::size_t consumed = 0;
    EXPECT_EQ(chunks.feed(bytes, consumed), expected);
  }
}

}  // namespace
}  // namespace Ondara::LibRestServer
