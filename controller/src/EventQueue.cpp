#include "EventQueue.h"

#include <algorithm>

namespace Ondara::LibKelvoController::Impl {

EventQueue::EventQueue(Processor processor, IClock& clock) : processor(std::move(processor)), clock(clock) {}

void EventQueue::post(Events::Any event) { enqueue(Item{std::move(event), nullptr}); }

EventQueue::Outcome EventQueue::postAndWait(Events::Any event, std::chrono::milliseconds timeout) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (processing && processingThread == std::this_thread::get_id()) {
      // Waiting here would wait for this very thread.
      queue.push_back(Item{std::move(event), nullptr});
      return Outcome::queued;
    }
  }
  auto ticket = std::make_shared<Ticket>();
  const auto deadline = clock.deadlineAfter(timeout);
  enqueue(Item{std::move(event), ticket});

  const auto progress = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    return ticket->progress;
  };
  const bool takenUp = clock.waitUntil(deadline, settled, [&] { return progress() != Progress::waiting; });
  if (!takenUp) {
    std::lock_guard<std::mutex> guard(mutex);
    // Taken up in the meantime after all: its transition is waited for below.
    if (ticket->progress == Progress::waiting) {
      // Nobody took it up in time: withdraw it, so the caller's answer and the machine agree.
      queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Item& item) { return item.ticket == ticket; }),
                  queue.end());
      return Outcome::dropped;
    }
  }
  // Taken up: no deadline, since its transition only starts threads and sends a few MCU2
  // commands, each with its own reply deadline.
  clock.waitUntil(IClock::TimePoint::max(), settled, [&] {
    const Progress now = progress();
    return now == Progress::handled || now == Progress::dropped;
  });
  return progress() == Progress::handled ? Outcome::handled : Outcome::dropped;
}

void EventQueue::enqueue(Item item) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (processing) {
      queue.push_back(std::move(item));
      return;
    }
    processing = true;
    processingThread = std::this_thread::get_id();
  }
  run(item);
  for (;;) {
    Item next;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (queue.empty()) {
        processing = false;
        processingThread = std::thread::id();
        return;
      }
      next = std::move(queue.front());
      queue.pop_front();
    }
    run(next);
  }
}

void EventQueue::run(Item& item) {
  if (item.ticket) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      item.ticket->progress = Progress::running;
    }
    settled.notify();
  }
  const bool handled = processor(item.event);
  if (!item.ticket) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    item.ticket->progress = handled ? Progress::handled : Progress::dropped;
  }
  settled.notify();
}

}  // namespace Ondara::LibKelvoController::Impl
