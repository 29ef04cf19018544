#include "libutils/TokenWaiters.h"

#include <vector>

namespace Ondara::LibUtils {

TokenWaiters::Entry::Entry(TokenWaiters& waiters, const StopToken& token) : waiters(waiters) {
  std::lock_guard<std::mutex> guard(waiters.mutex);
  place = waiters.tokens.insert(waiters.tokens.end(), token);
}

TokenWaiters::Entry::~Entry() {
  std::lock_guard<std::mutex> guard(waiters.mutex);
  waiters.tokens.erase(place);
}

void TokenWaiters::notifyAll() const {
  // Notified outside the lock: a token's notify takes the token's own lock, which its wait's
  // predicate holds while it reads the holder's state.
  std::vector<StopToken> waiting;
  {
    std::lock_guard<std::mutex> guard(mutex);
    waiting.assign(tokens.begin(), tokens.end());
  }
  for (const StopToken& token : waiting) token.notify();
}

}  // namespace Ondara::LibUtils
