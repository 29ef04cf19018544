/*
 * Builds the rack layout XML for the simulated chip from default synthetic chip settings: one
 * rectangle-well layout with its offsets, well counts, well sizes and well distances.
 */
#include "SimulatedChipLayout.h"

#include <sim/SyntheticChip.h>

#include <sstream>

namespace Ondara::TestSupport {

std::string simulatedChipLayoutText() {
  const Sim::SyntheticChipSettings chip;
  std::ostringstream text;
  // Numbers use the stream's default formatting, so fractional millimetres keep at most six
  // significant digits.
  text << R"(<?xml version="1.0"?><Rack Version="2"><Layout WellType="Rectangle")"
       << " OffsetXMm=\"" << chip.offsetXMm << "\" OffsetYMm=\"" << chip.offsetYMm << "\" NofWellsX=\"" << chip.columns
       << "\" NofWellsY=\"" << chip.rows << "\" WellSizeXMm=\"" << chip.wellSizeXMm << "\" WellSizeYMm=\""
       << chip.wellSizeYMm << "\" WellDistXMm=\"" << chip.wellDistXMm << "\" WellDistYMm=\"" << chip.wellDistYMm
       << "\"/></Rack>";
  return text.str();
}

}  // namespace Ondara::TestSupport
