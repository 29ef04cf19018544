/*
 * Turns a request's encoded path into decoded segments below the base path, and then into the key
 * that routes are looked up by. It also tells apart the keys that name static pages.
 */
#include "RequestPath.h"

#include <algorithm>
#include <exception>

#include "libutils/Text.h"

namespace Ondara::LibRestServer {

tl::expected<std::vector<std::wstring>, std::wstring> decodedPathSegments(const std::string& encodedPath,
                                                                          std::size_t skipped) {
  std::wstring path;
  try {
    path = LibUtils::toWString(web::uri::decode(encodedPath));
  } catch (const std::exception&) {
    return tl::make_unexpected(std::wstring(L"Unable to decode the request path"));
  }
  std::vector<std::wstring> segments;
  std::size_t begin = 0;
  // The loop uses <= so the piece after the last slash is taken. For "/a//b" this gives "a" and
  // "b"; the empty pieces are skipped because end equals begin.
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find(L'/', begin), path.size());
    if (end > begin) segments.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  // The count is clamped, so skipping more segments than the path has leaves none instead of
  // erasing past the end.
  segments.erase(segments.begin(), segments.begin() + std::min(skipped, segments.size()));
  return segments;
}

std::wstring routePathOf(const std::vector<std::wstring>& segments) {
  // Segments past the second are dropped: "a","b","c" gives "/a/b", and no segments gives "/".
  const std::size_t kept = std::min<std::size_t>(segments.size(), 2);
  return L"/" + LibUtils::join(std::vector<std::wstring>(segments.begin(), segments.begin() + kept), L"/");
}

bool isStaticPageKey(const std::wstring& key) {
  return key.size() > 1 && key.front() == L'/' && std::count(key.begin(), key.end(), L'/') == 1 &&
         std::count(key.begin(), key.end(), L'.') == 1;
}

}  // namespace Ondara::LibRestServer
