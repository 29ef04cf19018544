#pragma once

#include "config/InstrumentSettings.h"

namespace Ondara::LibKelvoController::Testing {

/// Compares every field of two records, each failure naming the field.
void expectSameSettings(const InstrumentSettings& actual, const InstrumentSettings& expected);

}  // namespace Ondara::LibKelvoController::Testing
