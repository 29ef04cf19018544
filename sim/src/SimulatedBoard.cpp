/*
 * Runs a simulated board on its own thread behind a pseudo-terminal. The loop sleeps in ppoll on
 * an eventfd and the master until the next timed event or partial-frame timeout, gathers incoming
 * bytes into fixed-size frames, decodes them, and lets the fault rules and onRequest answer.
 * Replies become timed events that write to the line, paced byte by byte when a line baud is set.
 * The mutex guards board state; methods named Locked expect it held, and calls queued with
 * runUnlocked run on the board thread with it released.
 */
#include "sim/SimulatedBoard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Ondara::Sim {

namespace {

constexpr std::uint8_t comError = 15;

timespec toTimespec(SimulatedBoard::Clock::duration duration) {
  // A deadline already past clamps to zero so ppoll returns at once; 1.5 s becomes {1, 500000000}.
  if (duration < SimulatedBoard::Clock::duration::zero()) duration = SimulatedBoard::Clock::duration::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

SimulatedBoard::SimulatedBoard(std::unique_ptr<PseudoTerminal> terminal, SimulatedBoardSettings settings)
    : terminal(std::move(terminal)), settings(settings), traffic(settings.trafficLimit) {}

SimulatedBoard::~SimulatedBoard() {
  stop();
  if (wakeDescriptor >= 0) ::close(wakeDescriptor);
}

tl::expected<void, std::wstring> SimulatedBoard::start() {
  // eventfd sums wake-ups into one counter, so many wakes before the loop polls cost a single
  // read.
  wakeDescriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeDescriptor < 0) return tl::make_unexpected(std::wstring(L"eventfd failed"));
  // The loop ends through `stopping` and the wake descriptor, which also cut its poll short.
  thread = LibUtils::OwnedThread([this](const LibUtils::StopToken&) { loop(); });
  return {};
}

void SimulatedBoard::stop() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // Set under the same mutex the loop checks it with; the wake below then cuts short a poll
    // already under way.
    stopping = true;
  }
  wake();
  thread.join();
}

void SimulatedBoard::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeDescriptor, &one, sizeof one);
}

void SimulatedBoard::addFault(FaultRule rule) {
  std::lock_guard<std::mutex> guard(mutex);
  faults.add(std::move(rule));
}

void SimulatedBoard::clearFaults() {
  std::lock_guard<std::mutex> guard(mutex);
  faults.clear();
}

void SimulatedBoard::setSilent(bool beSilent) {
  std::lock_guard<std::mutex> guard(mutex);
  silent = beSilent;
}

void SimulatedBoard::setReading(bool reads) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    reading = reads;
  }
  // Waking lets the loop rebuild its poll set with or without POLLIN on the line.
  wake();
}

void SimulatedBoard::runUnlocked(std::function<void()> call) {
  // The call runs later on the board thread with the mutex released, either after the event being
  // run or at the top of the next loop pass.
  unlockedCalls.push_back(std::move(call));
  wake();
}

void SimulatedBoard::closeLine() {
  std::lock_guard<std::mutex> guard(mutex);
  // Closed on the board thread, which polls the descriptor.
  schedule(Clock::duration::zero(), [this] { terminal->close(); });
}

void SimulatedBoard::transmit(std::vector<std::uint8_t> bytes, Clock::duration delay) {
  transmitLocked(std::move(bytes), Clock::now() + delay);
}

void SimulatedBoard::closeLineLocked(Clock::duration delay) {
  // The line is as good as gone from now on: whatever the driver writes next must fail, however
  // late this thread gets to close it. Its output is stopped, so such a write waits for room
  // until the hang-up ends it, while the bytes sent to it can still be read.
  terminal->holdDriverWrites();
  // Bytes just written reach the slave's input queue a moment later; only then can the check
  // below see whether the driver has read them.
  constexpr std::chrono::milliseconds settleTime{10};
  schedule(delay + settleTime, [this] { closeWhenReadLocked(); });
}

void SimulatedBoard::closeWhenReadLocked() {
  // Bytes still queued for the driver would be lost with the line; wait until it has read them.
  if (terminal->isOpen() && terminal->unreadBySlave() > 0) {
    // Rechecks every millisecond until the queue is empty or the line has been closed some other
    // way.
    schedule(std::chrono::milliseconds(1), [this] { closeWhenReadLocked(); });
    return;
  }
  terminal->close();
}

void SimulatedBoard::sendUnsolicited(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex);
  transmitLocked(std::move(bytes), Clock::now() + delay);
}

SimulatedBoard::EventId SimulatedBoard::schedule(Clock::duration delay, std::function<void()> event) {
  // Ids come from the same counter as the events that transmitLocked creates, so each is distinct;
  // the wake lets the loop shorten its timeout if this event is now the earliest.
  const EventId id = nextEventId++;
  events.emplace(Clock::now() + delay, std::make_pair(id, std::move(event)));
  wake();
  return id;
}

bool SimulatedBoard::cancel(EventId id) {
  // Linear search by id; returns false once the event has run or been cancelled, or if the id
  // never existed.
  for (auto event = events.begin(); event != events.end(); ++event) {
    if (event->second.first == id) {
      events.erase(event);
      return true;
    }
  }
  return false;
}

void SimulatedBoard::loop() {
  std::unique_lock<std::mutex> guard(mutex);
  while (!stopping) {
    const auto now = Clock::now();
    runDueEventsLocked(now, guard);
    runUnlockedCalls(guard);
    // interByteTimeout counts from the time of the last read batch, not from each byte.
    if (!incoming.empty() && now - lastIncoming >= settings.interByteTimeout) {
      // The rest of this frame never came: keep it on record and look for the next frame.
      traffic.record(TrafficRecorder::Direction::toBoard, std::move(incoming));
      incoming.clear();
    }
    const auto wakeAt = nextWakeLocked();
    // While reading is off, the master is still polled but only for error conditions, so incoming
    // bytes wait in the pty.
    const short lineEvents = reading ? POLLIN : 0;
    pollfd descriptors[2] = {{wakeDescriptor, POLLIN, 0}, {terminal->masterDescriptor(), lineEvents, 0}};
    // The mutex is released for the wait so other threads can schedule, add faults or stop the
    // board meanwhile.
    guard.unlock();

    timespec timeout{};
    if (wakeAt) timeout = toTimespec(*wakeAt - Clock::now());
    // With no event and no partial frame pending, the wait has no timeout, and only a wake or line
    // input ends it.
    const int ready = ::ppoll(descriptors, 2, wakeAt ? &timeout : nullptr, nullptr);
    if (ready > 0 && (descriptors[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      // Reading resets the eventfd counter so the next poll blocks again.
      [[maybe_unused]] const auto drained = ::read(wakeDescriptor, &count, sizeof count);
    }

    guard.lock();
    if (ready > 0 && (descriptors[1].revents & POLLIN) != 0 && terminal->isOpen()) {
      receiveLocked(terminal->readAvailable(), Clock::now());
    }
  }
}

std::optional<SimulatedBoard::Clock::time_point> SimulatedBoard::nextWakeLocked() const {
  std::optional<Clock::time_point> wakeAt;
  // The earliest of the first event and the partial frame's expiry: an event at t + 5 ms with a
  // frame expiring at t + 2 ms wakes the loop at t + 2 ms.
  if (!events.empty()) wakeAt = events.begin()->first;
  if (!incoming.empty()) {
    const auto expiry = lastIncoming + settings.interByteTimeout;
    if (!wakeAt || expiry < *wakeAt) wakeAt = expiry;
  }
  return wakeAt;
}

void SimulatedBoard::runDueEventsLocked(Clock::time_point now, std::unique_lock<std::mutex>& guard) {
  while (!events.empty() && events.begin()->first <= now) {
    // The event is moved out and erased before it runs, so it may schedule or cancel events
    // freely.
    auto event = std::move(events.begin()->second.second);
    events.erase(events.begin());
    event();
    // What the event handed over runs before the next event, so its order with them is kept.
    runUnlockedCalls(guard);
  }
}

void SimulatedBoard::runUnlockedCalls(std::unique_lock<std::mutex>& guard) {
  while (!unlockedCalls.empty()) {
    // Calls queued by these calls land in a fresh list and run in the next round of the while.
    auto calls = std::exchange(unlockedCalls, {});
    guard.unlock();
    for (auto& call : calls) call();
    guard.lock();
  }
}

void SimulatedBoard::receiveLocked(const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
  std::vector<std::uint8_t> streamed;
  for (const std::uint8_t byte : bytes) {
    // Bytes that arrive with no frame in progress go to the stream handler while receivesStream()
    // holds; once a frame starts, every byte joins it until the frame is full or times out.
    if (incoming.empty() && receivesStream()) {
      streamed.push_back(byte);
      if (!silent) onStreamByte(byte);
      continue;
    }
    // A stream run is recorded as one traffic entry before the frame bytes that end it.
    if (!streamed.empty()) traffic.record(TrafficRecorder::Direction::toBoard, std::exchange(streamed, {}));
    incoming.push_back(byte);
    if (incoming.size() == BoardFrame::size) {
      std::vector<std::uint8_t> frame;
      frame.swap(incoming);
      handleFrameLocked(frame);
    }
  }
  if (!streamed.empty()) traffic.record(TrafficRecorder::Direction::toBoard, std::move(streamed));
  lastIncoming = now;
}

void SimulatedBoard::handleFrameLocked(const std::vector<std::uint8_t>& bytes) {
  traffic.record(TrafficRecorder::Direction::toBoard, bytes);
  const auto frame = BoardFrame::decode(bytes);
  if (!frame) {
    if (!silent) onCorruptRequest(bytes);
    return;
  }
  // Evaluating the rules counts this frame toward their occurrences even if the board then stays
  // silent.
  RequestContext context{*frame, faults.faultsFor(*frame)};
  for (const Fault& fault : context.faults) {
    // A silence fault keeps the board silent for later frames too, until setSilent clears it.
    if (fault.kind == Fault::Kind::silence) silent = true;
    if (fault.kind == Fault::Kind::closeLine) terminal->close();
  }
  if (silent || !terminal->isOpen()) return;
  onRequest(context);
}

void SimulatedBoard::onCorruptRequest(const std::vector<std::uint8_t>& bytes) {
  BoardFrame complaint;
  // The function code is taken from the high four bits of the first byte of the frame that failed
  // to decode.
  complaint.functionCode = static_cast<std::uint8_t>(bytes.front() >> 4);
  complaint.replyCode = comError;
  // With no faults, the complaint goes out together with its second ComError frame.
  reply(RequestContext{complaint, {}}, complaint);
}

void SimulatedBoard::reply(const RequestContext& context, BoardFrame frame, Clock::duration delay) {
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
  Clock::duration afterGap{};
  std::optional<std::pair<std::size_t, Clock::duration>> split;
  bool corruptCrc = false;
  bool secondComErrorFrame = true;
  // Faults combine in rule order: stray bytes accumulate and delays add up, while later code
  // faults override earlier ones; noReply, silence or closeLine send nothing, even after other
  // faults.
  for (const Fault& fault : context.faults) {
    switch (fault.kind) {
      case Fault::Kind::noReply: return;
      case Fault::Kind::badCrc: corruptCrc = true; break;
      case Fault::Kind::wrongFunctionCode: frame.functionCode = fault.code; break;
      case Fault::Kind::replyCode:
        frame.replyCode = fault.code;
        frame.value = fault.value;
        secondComErrorFrame = fault.secondFrame;
        break;
      case Fault::Kind::strayBytes: before.insert(before.end(), fault.bytes.begin(), fault.bytes.end()); break;
      case Fault::Kind::splitReply: split = std::make_pair(fault.splitAt, Clock::duration(fault.gap)); break;
      case Fault::Kind::delayReply: delay += fault.gap; break;
      case Fault::Kind::unsolicitedBytes:
        after = fault.bytes;
        afterGap = fault.gap;
        break;
      case Fault::Kind::silence:
      case Fault::Kind::closeLine: return;
    }
  }

  std::vector<std::uint8_t> bytes = frame.encode();
  if (corruptCrc) {
    // XOR with non-zero masks always changes both bytes 8 and 9 of the encoded frame.
    bytes[8] ^= 0xFF;
    bytes[9] ^= 0xA5;
  }
  auto at = Clock::now() + delay;
  // With a line baud set, the reply starts one frame time later, at 10 bits per byte: at 115200
  // baud each byte takes 86,805 ns.
  if (settings.lineBaud) at += BoardFrame::size * std::chrono::nanoseconds(10'000'000'000LL / *settings.lineBaud);
  if (!before.empty()) transmitLocked(std::move(before), at);
  // A split at or past the end of the frame sends the frame whole.
  if (split && split->first < bytes.size()) {
    std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split->first));
    std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(split->first), bytes.end());
    if (settings.lineBaud) {
      transmitLocked(std::move(first), at);
      transmitLocked(std::move(rest), at + split->second);
    } else {
      // The gap counts from when the first part actually went out: a board thread that runs late
      // must not shorten it.
      events.emplace(at, std::make_pair(nextEventId++, [this, first = std::move(first), rest = std::move(rest),
                                                        gap = split->second]() mutable {
                       writeNowLocked(first);
                       transmitLocked(std::move(rest), Clock::now() + gap);
                     }));
      wake();
    }
  } else {
    transmitLocked(std::move(bytes), at);
  }
  // A replyCode fault can switch this follow-up frame off through secondFrame.
  if (frame.replyCode == comError && secondComErrorFrame) {
    // The board follows a ComError with a second frame of its own.
    BoardFrame second;
    second.functionCode = frame.functionCode;
    second.replyCode = comError;
    transmitLocked(second.encode(), at + settings.comErrorSecondFrameGap);
  }
  // Unsolicited bytes count their gap from the reply's start time, not from its end.
  if (!after.empty()) transmitLocked(std::move(after), at + afterGap);
}

void SimulatedBoard::transmitLocked(std::vector<std::uint8_t> bytes, Clock::time_point at) {
  if (!settings.lineBaud) {
    // Without a baud, all the bytes go out in one write at the given time.
    events.emplace(at, std::make_pair(nextEventId++, [this, bytes = std::move(bytes)] { writeNowLocked(bytes); }));
    wake();
    return;
  }
  const auto period = std::chrono::nanoseconds(10'000'000'000LL / *settings.lineBaud);
  // Bytes never overlap on the line, because each transmission starts no earlier than the end of
  // the previous one: three bytes at time t with period p go out at t, t + p and t + 2p, and
  // lineFreeAt becomes t + 3p.
  auto start = std::max(at, lineFreeAt);
  for (const std::uint8_t byte : bytes) {
    events.emplace(start, std::make_pair(nextEventId++, [this, byte] { writeNowLocked({byte}); }));
    start += period;
  }
  lineFreeAt = start;
  wake();
}

void SimulatedBoard::writeNowLocked(const std::vector<std::uint8_t>& bytes) {
  // Only bytes the terminal accepted are recorded as sent.
  if (terminal->write(bytes)) traffic.record(TrafficRecorder::Direction::fromBoard, bytes);
}

}  // namespace Ondara::Sim
