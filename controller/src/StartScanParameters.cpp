/*
 * Builds a readable multi-line text of a scan request: the chamber, the focus, then one line per
 * channel index with its exposure in milliseconds.
 */
#include "controller/StartScanParameters.h"

namespace Ondara::LibKelvoController {

std::wstring formatStartScanParameters(const StartScanParameters& parameters) {
  std::wstring text = L"Chamber: " + parameters.chamber + L"\n";
  text += L"Focus: " + std::to_wstring(parameters.focus) + L"\n";
  for (const auto& [channel, exposureMs] : parameters.exposures) {
    text += L"CH: " + std::to_wstring(channel.index) + L" - exposition(ms) : " + std::to_wstring(exposureMs) + L"\n";
  }
  return text;
}

}  // namespace Ondara::LibKelvoController
