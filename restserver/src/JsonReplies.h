#pragma once

#include <cpprest/json.h>

#include <array>
#include <string>
#include <vector>

#include "controller/InstrumentState.h"
#include "controller/LedDescription.h"
#include "hal/InclinometerData.h"

// The bodies of the JSON routes' 200 replies. A value goes inside {"message": ...}.

namespace Ondara::LibRestServer {

/// The text clients see for a state; the droplet-motion wait counts as scanning, and a value
/// outside the enumeration reads as offline.
std::wstring stateName(LibKelvoController::InstrumentState state);

/// Degrees per radian as the clients have always been given it (this literal, not 180/pi).
inline constexpr double degreesPerRadian = 57.29577951307855;

web::json::value emptyReply();
web::json::value serialNumberReply(const std::wstring& serialNumber);
web::json::value stateReply(LibKelvoController::InstrumentState state);
web::json::value ledsReply(const std::vector<LibKelvoController::LedDescription>& leds);
web::json::value chipIdsReply(const std::array<std::wstring, 4>& chipIds);
web::json::value tiltReply(const LibKelvoController::InclinometerData& tilt);

web::json::value ledToJson(const LibKelvoController::LedDescription& led);
web::json::value ledsToJson(const std::vector<LibKelvoController::LedDescription>& leds);
web::json::value chipIdsToJson(const std::array<std::wstring, 4>& chipIds);
web::json::value tiltToJson(const LibKelvoController::InclinometerData& tilt);

}  // namespace Ondara::LibRestServer
