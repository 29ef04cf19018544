#pragma once

#include "sim/BoardFrame.h"
#include "sim/FaultInjector.h"
#include "sim/PseudoTerminal.h"
#include "sim/TrafficRecorder.h"

#include "libutils/OwnedThread.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ondara::Sim {

struct SimulatedBoardSettings {
  /// When set, the line is paced like a real one at this many bits per second (ten bits a byte):
  /// a reply starts after the request's bytes would have arrived and its bytes follow one another.
  std::optional<unsigned> lineBaud;
  /// A partial request older than this is dropped, so the board finds the next frame's start.
  std::chrono::milliseconds interByteTimeout{100};
  /// Gap between a ComError reply and its second frame.
  std::chrono::milliseconds comErrorSecondFrameGap{1};
  /// The traffic recorder's limit (see TrafficRecorder); none keeps every entry.
  std::optional<std::size_t> trafficLimit;
};

/// A simulated board on the master side of a pseudo-terminal. One thread of its own assembles the
/// request frames, asks the concrete board (onRequest) for the replies, and sends them, delayed or
/// spoiled as the fault rules say; every byte is recorded with its time.
///
/// A concrete board handles requests and runs its scheduled events on that thread with the board's
/// lock held; its own public operations take the lock through lockState(). It must call start()
/// at the end of its constructor and stop() at the start of its destructor.
class SimulatedBoard {
 public:
  using Clock = std::chrono::steady_clock;
  using EventId = std::uint64_t;

  virtual ~SimulatedBoard();
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  /// The path a driver opens, as a serial device name.
  const std::string& devicePath() const { return terminal->slavePath(); }
  TrafficRecorder& recorder() { return traffic; }

  void addFault(FaultRule rule);
  void clearFaults();
  /// A silent board records the requests and answers none.
  void setSilent(bool silent);
  /// A board that stops reading leaves the driver's bytes on the line, which fills up until the
  /// driver's writes find no room; reading again drains it.
  void setReading(bool reading);
  /// Hangs the line up.
  void closeLine();
  /// Sends bytes that answer nothing, after the delay.
  void sendUnsolicited(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay = {});

 protected:
  /// A request with the faults that fired for it; keep it to answer later (a timed action).
  struct RequestContext {
    BoardFrame request;
    std::vector<Fault> faults;
  };

  SimulatedBoard(std::unique_ptr<PseudoTerminal> terminal, SimulatedBoardSettings settings);
  /// Starts the board thread; the concrete board calls it last in its construction.
  [[nodiscard]] tl::expected<void, std::wstring> start();
  void stop();

  /// Board thread, lock held: answer with reply() now or keep the context and answer later.
  virtual void onRequest(const RequestContext& context) = 0;
  /// Board thread, lock held: a request whose CRC is wrong. The default answers ComError.
  virtual void onCorruptRequest(const std::vector<std::uint8_t>& bytes);
  /// Board thread, lock held: while true, received bytes go one by one to onStreamByte instead of
  /// being assembled into frames (a file transfer is running).
  virtual bool receivesStream() const { return false; }
  virtual void onStreamByte(std::uint8_t /*byte*/) {}

  /// Lock held: sends the reply to the request after delay, spoiled by the request's faults.
  void reply(const RequestContext& context, BoardFrame frame, Clock::duration delay = {});
  /// Lock held: sends bytes that answer no frame (a file transfer's) after the delay, behind
  /// whatever is queued before them.
  void transmit(std::vector<std::uint8_t> bytes, Clock::duration delay = {});
  /// Lock held: hangs the line up after the delay, once the driver has read every byte sent. The
  /// driver's writes fail from the call on: they find no room until the line is gone.
  void closeLineLocked(Clock::duration delay = {});
  /// Lock held: runs the event on the board thread (with the lock held) after the delay.
  EventId schedule(Clock::duration delay, std::function<void()> event);
  /// Lock held: drops a scheduled event; false when it has run or never existed.
  bool cancel(EventId id);
  std::unique_lock<std::mutex> lockState() const { return std::unique_lock<std::mutex>(mutex); }
  /// Lock held, from a scheduled event: runs the call on the board thread right after the event,
  /// with the lock released, so slow work (rendering a camera picture for a flash) keeps no other
  /// thread from the board's state.
  void runUnlocked(std::function<void()> call);

 private:
  void loop();
  void receiveLocked(const std::vector<std::uint8_t>& bytes, Clock::time_point now);
  void handleFrameLocked(const std::vector<std::uint8_t>& bytes);
  void runDueEventsLocked(Clock::time_point now, std::unique_lock<std::mutex>& guard);
  void runUnlockedCalls(std::unique_lock<std::mutex>& guard);
  std::optional<Clock::time_point> nextWakeLocked() const;
  /// Queues bytes for the line at the given time, after whatever is queued before (paced when
  /// the line rate is simulated).
  void transmitLocked(std::vector<std::uint8_t> bytes, Clock::time_point at);
  void writeNowLocked(const std::vector<std::uint8_t>& bytes);
  void closeWhenReadLocked();
  void wake();

  mutable std::mutex mutex;
  std::unique_ptr<PseudoTerminal> terminal;
  const SimulatedBoardSettings settings;
  TrafficRecorder traffic;
  FaultInjector faults;
  bool silent = false;
  bool reading = true;
  bool stopping = false;
  std::vector<std::function<void()>> unlockedCalls;
  std::vector<std::uint8_t> incoming;
  Clock::time_point lastIncoming{};
  Clock::time_point lineFreeAt{};
  std::multimap<Clock::time_point, std::pair<EventId, std::function<void()>>> events;
  EventId nextEventId = 1;
  int wakeDescriptor = -1;
  LibUtils::OwnedThread thread;
};

}  // namespace Ondara::Sim
