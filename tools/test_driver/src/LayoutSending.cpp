/*
 * Sends a rack layout to a controller. With no path it sends the built-in default; with a path it
 * widens the file's bytes to wide text, parses them with parseRudexLayout and passes the result to
 * setLayout. Each step returns tl::expected, so sendLayout returns the first failure, whether in
 * opening, parsing or setting, and later steps do not run.
 */
#include "test_driver/LayoutSending.h"

#include <config/RackLayoutReader.h>
#include <libutils/Files.h>
#include <libutils/Log.h>
#include <libutils/Text.h>

#include <iterator>

namespace Ondara::TestDriver {

namespace Log = LibUtils::Log;

LibKelvoController::RackLayout defaultRackLayout() {
  LibKelvoController::RackLayout layout;
  layout.offsetXMm = 14.5;
  layout.offsetYMm = 8.5;
  layout.nofWellsX = 3;
  layout.nofWellsY = 4;
  layout.wellSizeXMm = 23.0;
  layout.wellSizeYMm = 16.0;
  layout.wellDistXMm = 40.0;
  layout.wellDistYMm = 18.0;
  return layout;
}

tl::expected<void, std::wstring> sendLayout(LibKelvoController::IKelvoController& controller,
                                            const OptionalValue<std::string>& layoutPath) {
  Log::log(L"Send Layout!", Log::info, Log::general);
  if (!layoutPath.hasValue()) {
    Log::log(L"using default layout", Log::info, Log::general);
    return controller.setLayout(defaultRackLayout());
  }
  Log::log(L"loading layout from " + LibUtils::toWStringLenient(layoutPath.value()), Log::info, Log::general);
  return readLayoutText(LibUtils::openFileForReading(boost::filesystem::path(layoutPath.value())))
      .and_then(LibKelvoController::parseRudexLayout)
      .and_then([&](LibKelvoController::RackLayout layout) { return controller.setLayout(layout); });
}

// Takes the result of opening rather than a stream, so an opening failure passes through unchanged
// and nothing is read.
tl::expected<std::wstring, std::wstring> readLayoutText(tl::expected<std::ifstream, std::wstring> file) {
  if (!file) return tl::make_unexpected(file.error());
  std::wstring text;
  for (auto byte = std::istreambuf_iterator<char>(*file); byte != std::istreambuf_iterator<char>(); ++byte) {
    // Bytes above 0x7F stay the code points U+0080 to U+00FF rather than turning negative.
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*byte)));
  }
  // The whole layout text is logged at info level before it is parsed.
  Log::log(text, Log::info, Log::general);
  return text;
}

}  // namespace Ondara::TestDriver
