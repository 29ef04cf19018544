#pragma once

#include <controller/IKelvoController.h>

namespace Ondara {
class KelvoGui;
}

namespace Ondara::Service {

/// The icon's status poll: "KelvoController : status OK" with the normal picture in every state
/// but Offline and Errored, otherwise (or when the state cannot be read) "KelvoController : status
/// NOK" with the disabled picture. The tool tip is set on every call; the picture changes only on
/// a change of state.
void updateTrayStatus(LibKelvoController::IKelvoController& facade, KelvoGui& gui);

/// The tray menu's "Open Tray" and "Close Tray": ask the facade and log the outcome.
void openTrayFromGui(LibKelvoController::IKelvoController& facade);
void closeTrayFromGui(LibKelvoController::IKelvoController& facade);

}  // namespace Ondara::Service
