/*
 * Reads the stitching settings from the bytes of an XML file. The bytes are taken as a narrow
 * string and parsed, then the element "xml" is looked up. Below it, eighteen keys are read in one
 * getValues call, whose error is returned unchanged. The values are copied into a
 * StitchingSettings field by field, and the two optional flags get defaults when absent.
 */
#include "config/StitchingSettingsReader.h"

#include "XmlAccess.h"

#include <optional>

namespace Ondara::LibKelvoController {

namespace {

using std::uint32_t;
using OptionalBool = std::optional<bool>;

}  // namespace

tl::expected<StitchingSettings, std::wstring> readStitchingSettings(const std::vector<std::uint8_t>& fileBytes) {
  std::string text;
  text.reserve(fileBytes.size());
  // Each byte becomes one char unchanged.
  text.assign(fileBytes.begin(), fileBytes.end());

  // getXmlRoot passes a parse error through unchanged, so one check covers both a bad document and
  // a missing "xml" element.
  const auto root = getXmlRoot(parseXml(std::move(text)));
  if (!root) {
    return tl::make_unexpected(root.error());
  }
  // Types and keys pair by position. The first key is the reference channel. ransac.threshold is
  // the fourteenth and is read as an unsigned 32-bit number, only the two inlier values are
  // doubles, and only the last two keys may be absent.
  const auto values =
      getValues<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                uint32_t, uint32_t, uint32_t, uint32_t, double, double, OptionalBool, OptionalBool>(
          *root, "matching.reference_channel", "tile.width", "tile.height", "overlap.vertical", "overlap.horizontal",
          "matching.ref.windowWidth_12", "matching.ref.windowHeight_12", "matching.ref.windowWidth_AB",
          "matching.ref.windowHeight_AB", "matching.search.width_12", "matching.search.height_12",
          "matching.search.width_AB", "matching.search.height_AB", "ransac.threshold",
          "ransac.desiredInlierProbability", "ransac.estimatedInlierRatio", "writeFlatDebugImages",
          "cropStitchedToFinalSize");
  if (!values) {
    return tl::make_unexpected(values.error());
  }
  const auto& [referenceChannel, tileWidth, tileHeight, overlapVertical, overlapHorizontal, refWindowWidth12,
               refWindowHeight12, refWindowWidthAB, refWindowHeightAB, searchWidth12, searchHeight12, searchWidthAB,
               searchHeightAB, ransacThreshold, desiredInlierProbability, estimatedInlierRatio, writeFlatDebugImages,
               cropStitchedToFinalSize] = *values;

  StitchingSettings settings;
  settings.tileWidth = tileWidth;
  settings.tileHeight = tileHeight;
  settings.overlapVertical = overlapVertical;
  settings.overlapHorizontal = overlapHorizontal;
  settings.refWindowWidth12 = refWindowWidth12;
  settings.refWindowHeight12 = refWindowHeight12;
  settings.searchWidth12 = searchWidth12;
  settings.searchHeight12 = searchHeight12;
  settings.refWindowWidthAB = refWindowWidthAB;
  settings.refWindowHeightAB = refWindowHeightAB;
  settings.searchWidthAB = searchWidthAB;
  settings.searchHeightAB = searchHeightAB;
  settings.ransacThreshold = ransacThreshold;
  settings.ransacDesiredInlierProbability = desiredInlierProbability;
  settings.ransacEstimatedInlierRatio = estimatedInlierRatio;
  settings.referenceChannel = referenceChannel;
  // A missing writeFlatDebugImages means true, and a missing cropStitchedToFinalSize means false.
  settings.writeFlatDebugImages = writeFlatDebugImages.value_or(true);
  settings.cropStitchedToFinalSize = cropStitchedToFinalSize.value_or(false);
  return settings;
}

}  // namespace Ondara::LibKelvoController
