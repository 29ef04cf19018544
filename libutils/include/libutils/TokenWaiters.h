#pragma once

#include <list>
#include <mutex>

#include "libutils/StopToken.h"

namespace Ondara::LibUtils {

/// The waits that wait on their callers' own tokens for a condition this object's holder owns: a
/// caller's stop ends its wait at once, and the holder wakes every wait after it changed what the
/// waits' predicates read. A wait enters its token for its duration (`enter`, before it begins
/// waiting); the holder calls `notifyAll` after each change, outside its own locks.
class TokenWaiters {
 public:
  /// A token's place among the waiters; it leaves when this goes.
  class Entry {
   public:
    Entry(TokenWaiters& waiters, const StopToken& token);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    TokenWaiters& waiters;
    std::list<StopToken>::iterator place;
  };

  TokenWaiters() = default;
  TokenWaiters(const TokenWaiters&) = delete;
  TokenWaiters& operator=(const TokenWaiters&) = delete;

  [[nodiscard]] Entry enter(const StopToken& token) { return Entry(*this, token); }
  /// Wakes every wait entered so it checks its predicate again.
  void notifyAll() const;

 private:
  mutable std::mutex mutex;
  std::list<StopToken> tokens;
};

}  // namespace Ondara::LibUtils
