/*
 * Builds the server's HTTP replies and sends them. Each builder starts from withCors, which sets
 * the status and the origin header, and then adds a body of its own kind. sendReply hands a
 * response to its request and consumes the outcome of the send. Error replies are logged through
 * loggedClientText, while errorReplyToJson keeps the message whole in the JSON body.
 * errorWireReply gives a refusal made on the connection the same headers and body as raw fields.
 */
#include "Responses.h"

#include <cstring>

#include "libutils/Log.h"
#include "libutils/Text.h"

namespace Ondara::LibRestServer {

namespace Log = LibUtils::Log;
using web::http::http_request;
using web::http::http_response;

namespace {

// The one place that adds the CORS header, so all three builders get it alike.
http_response withCors(web::http::status_code status) {
  http_response response(status);
  response.headers().add("Access-Control-Allow-Origin", "*");
  return response;
}

}  // namespace

http_response makeJsonResponse(web::http::status_code status, const web::json::value& value) {
  http_response response = withCors(status);
  response.headers().add("Content-Type", "application/json");
  response.set_body(value);
  return response;
}

http_response makeTextResponse(web::http::status_code status, const std::wstring& text) {
  http_response response = withCors(status);
  // The wide text goes out as the bytes from LibUtils::toString, and the content type labels them
  // UTF-8.
  response.set_body(LibUtils::toString(text), "text/plain; charset=utf-8");
  return response;
}

http_response makeStreamResponse(web::http::status_code status, const concurrency::streams::istream& stream,
                                 const std::string& contentType) {
  http_response response = withCors(status);
  response.set_body(stream, contentType);
  return response;
}

void sendReply(const http_request& request, const http_response& response) {
  // get() rethrows whatever failed the send, and calling it is what marks the outcome as observed;
  // the catch takes every exception.
  const auto observe = [](const pplx::task<void>& sent) {
    try {
      sent.get();
    } catch (...) {
      // The client is gone; there is nobody left to tell.
    }
  };
  auto sent = request.reply(response);
  // Usually done at once: observed here, without a pass through the library's thread pool.
  if (sent.is_done()) return observe(sent);
  // Otherwise the continuation runs once the send ends; the lambda captures nothing, so nothing of
  // this call has to outlive it.
  sent.then(observe);
}

void replyJson(const http_request& request, const web::json::value& value) {
  sendReply(request, makeJsonResponse(web::http::status_codes::OK, value));
}

void logErrorReply(const ErrorReply& error) {
  Log::log(L"REST: Error  : " + loggedClientText(error.message), Log::info, Log::general);
}

WireReply errorWireReply(const ErrorReply& error) {
  // These fields match what makeJsonResponse sets; replyHead adds Content-Length when the reply is
  // written.
  return WireReply{error.status,
                   {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}},
                   errorReplyToJson(error).serialize()};
}

void replyError(const http_request& request, const ErrorReply& error) {
  logErrorReply(error);
  // Logged before the send, whose failure never reaches the caller.
  sendReply(request, makeJsonResponse(error.status, errorReplyToJson(error)));
}

web::json::value errorReplyToJson(const ErrorReply& error) {
  web::json::value body = web::json::value::object();
  // A status of 500 gives "code": 500.
  body["code"] = web::json::value::number(static_cast<std::int32_t>(error.status));
  body["message"] = jsonString(error.message);
  return body;
}

web::json::value logRestCall(const std::wstring& path, web::json::value value) {
  if (path != L"/instrument_state") Log::log(L"REST calling:" + path, Log::info, Log::general);
  return value;
}

std::wstring shortenedText(const std::wstring& text, std::size_t maximumLength) {
  if (text.size() <= maximumLength) return text;
  // Only a longer text is cut: with the limit at 1000, a text of 1000 characters comes back whole,
  // and one of 1005 gives its first 1000 followed by "... (1005 characters)".
  return text.substr(0, maximumLength) + L"... (" + std::to_wstring(text.size()) + L" characters)";
}

std::wstring loggedClientText(const std::wstring& text) {
  // Cut first: the cut must not split an escape.
  return LibUtils::escapeControlCharacters(shortenedText(text));
}

web::json::value jsonString(const std::wstring& text) { return web::json::value::string(LibUtils::toString(text)); }

std::wstring widenMessage(const char* message) {
  std::wstring wide;
  // Going through unsigned char keeps a byte of 0xE9 as U+00E9 rather than a sign-extended
  // negative value.
  for (const char* c = message; *c != '\0'; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return wide;
}

}  // namespace Ondara::LibRestServer
