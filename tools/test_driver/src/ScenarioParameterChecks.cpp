/*
 * Validates the scenario options and returns either an amended copy or nothing. Missing exposures
 * get a default set, exposures, focus and gain are range-checked, and the chamber id is
 * upper-cased and its format checked. Each refusal is logged as fatal and ends the checks.
 * logScenarioParameters logs the accepted values at info level.
 */
#include "test_driver/ScenarioParameterChecks.h"

#include <libutils/Log.h>

#include <algorithm>
#include <array>
#include <string>

#include "test_driver/IndexRange.h"

namespace Ondara::TestDriver {

namespace Log = LibUtils::Log;

namespace {

// Default exposures for CH1 to CH6 in order, used only when no channel was given.
constexpr std::array<std::int32_t, 6> defaultExposures = {250, 350, 500, 400, 350, 1000};

bool refuse(const std::wstring& message) {
  Log::log(message, Log::fatal, Log::general);
  return false;
}

bool checkExposuresPresent(ControllerTestOptions& options) {
  const auto& exposures = options.exposures;
  const bool anyOther = std::any_of(exposures.begin() + 1, exposures.end(), [](const auto& e) { return e.hasValue(); });
  // CH1 is mandatory once any other channel is set; when no channel is set at all, the defaults
  // fill every channel instead.
  if (!exposures[0].hasValue() && anyOther) return refuse(L"CHA 1 (FAM) should always be activated");
  if (!exposures[0].hasValue()) {
    Log::log(L"No channel expo specified, using a default configuration", Log::info, Log::general);
    for (auto channel : IndexRange(1, 7)) {
      options.exposures[channel - 1] = defaultExposures[channel - 1];
      Log::log(L"CH" + std::to_wstring(channel) + L"_expo: " + std::to_wstring(defaultExposures[channel - 1]),
               Log::info, Log::general);
    }
  }
  return true;
}

bool checkExposureRange(const ControllerTestOptions& options) {
  for (auto channel : IndexRange(1, 7)) {
    const auto& exposure = options.exposures[channel - 1];
    // Both bounds are inclusive: 5 and 3000 pass, while 4 and 3001 are refused.
    if (exposure.hasValue() && (exposure.value() < 5 || exposure.value() > 3000)) {
      return refuse(L"Exposure time outside [5;3000] for CH" + std::to_wstring(channel));
    }
  }
  return true;
}

bool isAsciiLetter(char character) { return (character >= 'A' && character <= 'Z'); }
bool isAsciiDigit(char character) { return character >= '0' && character <= '9'; }

bool checkChamber(ControllerTestOptions& options) {
  // Byte-wise and locale-free: chamber names are ASCII.
  for (char& character : options.chamber) {
    // Lower-case letters are raised in place, so the returned options hold the upper-case id: "a1"
    // passes as "A1".
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  }
  const std::string& chamber = options.chamber;
  if (chamber.size() != 2 || !isAsciiLetter(chamber[0]) || !isAsciiDigit(chamber[1])) {
    return refuse(L"Chamber Id format is not correct");
  }
  return true;
}

}  // namespace

std::optional<ControllerTestOptions> checkScenarioParameters(ControllerTestOptions options) {
  // Presence runs before range, so defaulted exposures are range-checked as well.
  if (!checkExposuresPresent(options) || !checkExposureRange(options)) return std::nullopt;
  if (options.focus < -3000 || options.focus > 3000) {
    refuse(L"Focus (z) value outside in um [-3000;3000].");
    return std::nullopt;
  }
  // The unsigned cast turns a negative gain such as -1 into 4294967295, so one comparison rejects
  // both ends of [0;100].
  if (static_cast<std::uint32_t>(options.gain) > 100U) {
    refuse(L"Camera gain outside [0;100].");
    return std::nullopt;
  }
  if (!checkChamber(options)) return std::nullopt;
  return options;
}

void logScenarioParameters(const ControllerTestOptions& options) {
  const auto info = [](const std::wstring& line) { Log::log(line, Log::info, Log::general); };
  info(L"Starting tests with following parameters:");
  info(L"\t -Chamber: " + std::wstring(options.chamber.begin(), options.chamber.end()));
  info(L"\t -Focus: " + std::to_wstring(options.focus));
  info(L"\t -Camera gain: " + std::to_wstring(options.gain));
  info(L"\t -Camera boost: " + std::to_wstring(options.boost ? 1 : 0));
  for (auto channel : IndexRange(1, 7)) {
    const auto& exposure = options.exposures[channel - 1];
    if (exposure.hasValue()) {
      info(L"\t -Exposure CH" + std::to_wstring(channel) + L" : " + std::to_wstring(exposure.value()));
    }
  }
}

}  // namespace Ondara::TestDriver
