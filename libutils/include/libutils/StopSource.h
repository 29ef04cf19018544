#pragma once

#include "libutils/StopToken.h"

namespace Ondara::LibUtils {

/// The owner's side of one stop request: it hands out tokens and requests the stop that ends
/// their waits. For an object whose waits a stop must end but which has no thread of its own to
/// stop (an OwnedThread holds one for its body). A source is not reset: a new request is a new
/// source, so a stop requested for earlier waits never reaches later ones.
class StopSource {
 public:
  /// A source whose stop has not been requested.
  StopSource();

  /// A token that shares this source's request.
  StopToken token() const;
  void requestStop() const;
  bool stopRequested() const;

 private:
  StopToken shared;
};

}  // namespace Ondara::LibUtils
