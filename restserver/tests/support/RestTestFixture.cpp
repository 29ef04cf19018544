/*
 * Provides one fixed plate-layout XML document for tests: a version-2 rack holding a
 * rectangular-well layout of 4 by 2 wells, with dimensions in millimetres.
 */
#include "RestTestFixture.h"

namespace Ondara::TestSupport {

std::string validLayoutXml() {
  return "<?xml version=\"1.0\"?>\n<Rack Version=\"2\">\n  <Layout WellType=\"Rectangle\" OffsetXMm=\"10.5\" "
         "OffsetYMm=\"-2.25\" NofWellsX=\"4\" NofWellsY=\"2\" WellDistXMm=\"9\" WellDistYMm=\"9.5\" "
         "WellSizeXMm=\"7.5\" WellSizeYMm=\"8.25\" DropletMotionWaitInMinutes=\"10\"/>\n</Rack>\n";
}

}  // namespace Ondara::TestSupport
