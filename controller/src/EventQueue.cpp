#include "EventQueue.h"

#include <algorithm>

namespace Ondara::LibKelvoController::Impl {

EventQueue::EventQueue(Processor processor) : processor(std::move(processor)) {}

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
  enqueue(Item{std::move(event), ticket});

  std::unique_lock<std::mutex> lock(mutex);
  const auto finished = [&] { return ticket->progress == Progress::handled || ticket->progress == Progress::dropped; };
  if (!settled.wait_for(lock, timeout, [&] { return ticket->progress != Progress::waiting; })) {
    // Nobody took it up in time: withdraw it, so the caller's answer and the machine agree.
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Item& item) { return item.ticket == ticket; }),
                queue.end());
    return Outcome::dropped;
  }
  // Taken up: its transition only starts threads and sends a few MCU2 commands, each with its own
  // reply deadline.
  settled.wait(lock, finished);
  return ticket->progress == Progress::handled ? Outcome::handled : Outcome::dropped;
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
    std::lock_guard<std::mutex> guard(mutex);
    item.ticket->progress = Progress::running;
  }
  if (item.ticket) settled.notify_all();
  const bool handled = processor(item.event);
  if (!item.ticket) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    item.ticket->progress = handled ? Progress::handled : Progress::dropped;
  }
  settled.notify_all();
}

}  // namespace Ondara::LibKelvoController::Impl
