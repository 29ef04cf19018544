#pragma once

#include <string>
#include <tuple>

namespace Ondara::LibRestServer {

/// A JSON route's method and path. The method is spelled as the HTTP library spells it ("GET"),
/// the path is relative to the base path, starts with "/" and has at most two segments.
struct RouteKey {
  std::wstring method;
  std::wstring path;
};

inline bool operator<(const RouteKey& left, const RouteKey& right) {
  return std::tie(left.method, left.path) < std::tie(right.method, right.path);
}

}  // namespace Ondara::LibRestServer
