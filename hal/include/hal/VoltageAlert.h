#pragma once

namespace Ondara::LibKelvoController {

/// An MCU2 supply-voltage alert; the value is the event bit minus 3.
enum class VoltageAlert : int {
  Plm24VAlert1 = 0,
  Plm24VAlert2 = 1,
  Plm5VAlert = 2,
  Plm3V3Alert = 3,
};

}  // namespace Ondara::LibKelvoController
