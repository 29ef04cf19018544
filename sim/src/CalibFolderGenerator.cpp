/*
 * Generates the simulated instrument's setting folder from its model: the XML texts of Config.xml,
 * Calib.xml and ImageProcessing.xml, and one PNG illumination calibration picture per LED. The XML
 * is built with the local XmlText writer, which tracks indentation depth and formats numbers
 * through the number overloads. write creates the folder, then writes the three texts and the six
 * pictures in that order, each through a temporary file renamed into place. It stops at the first
 * failure, and files written before it stay in place.
 */
#include "sim/CalibFolderGenerator.h"

#include "sim/FrameRenderer.h"

#include <libutils/Text.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iomanip>
#include <locale>
#include <sstream>

namespace Ondara::Sim {

namespace {

// The LED channels, counted from 0, that write produces pictures for and that
// ledCalibrationPicture accepts.
constexpr std::size_t ledCount = 6;

/// Numbers as the setting files hold them: classic locale, and for floats the shortest text that
/// reads back as the same float.
std::string number(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // Fifteen significant digits, so 0.1 prints as "0.1" rather than its long binary expansion.
  text << std::setprecision(15) << value;
  return text.str();
}

std::string number(float value) {
  // Tries 6, 7 and 8 significant digits and keeps the first text that parses back to exactly the
  // same float: for 0.1f, six digits give "0.1", which reads back as 0.1f, so the loop stops
  // there.
  for (int precision = 6; precision < 9; ++precision) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(precision) << value;
    std::istringstream back(text.str());
    back.imbue(std::locale::classic());
    float read = 0;
    if (back >> read && read == value) return text.str();
  }
  // Nine significant digits are enough for any float to read back unchanged, so the fallback needs
  // no check.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::setprecision(9) << value;
  return text.str();
}

// For double and float the non-template overloads above are chosen, since overload resolution
// prefers a non-template on an equal match; integers come here.
template <typename T>
std::string number(T value) {
  return std::to_string(value);
}

/// Builds the indented XML text of a setting file.
class XmlText {
 public:
  // Depth starts at 1, so every element written afterwards sits two spaces under the root, and
  // finish closes the root.
  XmlText() { out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- The simulated instrument. -->\n<xml>\n"; }

  XmlText& open(const std::string& name) {
    indent() << "<" << name << ">\n";
    ++depth;
    return *this;
  }
  XmlText& close(const std::string& name) {
    // Depth drops before the tag is written, so the closing tag lines up with its opening one; an
    // open without a matching close leaves every later line indented too deeply.
    --depth;
    indent() << "</" << name << ">\n";
    return *this;
  }
  template <typename T>
  XmlText& value(const std::string& name, T content) {
    indent() << "<" << name << ">" << number(content) << "</" << name << ">\n";
    return *this;
  }
  XmlText& text(const std::string& name, const std::string& content) {
    indent() << "<" << name << ">" << content << "</" << name << ">\n";
    return *this;
  }
  template <typename T>
  XmlText& axes(const std::string& name, const LibKelvoController::AxisValues<T>& values) {
    return open(name)
        .value("optics", values.optics)
        .value("tray", values.tray)
        .value("focus", values.focus)
        .value("led", values.led)
        .close(name);
  }
  XmlText& position(const std::string& name, const LibKelvoController::ScanPosition& values) {
    // A scan position has no led axis, so only three values are written.
    return open(name)
        .value("optics", values.optics)
        .value("tray", values.tray)
        .value("focus", values.focus)
        .close(name);
  }
  /// An object of values named prefix + number, numbered from first.
  template <typename Values>
  XmlText& numbered(const std::string& name, const std::string& prefix, const Values& values, std::size_t first) {
    // For example, prefix "led" with first 1 and three values gives led1, led2 and led3; "sensor"
    // with first 0 gives sensor0 upward.
    open(name);
    for (std::size_t i = 0; i < values.size(); ++i) value(prefix + std::to_string(i + first), values[i]);
    return close(name);
  }
  std::string finish() { return out.str() + "</xml>\n"; }

 private:
  std::ostream& indent() { return out << std::string(static_cast<std::size_t>(2 * depth), ' '); }

  std::ostringstream out;
  int depth = 1;
};

}  // namespace

CalibFolderGenerator::CalibFolderGenerator(SimulatedInstrumentModel model) : model(std::move(model)) {}

std::string CalibFolderGenerator::configXml() const {
  const auto& stage = model.stage;
  const auto& limits = model.limits;
  XmlText xml;
  // Config.xml takes tray zero, the LED offsets and the LED sensor centre offset from the stage's
  // config fields, while calibXml writes the calib fields under the same element names, so the two
  // files can hold different values.
  xml.position("trayZero", stage.configTrayZero)
      .position("holderZero", stage.holderZero)
      .numbered("ledOffsets", "led", stage.configLedOffsets, 1)
      .value("ledOpticsCenter", stage.ledOpticsCenter)
      .value("ledSensorCenterOffset", stage.configLedSensorCenterOffset)
      .axes("parkPosition", stage.parkPosition)
      .axes("loadPosition", stage.loadPosition)
      .axes("servoImagingVel", stage.imagingVelocity)
      .axes("servoPositioningVel", stage.positioningVelocity)
      .axes("servoImagingAcc", stage.imagingAcceleration)
      .axes("servoPositioningAcc", stage.positioningAcceleration)
      .open("camera")
      .value("preHoldoffTime", stage.cameraTimings.preHoldoffTime)
      .value("postHoldoffTime", stage.cameraTimings.postHoldoffTime)
      .value("pixelClockMhz", stage.cameraTimings.pixelClockMhz)
      .close("camera")
      .open("flash")
      .value("TimeChannel7", stage.flashTimeChannel7)
      .value("WindowTimeMargin", stage.flashWindowTimeMargin)
      .close("flash")
      .value("opticalChannelChannel7", static_cast<unsigned>(stage.opticalChannelChannel7))
      .open("temperatures")
      .value("maximumHeatfoilTemperature", limits.maximumHeatfoilTemperature)
      .numbered("maximumSensorsTemperatures", "sensor", limits.maximumSensorTemperatures, 0)
      .numbered("minimumSensorsTemperatures", "sensor", limits.minimumSensorTemperatures, 0)
      .close("temperatures")
      .open("fan")
      .open("scanningSpeed")
      .value("fan0", static_cast<unsigned>(limits.scanningFanSpeeds.fan0))
      .value("fan1", static_cast<unsigned>(limits.scanningFanSpeeds.fan1))
      .close("scanningSpeed")
      .open("idleSpeed")
      .value("fan0", static_cast<unsigned>(limits.idleFanSpeeds.fan0))
      .value("fan1", static_cast<unsigned>(limits.idleFanSpeeds.fan1))
      .close("idleSpeed")
      .close("fan")
      .open("maximumAngles")
      .value("roll", limits.maximumRollDegrees)
      .value("pitch", limits.maximumPitchDegrees)
      .close("maximumAngles")
      .open("photodiodes")
      .numbered("maximumLux", "led", limits.maximumLux, 1)
      .numbered("minimumLux", "led", limits.minimumLux, 1)
      .close("photodiodes")
      .numbered("focusOffsets", "led", stage.focusOffsets, 1)
      .value("dropletMotionWait", limits.dropletMotionWaitMinutes);
  return xml.finish();
}

std::string CalibFolderGenerator::calibXml() const {
  const auto& stage = model.stage;
  const auto& tileMotion = stage.tileMotionCorrection;
  XmlText xml;
  // Text elements go out unformatted; booleans here become "true" or "false", whereas
  // ImageProcessing.xml writes its flags as 1 and 0, and tile motion correction is written as
  // enabled whatever the model holds.
  xml.open("instrument")
      .text("SN", stage.serialNumber)
      .text("hwVersion", stage.hardwareVersion)
      .value("generation", stage.generation)
      .close("instrument")
      .position("trayZero", stage.calibTrayZero)
      .axes("servoScale", stage.servoScale)
      .numbered("ledOffsets", "led", stage.calibLedOffsets, 1)
      .numbered("ledCurrents", "led", stage.ledCurrents, 1)
      .open("sensorAngleZero")
      .value("roll", stage.sensorAngleZero.roll)
      .value("pitch", stage.sensorAngleZero.pitch)
      .close("sensorAngleZero")
      .value("ledSensorCenterOffset", stage.calibLedSensorCenterOffset)
      .open("focusPlan")
      .value("optics", stage.focusPlan.opticsSlope)
      .value("tray", stage.focusPlan.traySlope)
      .value("offset", stage.focusPlan.offset)
      .close("focusPlan")
      .text("activateBarcodeReader", stage.activateBarcodeReader ? "true" : "false")
      .open("barcodesPositions")
      .value("chip3", stage.barcodesPositions.chip3)
      .value("chip2", stage.barcodesPositions.chip2)
      .value("chip1", stage.barcodesPositions.chip1)
      .value("holder", stage.barcodesPositions.holder)
      .close("barcodesPositions")
      .open("tileMotionCorrection")
      .value("isEnabled", 1)
      .value("MaxTranslation", tileMotion.maxTranslation)
      .value("OutliersThreshold", tileMotion.outliersThreshold)
      .value("OutliersAperture", tileMotion.outliersAperture)
      .close("tileMotionCorrection");
  return xml.finish();
}

std::string CalibFolderGenerator::imageProcessingXml() const {
  const auto& stitching = model.stitching;
  XmlText xml;
  // The tile is half the sensor in each direction, the size of a 2 × 2 binned picture and of the
  // LED calibration pictures: a 2048 × 1536 sensor gives 1024 × 768 tiles.
  xml.open("tile")
      .value("width", model.camera.sensorWidth / 2)
      .value("height", model.camera.sensorHeight / 2)
      .close("tile")
      .open("overlap")
      .value("vertical", stitching.overlapVertical)
      .value("horizontal", stitching.overlapHorizontal)
      .close("overlap")
      .open("matching")
      .value("reference_channel", stitching.referenceChannel)
      .open("ref")
      .value("windowWidth_12", stitching.refWindowWidth12)
      .value("windowHeight_12", stitching.refWindowHeight12)
      .value("windowWidth_AB", stitching.refWindowWidthAB)
      .value("windowHeight_AB", stitching.refWindowHeightAB)
      .close("ref")
      .open("search")
      .value("width_12", stitching.searchWidth12)
      .value("height_12", stitching.searchHeight12)
      .value("width_AB", stitching.searchWidthAB)
      .value("height_AB", stitching.searchHeightAB)
      .close("search")
      .close("matching")
      .open("ransac")
      .value("threshold", stitching.ransacThreshold)
      .value("desiredInlierProbability", stitching.ransacDesiredInlierProbability)
      .value("estimatedInlierRatio", stitching.ransacEstimatedInlierRatio)
      .close("ransac")
      .value("writeFlatDebugImages", stitching.writeFlatDebugImages ? 1 : 0)
      .value("cropStitchedToFinalSize", stitching.cropStitchedToFinalSize ? 1 : 0);
  return xml.finish();
}

std::string CalibFolderGenerator::ledCalibrationFileName(std::size_t channel) {
  // Channels count from 0 but the file names count LEDs from 1: channel 0 gives
  // "calibrationIllumination_binned2_LED1_mirrored.png".
  return "calibrationIllumination_binned2_LED" + std::to_string(channel + 1) + "_mirrored.png";
}

tl::expected<std::vector<std::uint8_t>, std::wstring> CalibFolderGenerator::ledCalibrationPicture(
    std::size_t channel) const {
  // Rejected before the model's LED list is indexed.
  if (channel >= ledCount) return tl::make_unexpected(L"No LED for channel " + std::to_wstring(channel));
  const std::wstring name = LibUtils::toWString(ledCalibrationFileName(channel));
  try {
    const auto width = static_cast<int>(model.camera.sensorWidth);
    const auto height = static_cast<int>(model.camera.sensorHeight);
    // The light as a binned tile sees it: the mean of each 2 × 2 block.
    cv::Mat binned;
    cv::resize(FrameRenderer::ledLight(model.optics.leds[channel], width, height), binned,
               cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
    double dimmest = 0;
    cv::minMaxLoc(binned, &dimmest);
    // The inverse of the light, at 0.95 of full scale where the light is dimmest.
    cv::Mat calibration;
    // divide with a scalar numerator computes 0.95 × dimmest / binned per pixel, so a pixel twice
    // as bright as the dimmest gets 0.475.
    cv::divide(0.95 * dimmest, binned, calibration);
    cv::Mat words;
    // Scaled to 16-bit words: 0.95 becomes 62258 and 0.475 becomes 31129; values outside the range
    // saturate.
    calibration.convertTo(words, CV_16UC1, 65535.0);
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", words, png)) return tl::make_unexpected(L"Failed to encode " + name);
    return png;
  } catch (const cv::Exception& error) {
    return tl::make_unexpected(L"Failed to render " + name + L": " + LibUtils::toWString(error.what()));
  }
}

tl::expected<void, std::wstring> CalibFolderGenerator::write(const boost::filesystem::path& folder) const {
  // Each file is written beside its place and renamed over it: simulated services that start at
  // the same time from one program folder rewrite the same files while the others read them, and
  // a reader must see the old file or the new one, never one cut short.
  const auto writeFile = [&folder](const std::string& name, const char* data,
                                   std::size_t size) -> tl::expected<void, std::wstring> {
    const boost::filesystem::path path = folder / name;
    // unique_path replaces each % with a random hex digit, so writers running at the same time
    // each get their own part file, in the same folder as its target so the rename can replace it.
    const boost::filesystem::path part = folder / boost::filesystem::unique_path(name + ".%%%%-%%%%.part");
    {
      boost::filesystem::ofstream file(part, std::ios::binary | std::ios::trunc);
      // The stream is checked after writing and again after closing, since buffered data can fail
      // to reach the file only at close.
      if (file) file.write(data, static_cast<std::streamsize>(size));
      if (file) file.close();
      if (!file) {
        boost::system::error_code ignored;
        // Removal errors are ignored so that the write failure is the one reported.
        boost::filesystem::remove(part, ignored);
        return tl::make_unexpected(L"Failed to write " + path.wstring());
      }
    }
    boost::system::error_code error;
    boost::filesystem::rename(part, path, error);
    if (error) {
      boost::system::error_code ignored;
      boost::filesystem::remove(part, ignored);
      return tl::make_unexpected(L"Failed to write " + path.wstring() + L": " + LibUtils::toWString(error.message()));
    }
    return {};
  };
  try {
    // create_directories succeeds when the folder already exists and throws on failure, which is
    // turned into an error value here.
    boost::filesystem::create_directories(folder);
  } catch (const boost::filesystem::filesystem_error& error) {
    return tl::make_unexpected(L"Failed to create " + folder.wstring() + L": " + LibUtils::toWString(error.what()));
  }
  // All three XML texts are built before any file is written.
  const std::pair<const char*, std::string> settingFiles[] = {
      {"Config.xml", configXml()}, {"Calib.xml", calibXml()}, {"ImageProcessing.xml", imageProcessingXml()}};
  for (const auto& [name, content] : settingFiles) {
    // The first failure returns at once; files already renamed into place stay as written.
    if (auto written = writeFile(name, content.data(), content.size()); !written) return written;
  }
  for (std::size_t channel = 0; channel < ledCount; ++channel) {
    const auto picture = ledCalibrationPicture(channel);
    if (!picture) return tl::make_unexpected(picture.error());
    const auto* bytes = reinterpret_cast<const char*>(picture->data());
    if (auto written = writeFile(ledCalibrationFileName(channel), bytes, picture->size()); !written) return written;
  }
  return {};
}

}  // namespace Ondara::Sim
