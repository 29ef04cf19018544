/*
 * Simulates the MCU1 board on a pseudo-terminal. Requests decoded by the SimulatedBoard base reach
 * onRequest, which reads and writes an object dictionary, runs actions, answers keep-alives and
 * handles resets. At most one action runs at a time: executing it schedules a completion event,
 * plus one flash event per programmed sequence entry for the scan action. The reply to the execute
 * request goes out only when the completion fires; an abort replaces it with an error and a reset
 * drops it. The test-side methods take lockState before touching objects, actions or state, while
 * the request handlers do not take it themselves.
 */
#include "sim/SimulatedMcu1Board.h"

#include <algorithm>

namespace Ondara::Sim {

namespace {

using Access = ObjectDictionary::Access;

// Function codes, reply codes and messages of the board protocol.
enum FunctionCode : std::uint8_t {
  read = 6,
  write = 7,
  executeAction = 10,
  abortAction = 11,
  keepAlive = 12,
  reset = 15
};
enum ReplyCode : std::uint8_t {
  successWithData = 1,
  success = 2,
  successWithMessage = 3,
  noSuccessWithData = 7,
  noSuccessWithoutMessage = 8,
  noSuccessWithMessage = 9,
  dataReply = 12,
  busy = 13,
  resetFrame = 14,
};
// These values travel in successWithMessage and noSuccessWithMessage replies. The byte-sized codes
// below go in the top byte of a noSuccessWithData value via answerError.
constexpr std::uint32_t abortDone = 0x10020002;
constexpr std::uint32_t nothingToAbort = 0x10020001;
constexpr std::uint32_t invalidFunctionCode = 1;
constexpr std::uint32_t notACommandObject = 0x10013;
constexpr std::uint8_t wrongStateOrCommandNotFound = 0x04;
constexpr std::uint8_t abortedByUs = 0x05;
constexpr std::uint8_t sequenceObjectNotDefined = 0x64;

constexpr std::uint8_t unlockAction = 0x13;
constexpr std::uint8_t lockAction = 0x14;
constexpr std::uint8_t shutdownAction = 0x17;
constexpr std::uint8_t scanAction = 0x22;
// Every id here gets a default behaviour. An execute request for any other id fails with
// wrongStateOrCommandNotFound unless setActionBehaviour adds it.
constexpr std::uint8_t allActions[] = {0x11, 0x13, 0x14, 0x17, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};

// Per-axis families sit 0x10000 apart and sequence entries 0x10 apart, so entry 3's tray target is
// 0x114012 + 0x30 = 0x114042.
constexpr std::uint32_t axisStride = 1U << 16;
constexpr std::uint32_t entryStride = 1U << 4;
constexpr std::uint32_t sequenceEntries = 64;

constexpr std::uint32_t solenoidStateAddress = 0x113080;
constexpr std::uint32_t sequenceEntryCountAddress = 0x114000;
constexpr std::uint32_t targetOpticsAddress = 0x114011;
constexpr std::uint32_t targetTrayAddress = 0x114012;
constexpr std::uint32_t targetFocusAddress = 0x114013;
constexpr std::uint32_t targetLedAddress = 0x114014;
constexpr std::uint32_t flashTimeAddress = 0x212041;
constexpr std::uint32_t ledChannels = 7;
// Two bits per axis in the first value byte: 01 unlocked, 10 locked, for all four axes.
constexpr std::uint32_t allUnlocked = 0x55U << 24;
constexpr std::uint32_t allLocked = 0xAAU << 24;

}  // namespace

tl::expected<std::unique_ptr<SimulatedMcu1Board>, std::wstring> SimulatedMcu1Board::create(
    SimulatedMcu1BoardSettings settings, std::unique_ptr<PseudoTerminal> terminal) {
  // Without a given terminal the board opens its own.
  if (!terminal) {
    auto opened = PseudoTerminal::open();
    if (!opened) return tl::make_unexpected(opened.error());
    terminal = std::move(*opened);
  }
  std::unique_ptr<SimulatedMcu1Board> board(new SimulatedMcu1Board(std::move(terminal), settings));
  // If start fails, the unique_ptr destroys the board, and its destructor calls stop.
  if (auto started = board->start(); !started) return tl::make_unexpected(started.error());
  return board;
}

SimulatedMcu1Board::SimulatedMcu1Board(std::unique_ptr<PseudoTerminal> terminal, SimulatedMcu1BoardSettings settings)
    : SimulatedBoard(std::move(terminal), settings.line), settings(settings) {
  // Both tables are filled before start, so the first request already finds them.
  defineObjects();
  defineActions();
}

SimulatedMcu1Board::~SimulatedMcu1Board() { stop(); }

void SimulatedMcu1Board::defineObjects() {
  // Firmware 4.2.0, light engine 1.0.1 (value bytes 2-4), serial number 123, 37.5 degrees.
  objects.define(0x110100, Access::read, 4);
  objects.define(0x110101, Access::read, 2);
  objects.define(0x110102, Access::read, 0);
  objects.defineFamily(0x112011, 6, 1, Access::write);         // LED positions
  objects.define(0x112020, Access::write);                     // LED sensor offset
  objects.define(0x112030, Access::write);                     // optical channel 7
  objects.define(0x112040, Access::write);                     // camera pre-hold-off
  objects.define(0x112041, Access::write);                     // camera post-hold-off
  objects.define(0x112042, Access::write);                     // flash window
  objects.define(0x112051, Access::write);                     // LED measurement selection
  objects.define(0x112052, Access::write);                     // LED warm-up time
  objects.defineFamily(0x113011, 6, 1, Access::read, 100000);  // measured lux, hundredths
  objects.define(0x113020, Access::read, 300);                 // LED temperature, tenths
  objects.defineFamily(0x113031, 6, 1, Access::read, 350);     // measured current, mA
  objects.define(0x113080, Access::read);                      // solenoid state (first value byte)
  objects.define(0x114000, Access::write);                     // sequence entry count
  // These are four per-entry target families (optics, tray, focus, LED), each with 64 entries at
  // stride 0x10.
  for (std::uint32_t target = 0x114011; target <= 0x114014; ++target) {
    objects.defineFamily(target, sequenceEntries, entryStride, Access::write);
  }
  objects.defineFamily(0x212021, 7, 1, Access::write);  // LED currents
  objects.defineFamily(0x212041, 7, 1, Access::write);  // flash times
  objects.define(0x213103, Access::read, 0x00010001);   // light-engine version
  objects.define(0x213109, Access::read, 375);          // heat-sink temperature, tenths
  objects.define(0x213113, Access::read, 240);          // light-engine input voltage, tenths
  objects.define(0x213157, Access::read);               // last light-engine error (first value byte)
  // Each family has one member per axis: four axes at stride 0x10000.
  for (const std::uint32_t family : {0x312002U, 0x312012U, 0x312014U, 0x312031U}) {
    objects.defineFamily(family, 4, axisStride, Access::write);  // velocity, acceleration, deceleration, scale
  }
  objects.define(0x413011, Access::read);              // roll
  objects.define(0x413012, Access::read);              // pitch
  objects.define(0x513012, Access::read, 123);         // serial number
  objects.defineFamily(0x513121, 7, 1, Access::read);  // LED on-time totals
  objects.defineFamily(0x513131, 4, 1, Access::read);  // axis distance totals
}

void SimulatedMcu1Board::defineActions() {
  for (const std::uint8_t id : allActions) {
    ActionBehaviour behaviour;
    behaviour.duration = settings.actionDuration;
    // Defaults carry only the duration, with no start or finish hook and no error. Such an action
    // simply succeeds after the duration, plus flash time for the scan.
    actions[id] = behaviour;
  }
}

std::optional<std::uint32_t> SimulatedMcu1Board::objectValue(std::uint32_t address) const {
  const auto guard = lockState();
  return objects.value(address);
}

void SimulatedMcu1Board::setObjectValue(std::uint32_t address, std::uint32_t value) {
  const auto guard = lockState();
  // When set fails, the address is defined anew as readWrite holding the value, so tests can plant
  // objects the dictionary lacks.
  if (!objects.set(address, value)) objects.define(address, Access::readWrite, value);
}

void SimulatedMcu1Board::withObjects(const std::function<void(ObjectDictionary&)>& function) {
  const auto guard = lockState();
  function(objects);
}

void SimulatedMcu1Board::setActionBehaviour(std::uint8_t actionId, ActionBehaviour behaviour) {
  const auto guard = lockState();
  actions[actionId] = std::move(behaviour);
}

std::optional<std::uint8_t> SimulatedMcu1Board::runningAction() const {
  const auto guard = lockState();
  if (!running) return std::nullopt;
  return running->id;
}

// Searches all recorded traffic, not only what arrives after the call, so a request sent before
// waiting also counts. It matches execute frames at actionHandlerAddress whose low value byte is
// the id.
bool SimulatedMcu1Board::waitForActionRequest(std::uint8_t actionId, std::chrono::milliseconds timeout) {
  return recorder().waitUntil(
      [actionId](const std::vector<TrafficRecorder::Entry>& entries) {
        return std::any_of(entries.begin(), entries.end(), [actionId](const TrafficRecorder::Entry& entry) {
          if (entry.direction != TrafficRecorder::Direction::toBoard) return false;
          const auto frame = BoardFrame::decode(entry.bytes);
          return frame && frame->functionCode == executeAction && frame->address == actionHandlerAddress &&
                 (frame->value & 0xFF) == actionId;
        });
      },
      timeout);
}

void SimulatedMcu1Board::setState(std::uint16_t state) {
  const auto guard = lockState();
  idleState = state;
}

std::uint16_t SimulatedMcu1Board::state() const {
  const auto guard = lockState();
  // While an action runs, this reports actionRunning whatever setState stored; the stored state
  // returns once the action ends.
  return running ? static_cast<std::uint16_t>(actionRunning) : idleState;
}

void SimulatedMcu1Board::setSystemErrors(std::uint16_t bits) {
  const auto guard = lockState();
  systemErrors = bits;
}

void SimulatedMcu1Board::setFlashListener(FlashListener listener) {
  const auto guard = lockState();
  flashListener = std::move(listener);
}

void SimulatedMcu1Board::onRequest(const RequestContext& context) {
  switch (context.request.functionCode) {
    case read: onRead(context); break;
    case write: onWrite(context); break;
    case executeAction: onExecuteAction(context); break;
    case abortAction: onAbort(context); break;
    case keepAlive: onKeepAlive(context); break;
    case reset: onReset(context); break;
    default: answer(context, noSuccessWithMessage, invalidFunctionCode); break;
  }
}

void SimulatedMcu1Board::answer(const RequestContext& context, std::uint8_t replyCode, std::uint32_t value) {
  BoardFrame frame;
  // Replies echo the request's function code and address; only the reply code and value differ.
  frame.functionCode = context.request.functionCode;
  frame.replyCode = replyCode;
  frame.address = context.request.address;
  frame.value = value;
  reply(context, frame);
}

void SimulatedMcu1Board::answerError(const RequestContext& context, std::uint8_t errorCode, std::uint8_t axis) {
  // The error code goes in the top byte and the axis in the next one: code 0x04 on axis 2 gives
  // 0x04020000.
  answer(context, noSuccessWithData,
         static_cast<std::uint32_t>(errorCode) << 24 | static_cast<std::uint32_t>(axis) << 16);
}

void SimulatedMcu1Board::onRead(const RequestContext& context) {
  if (const auto value = objects.read(context.request.address)) {
    answer(context, successWithData, *value);
  } else {
    answerError(context, wrongStateOrCommandNotFound);
  }
}

void SimulatedMcu1Board::onWrite(const RequestContext& context) {
  if (objects.write(context.request.address, context.request.value)) {
    answer(context, success, 0);
  } else {
    answerError(context, wrongStateOrCommandNotFound);
  }
}

void SimulatedMcu1Board::onExecuteAction(const RequestContext& context) {
  // Checks run in this order: wrong address, already busy, unknown id, invalid scan programme.
  // onStart runs only when all of them pass, so a refused request changes nothing.
  if (context.request.address != actionHandlerAddress) {
    answer(context, noSuccessWithMessage, notACommandObject);
    return;
  }
  if (running) {
    answer(context, busy, 0);
    return;
  }
  // Only the low byte of the value selects the action.
  const auto id = static_cast<std::uint8_t>(context.request.value & 0xFF);
  const auto behaviour = actions.find(id);
  if (behaviour == actions.end()) {
    answerError(context, wrongStateOrCommandNotFound);
    return;
  }
  std::vector<FlashEvent> flashes;
  if (id == scanAction) {
    auto programmed = programmedFlashes();
    if (!programmed) {
      answerError(context, programmed.error());
      return;
    }
    flashes = std::move(*programmed);
  }
  if (behaviour->second.onStart) behaviour->second.onStart(objects);
  // The flashes go first: events due at the same time run in the order they were scheduled.
  auto scheduledFlashes = scheduleFlashes(flashes);
  // Example: scanEntryDuration 10 ms, three entries and duration 50 ms put flashes at 10, 20 and
  // 30 ms and completion at 80 ms. Non-scan actions have no flashes and complete after the
  // duration alone.
  const auto flashTime = settings.scanEntryDuration * static_cast<std::int64_t>(flashes.size());
  const EventId completion = schedule(flashTime + behaviour->second.duration, [this] { finishAction(); });
  // The request context is kept so that the final reply, at completion or abort, answers this
  // execute request.
  running = RunningAction{id, context, completion, std::move(scheduledFlashes)};
}

tl::expected<std::vector<FlashEvent>, std::uint8_t> SimulatedMcu1Board::programmedFlashes() const {
  // A missing count reads as zero and gives an empty scan; more than 64 entries is refused.
  const std::uint32_t count = objects.value(sequenceEntryCountAddress).value_or(0);
  if (count > sequenceEntries) return tl::make_unexpected(sequenceObjectNotDefined);
  std::vector<FlashEvent> flashes;
  for (std::uint32_t entry = 0; entry < count; ++entry) {
    const std::uint32_t offset = entry * entryStride;
    const std::uint32_t led = objects.value(targetLedAddress + offset).value_or(0);
    // LED numbers are 1-based, from 1 to 7. A 0 or anything above 7 refuses the whole scan with
    // sequenceObjectNotDefined before any flash is scheduled.
    if (led < 1 || led > ledChannels) return tl::make_unexpected(sequenceObjectNotDefined);
    FlashEvent flash;
    flash.opticsUm = static_cast<std::int32_t>(objects.value(targetOpticsAddress + offset).value_or(0));
    flash.trayUm = static_cast<std::int32_t>(objects.value(targetTrayAddress + offset).value_or(0));
    flash.focusUm = static_cast<std::int32_t>(objects.value(targetFocusAddress + offset).value_or(0));
    flash.channel = led - 1;
    // Example: an entry with LED 3 uses channel 2 and takes its exposure from flash time 0x212043.
    // Missing targets read as 0.
    flash.exposureMs = objects.value(flashTimeAddress + flash.channel).value_or(0);
    flashes.push_back(flash);
  }
  return flashes;
}

std::vector<SimulatedBoard::EventId> SimulatedMcu1Board::scheduleFlashes(const std::vector<FlashEvent>& flashes) {
  std::vector<EventId> scheduled;
  for (std::size_t entry = 0; entry < flashes.size(); ++entry) {
    // Entry k fires at (k + 1) entry durations, so no flash falls at time zero and the last one
    // lands exactly at the end of the flash time.
    const auto at = settings.scanEntryDuration * static_cast<std::int64_t>(entry + 1);
    scheduled.push_back(schedule(at, [this, flash = flashes[entry]] { fireFlash(flash); }));
  }
  return scheduled;
}

void SimulatedMcu1Board::fireFlash(const FlashEvent& flash) {
  // The listener renders a camera picture; the board answers requests meanwhile.
  if (flashListener) runUnlocked([listener = flashListener, flash] { listener(flash); });
}

void SimulatedMcu1Board::finishAction() {
  if (!running) return;
  // running is cleared before onFinish runs, so the hook sees an idle board.
  const RunningAction finished = std::move(*running);
  running.reset();
  const ActionBehaviour& behaviour = actions[finished.id];
  if (behaviour.onFinish) behaviour.onFinish(objects);
  // A configured error replaces the success reply and skips the state effects below; for example,
  // a failed lock leaves the solenoid state unchanged.
  if (behaviour.errorCode) {
    answerError(finished.context, *behaviour.errorCode, behaviour.errorAxis);
    return;
  }
  // A successful shutdown leaves the board in shutDown until setState or a reset changes it.
  if (finished.id == shutdownAction) idleState = shutDown;
  if (finished.id == lockAction) objects.set(solenoidStateAddress, allLocked);
  if (finished.id == unlockAction) objects.set(solenoidStateAddress, allUnlocked);
  answer(finished.context, success, 0);
}

void SimulatedMcu1Board::dropRunningAction() {
  // Precondition: an action is running. Cancelling its completion and every flash keeps nothing of
  // it from firing later.
  cancel(running->completion);
  for (const EventId flash : running->flashes) cancel(flash);
  running.reset();
}

void SimulatedMcu1Board::onAbort(const RequestContext& context) {
  if (!running) {
    answer(context, successWithMessage, nothingToAbort);
    return;
  }
  // The context is copied before dropRunningAction resets running. Two replies follow: abortDone
  // to the abort request, then error abortedByUs to the execute request. onFinish is not called.
  const RequestContext aborted = running->context;
  dropRunningAction();
  answer(context, successWithMessage, abortDone);
  answerError(aborted, abortedByUs);
}

void SimulatedMcu1Board::onKeepAlive(const RequestContext& context) {
  const std::uint16_t current = running ? static_cast<std::uint16_t>(actionRunning) : idleState;
  // System errors go in the upper 16 bits and the state in the lower 16: errors 0x0001 with state
  // 0x0002 give 0x00010002.
  answer(context, dataReply, static_cast<std::uint32_t>(systemErrors) << 16 | current);
}

void SimulatedMcu1Board::onReset(const RequestContext& context) {
  const auto& word = settings.resetWord;
  // The four reset-word characters form the value, with the first one in the top byte; characters
  // A, B, C, D would give 0x41424344.
  const std::uint32_t expected = static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[0])) << 24 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[1])) << 16 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[2])) << 8 |
                                 static_cast<std::uint8_t>(word[3]);
  if (context.request.value != expected) {
    // A wrong word leaves any running action and the state untouched.
    answer(context, noSuccessWithoutMessage, 0);
    return;
  }
  // A reset drops whatever ran, without a reply for it.
  if (running) dropRunningAction();
  // The state returns to awaitCommand even after a shutdown, overwriting whatever setState stored.
  idleState = awaitCommand;
  answer(context, resetFrame, 0);
}

}  // namespace Ondara::Sim
