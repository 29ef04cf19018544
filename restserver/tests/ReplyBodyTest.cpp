#include "ReplyBody.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Responses.h"

namespace Ondara::LibRestServer {
namespace {

/// The body that a connection would write for the request's reply.
ReplyBody bodyOfReply(const web::http::http_request& request) {
  std::optional<ReplyBody> body;
  readReplyBody(request.get_response().get(), [&](std::optional<ReplyBody> read) { body = std::move(read); });
  EXPECT_TRUE(body);
  return body.value_or(ReplyBody{});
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
