#pragma once

#include <cstddef>
#include <string>

namespace Ondara::LibKelvoController {

/// Setting files and layouts come from outside; the XML reader descends one call per element level,
/// so a deeply nested text would exhaust the stack. This scan follows the reader's view of the
/// markup (comments, CDATA, processing instructions, DOCTYPE, quoted attribute values) and tells
/// whether any element lies deeper than maximumDepth. Malformed markup ends the scan early; the
/// reader then refuses the text before it reaches the unscanned part.
template <typename Ch>
bool exceedsElementDepth(const std::basic_string<Ch>& text, std::size_t maximumDepth);

/// Nesting that no setting file or layout comes near.
inline constexpr std::size_t maximumXmlDepth = 64;

}  // namespace Ondara::LibKelvoController
