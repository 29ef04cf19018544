#pragma once

#include "hal/IMcu2FileControl.h"
#include "hal/IMcu2HardwareControl.h"

namespace Ondara::LibKelvoController {

/// The MCU2 board as the instrument controller sees it: a hardware half and a file half, which an
/// implementation may serve from different places. A component that needs one half is given that
/// half only.
class IMcu2Control : public virtual IMcu2HardwareControl, public virtual IMcu2FileControl {
 public:
  ~IMcu2Control() override = default;
};

}  // namespace Ondara::LibKelvoController
