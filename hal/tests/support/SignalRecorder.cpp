/*
 * Records each MCU1 control signal as an Event with the id of the thread it came on, and checks
 * the rule that every carrying signal follows a matching report on its own thread. The slots run
 * through a shared CallGate and append to a mutex-guarded record that wakes waiters; all copies
 * that record, and events, waitFor and unpaired filter or scan it. carries decides whether a
 * signal matches a report. A failing report needs errorOccurred with the same text; otherwise the
 * report's source picks scanFinished or moveFinished.
 */
#include "SignalRecorder.h"

#include <algorithm>
#include <map>

namespace Ondara::TestSupport {

using LibKelvoController::Mcu1Report;
using LibUtils::CallGate;

namespace {

// Names an event for the fault lines: a failing report from the move action with action 36 reads
// "report of the move action 36 (failure)".
std::string describe(const SignalRecorder::Event& event) {
  switch (event.kind) {
    case SignalRecorder::Kind::scanFinished: return "scanFinished";
    case SignalRecorder::Kind::moveFinished: return "moveFinished";
    case SignalRecorder::Kind::errorOccurred: return "errorOccurred";
    case SignalRecorder::Kind::reported: break;
  }
  const Mcu1Report& report = event.report;
  // Indexed by the source's underlying value, so this assumes scanAction, moveAction and board
  // have the values 0, 1 and 2.
  const char* const sources[] = {"scan action", "move action", "board"};
  return std::string("report of the ") + sources[static_cast<int>(report.source)] + " " +
         std::to_string(report.action) + (report.failure ? " (failure)" : "");
}

}  // namespace

SignalRecorder::SignalRecorder(LibKelvoController::IMcu1Control& control) {
  Record* const into = &record;
  const auto signalOf = [into](Kind kind) {
    // Signals without arguments record empty text and a default report; only the kind and the
    // thread tell them apart.
    return [into, kind] { into->add(Event{kind, L"", std::this_thread::get_id(), {}}); };
  };
  connections.emplace_back(control.scanFinished.connect(CallGate::guarded(gate, signalOf(Kind::scanFinished))));
  connections.emplace_back(control.moveFinished.connect(CallGate::guarded(gate, signalOf(Kind::moveFinished))));
  connections.emplace_back(control.errorOccurred.connect(CallGate::guarded(gate, [into](std::wstring text) {
    into->add(Event{Kind::errorOccurred, std::move(text), std::this_thread::get_id(), {}});
  })));
  connections.emplace_back(control.reported.connect(CallGate::guarded(gate, [into](const Mcu1Report& report) {
    into->add(Event{Kind::reported, L"", std::this_thread::get_id(), report});
  })));
}

SignalRecorder::~SignalRecorder() {
  gate->close();
  connections.clear();
}

void SignalRecorder::Record::add(Event event) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(event));
  }
  changed.notify_all();
}

std::vector<SignalRecorder::Event> SignalRecorder::all() const {
  std::lock_guard<std::mutex> guard(record.mutex);
  return record.events;
}

std::vector<SignalRecorder::Event> SignalRecorder::events() const {
  std::vector<Event> carrying;
  for (const Event& event : all()) {
    if (event.kind != Kind::reported) carrying.push_back(event);
  }
  return carrying;
}

std::vector<SignalRecorder::Event> SignalRecorder::events(Kind kind) const {
  std::vector<Event> matching;
  for (const Event& event : all()) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

bool SignalRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil(
      [count](const std::vector<Event>& events) {
        // Only carrying signals count toward the number, so reports alone never end the wait.
        const auto carrying = std::count_if(events.begin(), events.end(),
                                            [](const Event& event) { return event.kind != Kind::reported; });
        return static_cast<std::size_t>(carrying) >= count;
      },
      timeout);
}

bool SignalRecorder::waitUntil(const std::function<bool(const std::vector<Event>&)>& condition,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(record.mutex);
  return record.changed.wait_for(guard, timeout, [&] { return condition(record.events); });
}

std::vector<std::string> SignalRecorder::unpaired() const {
  std::vector<std::string> faults;
  // The report each thread has emitted and not yet followed by its signal.
  std::map<std::thread::id, Event> owed;
  // Walks the events in order, keeping for each thread the last report that no signal has followed
  // yet.
  for (const Event& event : all()) {
    const auto before = owed.find(event.thread);
    if (event.kind == Kind::reported) {
      // A second report on a thread before that thread's signal flags the first one, and the newer
      // report becomes the one owed.
      if (before != owed.end()) faults.push_back(describe(before->second) + " without its signal");
      owed[event.thread] = event;
      continue;
    }
    // A signal with no owed report on its own thread is a fault; this includes a signal that came
    // on a different thread from its report.
    if (before == owed.end()) {
      faults.push_back(describe(event) + " without a report before it");
      continue;
    }
    // A signal that does not match still clears the owed report, so the next signal on that thread
    // needs a new report.
    if (!carries(event, before->second.report)) {
      faults.push_back(describe(event) + " after a " + describe(before->second));
    }
    owed.erase(before);
  }
  // Reports still owed at the end are not listed, because their signals may still be coming.
  return faults;
}

bool carries(const SignalRecorder::Event& signal, const Mcu1Report& report) {
  using Kind = SignalRecorder::Kind;
  // A failing report is carried only by errorOccurred with the same text, whatever its source.
  if (report.failure) return signal.kind == Kind::errorOccurred && signal.text == *report.failure;
  switch (report.source) {
    case Mcu1Report::Source::scanAction: return signal.kind == Kind::scanFinished;
    case Mcu1Report::Source::moveAction: return signal.kind == Kind::moveFinished;
    case Mcu1Report::Source::board: break;
  }
  // A report from the board without a failure is carried by no signal, so any signal that follows
  // it is a fault.
  return false;
}

}  // namespace Ondara::TestSupport
