/*
 * Creates one shared stop state at construction and hands out tokens over it, so a stop requested
 * here is seen through each of them.
 */
#include "libutils/StopSource.h"

namespace Ondara::LibUtils {

StopSource::StopSource() : shared(std::make_shared<StopToken::State>()) {}

StopToken StopSource::token() const { return shared; }

void StopSource::requestStop() const { shared.requestStop(); }

bool StopSource::stopRequested() const { return shared.stopRequested(); }

}  // namespace Ondara::LibUtils
