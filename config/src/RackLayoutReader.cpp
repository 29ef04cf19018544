/*
 * Turns a rack layout text into a RackLayout. getRackLayoutNode first refuses texts that are too
 * long or too deeply nested. It parses the rest as wide XML, requires the Version attribute of
 * Rack to equal the supported value, and returns the attributes of Rack.Layout. readRackLayout
 * then requires WellType "Rectangle" and reads the geometry keys from those attributes.
 * parseRudexLayout chains the two, so the first failure is the result. Only parse errors carry the
 * parse prefix; the version and missing-node messages stand alone.
 */
#include "config/RackLayoutReader.h"

#include "XmlAccess.h"
#include "XmlNesting.h"

#include <libutils/Text.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <sstream>

namespace Ondara::LibKelvoController {

namespace {

// A version other than this one, or none at all, is refused with "Invalid RUDEX version".
constexpr std::uint64_t supportedVersion = 2;

const std::wstring parseErrorPrefix = L"Unable to parse rudex xml: ";

// Layouts come in request bodies: refuse what the recursive XML reader could not take safely.
std::optional<std::wstring> checkLayoutLimits(const std::wstring& layoutText) {
  // The length is counted in wide characters. This check returns before the depth scan, so an
  // oversized text is never scanned for nesting.
  if (layoutText.size() > maximumLayoutLength) {
    return parseErrorPrefix + L"layout text longer than " + std::to_wstring(maximumLayoutLength) + L" characters";
  }
  if (exceedsElementDepth(layoutText, maximumLayoutDepth)) {
    return parseErrorPrefix + L"elements nested deeper than " + std::to_wstring(maximumLayoutDepth) + L" levels";
  }
  return std::nullopt;
}

}  // namespace

tl::expected<RackLayout, std::wstring> parseRudexLayout(std::wstring layoutText) {
  return getRackLayoutNode(layoutText).and_then(readRackLayout);
}

tl::expected<boost::property_tree::wptree, std::wstring> getRackLayoutNode(const std::wstring& layoutText) {
  if (const auto refusal = checkLayoutLimits(layoutText)) {
    return tl::make_unexpected(*refusal);
  }
  try {
    std::wistringstream stream(layoutText);
    WideXmlTree document;
    boost::property_tree::read_xml(stream, document);
    if (document.empty()) {
      // The reader takes a text without any element (an empty request body) for an empty document,
      // where XML requires one; report it as the reader reports a text that ends too early.
      const auto line = static_cast<unsigned long>(std::count(layoutText.begin(), layoutText.end(), L'\n') + 1);
      // It is thrown inside the try so that the catch below turns it into the prefix plus the
      // reader's message, like any other parse error.
      throw boost::property_tree::xml_parser_error("unexpected end of data", "", line);
    }

    const auto version = getValue<std::uint64_t>(document, L"Rack.<xmlattr>.Version");
    if (!version || *version != supportedVersion) {
      return tl::make_unexpected(L"Invalid RUDEX version");
    }
    // Only the first Rack and its first Layout child are looked at. The attributes node is
    // returned by value, as a copy.
    const WideXmlTree* layout = findNode(document, L"Rack.Layout.<xmlattr>");
    if (layout == nullptr) {
      return tl::make_unexpected(L"Unable to find Layout node");
    }
    return *layout;
  } catch (const boost::property_tree::ptree_error& error) {
    return tl::make_unexpected(parseErrorPrefix + LibUtils::toWString(error.what()));
  }
}

tl::expected<RackLayout, std::wstring> readRackLayout(const boost::property_tree::wptree& layoutAttributes) {
  const WideXmlTree* wellType = findNode(layoutAttributes, L"WellType");
  // Any other WellType text is refused, including one that differs only in letter case.
  if (wellType == nullptr || wellType->data() != L"Rectangle") {
    return tl::make_unexpected(L"invalid well format");
  }
  // DropletMotionWaitInMinutes is the only optional key. If getValues fails, its error is the
  // result and no layout is built.
  return getValues<double, double, std::uint64_t, std::uint64_t, double, double, double, double,
                   std::optional<std::int64_t>>(layoutAttributes, L"OffsetXMm", L"OffsetYMm", L"NofWellsX",
                                                L"NofWellsY", L"WellDistXMm", L"WellDistYMm", L"WellSizeXMm",
                                                L"WellSizeYMm", L"DropletMotionWaitInMinutes")
      .map([](const auto& values) {
        const auto& [offsetX, offsetY, wellsX, wellsY, distX, distY, sizeX, sizeY, wait] = values;
        RackLayout layout;
        layout.offsetXMm = offsetX;
        layout.offsetYMm = offsetY;
        layout.nofWellsX = wellsX;
        layout.nofWellsY = wellsY;
        layout.wellSizeXMm = sizeX;
        layout.wellSizeYMm = sizeY;
        // The tuple puts distances before sizes, while the record is filled sizes first, so each
        // field is matched here by name, not by position.
        layout.wellDistXMm = distX;
        layout.wellDistYMm = distY;
        layout.dropletMotionWaitInMinutes = wait;
        return layout;
      });
}

}  // namespace Ondara::LibKelvoController
