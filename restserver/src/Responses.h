#pragma once

#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <cpprest/streams.h>

#include <cstddef>
#include <string>

#include "ErrorReply.h"
#include "WireReply.h"

// The replies the server builds. Every one carries "Access-Control-Allow-Origin: *" so that the
// client application, served from elsewhere, may read it.

namespace Ondara::LibRestServer {

web::http::http_response makeJsonResponse(web::http::status_code status, const web::json::value& value);
web::http::http_response makeTextResponse(web::http::status_code status, const std::wstring& text);
/// The body is read from the stream as it is sent, without a length given in advance.
web::http::http_response makeStreamResponse(web::http::status_code status, const concurrency::streams::istream& stream,
                                            const std::string& contentType);

/// Sends the reply and observes its outcome: a client that went away must not leave a failed task
/// behind (the task library ends the process for an exception nobody looked at).
void sendReply(const web::http::http_request& request, const web::http::http_response& response);

void replyJson(const web::http::http_request& request, const web::json::value& value);
/// Logs "REST: Error  : " with the message (as `loggedClientText`) and replies the error's status
/// with its JSON body, which holds the message unchanged.
void replyError(const web::http::http_request& request, const ErrorReply& error);
/// Logs "REST: Error  : " with the message: every error reply is logged once, where it is made.
void logErrorReply(const ErrorReply& error);
/// The error's reply for a request that the connection refuses before any handler sees it: the
/// status, the CORS header and the JSON body.
[[nodiscard]] WireReply errorWireReply(const ErrorReply& error);
/// {"code": status, "message": text}.
web::json::value errorReplyToJson(const ErrorReply& error);

/// Logs the successful call of a JSON route (all but the polled "/instrument_state") and passes the
/// value on.
web::json::value logRestCall(const std::wstring& path, web::json::value value);

/// How much of a text that comes from a request a log line holds: a request must not grow the
/// logs by its own size.
inline constexpr std::size_t maximumLoggedLength = 1000;

/// The text, or its first `maximumLength` characters followed by "... (" + its length +
/// " characters)" when it is longer.
std::wstring shortenedText(const std::wstring& text, std::size_t maximumLength = maximumLoggedLength);

/// A text that may hold what a client sent (an error text that quotes its request), as a log line
/// may hold it: shortened, with its control characters escaped so that it stays on its record's
/// line.
std::wstring loggedClientText(const std::wstring& text);

/// Wide text as a JSON string (UTF-8 inside).
web::json::value jsonString(const std::wstring& text);

/// The bytes of a library message as wide text, one character per byte: library messages are
/// ASCII, and this never fails on one that is not.
std::wstring widenMessage(const char* message);

}  // namespace Ondara::LibRestServer
