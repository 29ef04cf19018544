#pragma once

#include "single_tile/InstrumentSession.h"
#include "single_tile/PondrelSettings.h"

namespace Ondara::Pondrel {

/// One run of Pondrel in the working directory: options, logging to "./Pondrel", checks, the
/// instrument's object graph, initialisation, one scan of one tile (two with double_scan) and
/// the picture files. Returns 0 after the version line, the help and the saved pictures, -1 after
/// every failure; exceptions end in "Error: " + text (or "Unknown error!") on the error console.
int runPondrel(int argc, const char* const argv[], const InstrumentStarter& startInstrument,
               const PondrelSettings& settings = {});

}  // namespace Ondara::Pondrel
