/*
 * Builds the JSON bodies of successful replies. Each reply function passes its value through
 * messageObject, which puts it as the "message" member of an object. The ...ToJson helpers turn
 * controller data (LEDs, chip ids, tilt) into the values that get wrapped. Instrument states
 * become the names clients see through stateName, and text values go through jsonString.
 */
#include "JsonReplies.h"

#include "Responses.h"

namespace Ondara::LibRestServer {

using LibKelvoController::InstrumentState;
using web::json::value;

namespace {

value messageObject(value message) {
  value body = value::object();
  body["message"] = std::move(message);
  return body;
}

}  // namespace

std::wstring stateName(InstrumentState state) {
  switch (state) {
    case InstrumentState::Offline: return L"Offline";
    case InstrumentState::Initializing: return L"Initializing";
    case InstrumentState::Ready: return L"Ready";
    case InstrumentState::TrayOpening: return L"TrayOpening";
    case InstrumentState::TrayOpen: return L"TrayOpen";
    case InstrumentState::TrayClosing: return L"TrayClosing";
    case InstrumentState::WaitingDropletMotion: return L"Scanning";
    case InstrumentState::Scanning: return L"Scanning";
    case InstrumentState::MeasuringTilt: return L"MeasuringTilt";
    case InstrumentState::Errored: return L"Errored";
  }
  // Every listed state returns inside the switch, so only a value outside the enumeration reaches
  // this line.
  return L"Offline";
}

// A reply with no value has JSON null as its body, not an empty object and not an empty message.
value emptyReply() { return value::null(); }

value serialNumberReply(const std::wstring& serialNumber) { return messageObject(jsonString(serialNumber)); }

value stateReply(InstrumentState state) { return messageObject(jsonString(stateName(state))); }

value ledsReply(const std::vector<LibKelvoController::LedDescription>& leds) { return messageObject(ledsToJson(leds)); }

value chipIdsReply(const std::array<std::wstring, 4>& chipIds) { return messageObject(chipIdsToJson(chipIds)); }

value tiltReply(const LibKelvoController::InclinometerData& tilt) { return messageObject(tiltToJson(tilt)); }

value ledToJson(const LibKelvoController::LedDescription& led) {
  value object = value::object();
  // The index is cast to a 64-bit unsigned number so value::number takes its unsigned overload
  // whatever the index's own type.
  object["index"] = value::number(static_cast<std::uint64_t>(led.index));
  object["name"] = jsonString(led.name);
  object["hexa"] = jsonString(led.hexa);
  return object;
}

value ledsToJson(const std::vector<LibKelvoController::LedDescription>& leds) {
  // The array is sized up front so each element is assigned by index; an empty vector gives [].
  value array = value::array(leds.size());
  for (std::size_t i = 0; i < leds.size(); ++i) array[i] = ledToJson(leds[i]);
  return array;
}

value chipIdsToJson(const std::array<std::wstring, 4>& chipIds) {
  value array = value::array(chipIds.size());
  for (std::size_t i = 0; i < chipIds.size(); ++i) array[i] = jsonString(chipIds[i]);
  return array;
}

value tiltToJson(const LibKelvoController::InclinometerData& tilt) {
  value object = value::object();
  // Roll and pitch come in radians and go out in degrees: 0.5 becomes about 28.648.
  object["roll"] = value::number(tilt.roll * degreesPerRadian);
  object["pitch"] = value::number(tilt.pitch * degreesPerRadian);
  return object;
}

}  // namespace Ondara::LibRestServer
