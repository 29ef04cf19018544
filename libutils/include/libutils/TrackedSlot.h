#pragma once

#include <boost/signals2/connection.hpp>

#include <memory>
#include <utility>

namespace Ondara::LibUtils {

/// Connects a slot whose state lives in `owner` so that the state cannot go while the slot runs.
///
/// Disconnecting does not wait for a slot that another thread is running, so a slot that writes
/// into an object destroyed meanwhile writes into freed memory. With the owner tracked, the signal
/// holds the owner for as long as the slot runs, and disconnects the slot once the owner is gone:
/// the slot may use the owner through a plain pointer. Keep the owner in a shared_ptr and drop it
/// (or the returned connection) when done; emitters may outlive it in any order.
template <typename Signal, typename Owner, typename Slot>
boost::signals2::connection connectTracked(Signal& signal, const std::shared_ptr<Owner>& owner, Slot&& slot) {
  typename Signal::slot_type tracked(std::forward<Slot>(slot));
  tracked.track_foreign(std::weak_ptr<Owner>(owner));
  return signal.connect(tracked);
}

}  // namespace Ondara::LibUtils
