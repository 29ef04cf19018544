/*
 * Checks that a reply's body, read back as a connection would write it, points at the picture's
 * own bytes and keeps them alive until the last reply lets go. It also checks that a JSON reply
 * carries its own serialized text. bodyOfReply drives readReplyBody on the request's response.
 */
#include "ReplyBody.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImageReply.h"
#include "Responses.h"

namespace Ondara::LibRestServer {
namespace {

/// The body that a connection would write for the request's reply.
ReplyBody bodyOfReply(const web::http::http_request& request) {
  std::optional<ReplyBody> body;
  // The test expects the callback to have run by the time readReplyBody returns.
  readReplyBody(request.get_response().get(), [&](std::optional<ReplyBody> read) { body = std::move(read); });
  EXPECT_TRUE(body);
  // An empty body lets the caller's checks still run after a failed read.
  return body.value_or(ReplyBody{});
}

TEST(ReplyBodies, EveryReplyOfAPictureSendsTheSameBytesAndHoldsThemUntilItIsDone) {
  auto tiff = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'I', 'I', 42, 0, 8});
  const std::uint8_t* const bytes = tiff->data();
  std::vector<ReplyBody> sending;
  for (int i = 0; i < 3; ++i) {
    web::http::http_request request("GET");
    replyTiff(request, tiff);
    sending.push_back(bodyOfReply(request));
  }
  for (const ReplyBody& body : sending) {
    // The same address as the shared vector's data means no reply copied the bytes.
    EXPECT_EQ(body.bytes().data(), bytes);
    EXPECT_EQ(body.size(), 5U);
  }
  // The picture's owner lets go: the replies still hold the bytes, and the last one frees them.
  const std::weak_ptr<const std::vector<std::uint8_t>> held = tiff;
  tiff.reset();
  EXPECT_FALSE(held.expired());
  sending.pop_back();
  sending.pop_back();
  // One of the three replies is still alive, so the bytes must be too.
  EXPECT_FALSE(held.expired());
  sending.clear();
  EXPECT_TRUE(held.expired());
}

TEST(ReplyBodies, AJsonReplyIsWrittenFromItsOwnBody) {
  web::http::http_request request("GET");
  replyJson(request, web::json::value::string("Ready"));
  const ReplyBody body = bodyOfReply(request);
  const auto* text = static_cast<const char*>(body.bytes().data());
  EXPECT_EQ(std::string(text, body.size()), R"("Ready")");
}

}  // namespace
}  // namespace Ondara::LibRestServer
