/*
 * What the tray icon runs against the facade: the status poll turns the instrument state into a
 * tool tip and a picture, and the two menu actions ask for a tray move and log the result.
 */
#include "app/TrayActions.h"

#include "app/KelvoGui.h"

#include <libutils/Log.h>

namespace Ondara::Service {

namespace Log = LibUtils::Log;
using LibKelvoController::InstrumentState;

void updateTrayStatus(LibKelvoController::IKelvoController& facade, KelvoGui& gui) {
  const auto state = facade.getState();
  // A failed state read takes the NOK branch together with Offline and Errored.
  if (state && *state != InstrumentState::Offline && *state != InstrumentState::Errored) {
    gui.setTrayToolTip("KelvoController : status OK");
    gui.displayNormalIcon();
  } else {
    gui.setTrayToolTip("KelvoController : status NOK");
    gui.displayDisabledIcon();
  }
}

void openTrayFromGui(LibKelvoController::IKelvoController& facade) {
  if (const auto opened = facade.openTray(); opened) {
    Log::log(L"User asked to open tray from GUI.", Log::info, Log::general);
  } else {
    Log::log(L"Failed to openTray: " + opened.error(), Log::error, Log::general);
  }
}

void closeTrayFromGui(LibKelvoController::IKelvoController& facade) {
  if (const auto closed = facade.closeTray(); closed) {
    Log::log(L"User asked to close tray from GUI.", Log::info, Log::general);
  } else {
    Log::log(L"Failed to closeTray: " + closed.error(), Log::error, Log::general);
  }
}

}  // namespace Ondara::Service
