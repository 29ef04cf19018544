/*
 * Writes a reply as HTTP/1.1 bytes. replyHead puts the status line with its reason phrase, the
 * caller's fields, Content-Length and the chosen Connection field before the empty line. toText
 * appends the body after that head when it is asked to.
 */
#include "WireReply.h"

namespace Ondara::LibRestServer {

std::string WireReply::toText(bool withBody, ConnectionField connection) const {
  // Content-Length is the body's size even when the body is left out, so a HEAD reply states the
  // length that the GET reply has.
  return replyHead(status, fields, body.size(), connection) + (withBody ? body : std::string());
}

std::string replyHead(std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& fields,
                      std::size_t bodySize, ConnectionField connection) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : fields) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(bodySize) + "\r\n";
  // Omitted writes no Connection field at all.
  if (connection == ConnectionField::Close) text += "Connection: close\r\n";
  if (connection == ConnectionField::KeepAlive) text += "Connection: keep-alive\r\n";
  return text + "\r\n";
}

std::string reasonPhrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // A status without a listed phrase, such as 418, gets "Status 418".
    default: return "Status " + std::to_string(status);
  }
}

}  // namespace Ondara::LibRestServer
