#pragma once

// The channel number is declared with the setting records, which key the LED calibration pictures
// by it; the drivers use the same type.
#include "config/ChannelVolpiIndex.h"
