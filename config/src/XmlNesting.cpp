/*
 * Scans XML text for element depth without building a tree, for std::string and std::wstring
 * alike. exceedsElementDepth builds a MarkupScanner over the caller's text and runs exceeds once.
 * The scanner walks from one '<' to the next. It skips comments, CDATA, processing instructions
 * and declarations whole, and counts opening tags against closing tags. It holds only a reference
 * to the text, so the text must outlive it.
 */
#include "XmlNesting.h"

namespace Ondara::LibKelvoController {

namespace {

template <typename Ch>
class MarkupScanner {
 public:
  explicit MarkupScanner(const std::basic_string<Ch>& text) : text(text) {}

  bool exceeds(std::size_t maximumDepth) {
    std::size_t depth = 0;
    // A skip that finds no terminator sets position to npos. find from npos returns npos, so the
    // loop ends and the text is reported as not too deep.
    while ((position = text.find(Ch('<'), position)) != npos) {
      if (startsWith("<!--")) {
        skipPast("-->");
      } else if (startsWith("<![CDATA[")) {
        skipPast("]]>");
      } else if (startsWith("<?")) {
        skipPast("?>");
      } else if (startsWith("<!DOCTYPE") && isBlankAt(position + 9)) {
        skipDoctype();
      } else if (startsWith("<!")) {
        skipPast(">");
      } else if (startsWith("</")) {
        skipPast(">");
        // A closing tag with no open element leaves depth at zero instead of wrapping the unsigned
        // count.
        if (depth > 0) {
          --depth;
        }
      } else {
        const Tag tag = skipStartTag();
        // An empty element lies one level down without staying open.
        if (tag != Tag::unterminated && depth + 1 > maximumDepth) {
          return true;
        }
        if (tag == Tag::open) {
          ++depth;
        }
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t npos = std::basic_string<Ch>::npos;

  enum class Tag { open, empty, unterminated };

  bool startsWith(const char* literal) const {
    std::size_t index = position;
    for (; *literal != '\0'; ++literal, ++index) {
      // Each char of the literal is widened to Ch, so the same ASCII literals serve both text
      // types.
      if (index >= text.size() || text[index] != Ch(*literal)) {
        return false;
      }
    }
    return true;
  }

  bool isBlankAt(std::size_t index) const {
    if (index >= text.size()) {
      return false;
    }
    const Ch c = text[index];
    return c == Ch(' ') || c == Ch('\t') || c == Ch('\r') || c == Ch('\n');
  }

  void skipPast(const char* literal) {
    const std::basic_string<Ch> terminator(literal, literal + std::char_traits<char>::length(literal));
    // The search starts one past the '<' that position still points at.
    const std::size_t found = text.find(terminator, position + 1);
    position = found == npos ? npos : found + terminator.size();
  }

  // Brackets of an internal subset nest; quotes do not count here, as for the reader.
  void skipDoctype() {
    std::size_t brackets = 0;
    for (std::size_t index = position; index < text.size(); ++index) {
      const Ch c = text[index];
      if (c == Ch('[')) {
        ++brackets;
      } else if (c == Ch(']') && brackets > 0) {
        --brackets;
      } else if (c == Ch('>') && brackets == 0) {
        position = index + 1;
        return;
      }
    }
    position = npos;
  }

  // An opening tag, an empty-element tag ending in "/>", or a tag the text never closes.
  Tag skipStartTag() {
    Ch quote = Ch(0);
    for (std::size_t index = position + 1; index < text.size(); ++index) {
      const Ch c = text[index];
      if (quote != Ch(0)) {
        if (c == quote) {
          quote = Ch(0);
        }
      } else if (c == Ch('"') || c == Ch('\'')) {
        quote = c;
      } else if (c == Ch('>')) {
        position = index + 1;
        // index is at least position + 1, so index - 1 never falls before the '<'. For example,
        // "<br/>" gives empty, and "<a b='/>'>" gives open because the quoted "/>" is passed over.
        return text[index - 1] == Ch('/') ? Tag::empty : Tag::open;
      }
    }
    position = npos;
    return Tag::unterminated;
  }

  // A reference, so no copy of the text is made for the scan.
  const std::basic_string<Ch>& text;
  std::size_t position = 0;
};

}  // namespace

template <typename Ch>
bool exceedsElementDepth(const std::basic_string<Ch>& text, std::size_t maximumDepth) {
  return MarkupScanner<Ch>(text).exceeds(maximumDepth);
}

// The template is defined only in this file, so these two explicit instantiations are the only
// character types that link.
template bool exceedsElementDepth(const std::string&, std::size_t);
template bool exceedsElementDepth(const std::wstring&, std::size_t);

}  // namespace Ondara::LibKelvoController
