#pragma once

#include <cpprest/base_uri.h>

#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace Ondara::LibRestServer {

/// The percent-decoded path split at "/", empty segments dropped, without the first `skipped`
/// segments (those of the base path). A path that does not decode, or decodes to bytes that are
/// not UTF-8, gives an error text.
[[nodiscard]] tl::expected<std::vector<std::wstring>, std::wstring> decodedPathSegments(const std::string& encodedPath,
                                                                                        std::size_t skipped = 0);

/// The key a request is dispatched by: "/" followed by the first two segments joined with "/"
/// ("/" for the base path itself).
std::wstring routePathOf(const std::vector<std::wstring>& segments);

/// True for a key that names a static page: one slash (the leading one) and one dot.
bool isStaticPageKey(const std::wstring& key);

}  // namespace Ondara::LibRestServer
