#pragma once

#include <cstdint>
#include <string>

namespace Ondara::LibRestServer {

/// The error value of the route layer: 404 for a request that matches no route, 500 for an error
/// text of a handler.
struct ErrorReply {
  std::uint16_t status = 500;
  std::wstring message;
};

/// The one reply for a request that matches no route.
const ErrorReply& notFoundReply();

}  // namespace Ondara::LibRestServer
