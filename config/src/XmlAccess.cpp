/*
 * Parses narrow XML into a tree and finds nodes in narrow or wide trees by dotted paths. parseXml
 * refuses too-deep nesting before parsing and turns reader errors into a prefixed message.
 * getXmlRoot passes a parse error through, or else fetches the "xml" element. getNode turns a
 * missing node into "can't find xml node : " plus the path. Both findNode overloads share
 * walkPath, so narrow and wide lookups follow the same rules.
 */
#include "XmlAccess.h"

#include "XmlNesting.h"

#include <libutils/Log.h>

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace Ondara::LibKelvoController {

namespace {

template <typename Tree>
const Tree* walkPath(const Tree& tree, const typename Tree::key_type& path) {
  using Key = typename Tree::key_type;
  const Tree* node = &tree;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = path.find(typename Key::value_type('.'), begin);
    // Example: "Rack.Layout.<xmlattr>" is walked as Rack, then Layout, then <xmlattr>. A doubled
    // dot yields an empty segment, which matches only a child with an empty name.
    const Key segment = path.substr(begin, end == Key::npos ? Key::npos : end - begin);
    const Tree* next = nullptr;
    // Children keep document order; the first one of the name is taken, later ones never.
    for (const auto& child : *node) {
      if (child.first == segment) {
        next = &child.second;
        break;
      }
    }
    // One missing segment makes the whole path missing; no partial node is returned.
    if (next == nullptr) {
      return nullptr;
    }
    node = next;
    if (end == Key::npos) {
      return node;
    }
    begin = end + 1;
  }
}

}  // namespace

tl::expected<XmlTree, std::wstring> parseXml(std::string text) {
  // The XML reader recurses once per element level; refuse what would exhaust the stack.
  if (exceedsElementDepth(text, maximumXmlDepth)) {
    return tl::make_unexpected(L"xml parsing error : <unspecified file>: elements nested deeper than " +
                               std::to_wstring(maximumXmlDepth) + L" levels");
  }
  std::istringstream stream(std::move(text));
  XmlTree tree;
  try {
    boost::property_tree::read_xml(stream, tree);
  } catch (const boost::property_tree::xml_parser_error& error) {
    return tl::make_unexpected(L"xml parsing error : " + LibUtils::toWString(error.what()));
  }
  return tree;
}

tl::expected<XmlTree, std::wstring> getXmlRoot(const tl::expected<XmlTree, std::wstring>& document) {
  if (!document) {
    return tl::make_unexpected(document.error());
  }
  // The root element is returned as a copy, so it stays valid independently of the parsed
  // document.
  return getNode(*document, "xml");
}

tl::expected<XmlTree, std::wstring> getNode(const XmlTree& tree, const std::string& path) {
  const XmlTree* node = findNode(tree, path);
  if (node == nullptr) {
    return tl::make_unexpected(L"can't find xml node : " + LibUtils::toWString(path));
  }
  return *node;
}

const XmlTree* findNode(const XmlTree& tree, const std::string& path) { return walkPath(tree, path); }

const WideXmlTree* findNode(const WideXmlTree& tree, const std::wstring& path) { return walkPath(tree, path); }

void logDefaultValues(const std::string& path) {
  LibUtils::Log::log(L"No " + LibUtils::toWString(path) + L" object parsed, using the default values",
                     LibUtils::Log::trace, LibUtils::Log::general);
}

}  // namespace Ondara::LibKelvoController
