#pragma once

#include "Events.h"

#include "controller/IClock.h"

#include <libutils/StopToken.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Ondara::LibKelvoController::Impl {

/// Processes events one at a time, in the order in which they were posted, whatever thread posts
/// them. The poster that finds no event being processed processes its own and then every event
/// queued meanwhile; a poster that finds one being processed queues its event and returns. The
/// lock guards the queue and the processing mark only and is never held while an event is
/// processed, so processing may post again (the event then runs right after, on the same thread).
class EventQueue {
 public:
  /// Runs one event; true when a transition took it, false when it was dropped.
  using Processor = std::function<bool(const Events::Any&)>;

  enum class Outcome {
    /// A transition took the event.
    handled,
    /// The current state had no transition for it, or it was withdrawn after the time-out.
    dropped,
    /// Posted while the caller itself was processing: it runs after the caller's event.
    queued,
  };

  EventQueue(Processor processor, IClock& clock);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void post(Events::Any event);
  /// Posts and waits until the event has been processed. When it has not been taken up within the
  /// timeout it is withdrawn and counts as dropped; once taken up, its transition is waited for
  /// without a deadline (see the definition).
  Outcome postAndWait(Events::Any event, std::chrono::milliseconds timeout);

 private:
  enum class Progress { waiting, running, handled, dropped };
  struct Ticket {
    Progress progress = Progress::waiting;
  };
  struct Item {
    Events::Any event;
    std::shared_ptr<Ticket> ticket;
  };

  void enqueue(Item item);
  void run(Item& item);

  const Processor processor;
  IClock& clock;
  std::mutex mutex;
  /// Never stopped: the waits for a ticket wait on its condition, and every change of a ticket's
  /// progress notifies it (after the queue's lock is released).
  const LibUtils::StopToken settled;
  std::deque<Item> queue;
  bool processing = false;
  std::thread::id processingThread;
};

}  // namespace Ondara::LibKelvoController::Impl
