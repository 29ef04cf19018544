#pragma once

#include "sim/FlashEvent.h"
#include "sim/ObjectDictionary.h"
#include "sim/SimulatedBoard.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Ondara::Sim {

struct SimulatedMcu1BoardSettings {
  SimulatedBoardSettings line;
  /// The four ASCII characters a reset request must carry in bytes 4-7.
  std::array<char, 4> resetWord{'R', 'S', 'E', 'T'};
  /// How long an action runs unless its behaviour says otherwise.
  std::chrono::milliseconds actionDuration{20};
  /// How long the scan action spends on each entry of its sequence (moving there and flashing);
  /// the entry's flash fires at the end of that time. The scan ends its action's duration after
  /// the last flash. Flash times do not stretch it, so simulated scans stay quick.
  std::chrono::milliseconds scanEntryDuration{5};
};

/// The MCU1 board: an object dictionary, timed actions (Busy while one runs, abort), keep-alive
/// state and system error bits, and reset. Everything the driver can ask of it is answered the way
/// the board's frame protocol says; the test-side operations below shape its answers.
///
/// The scan action (0x22) runs the programmed sequence: entry count 0x114000, per entry n the
/// targets 0x114011 to 0x114014 + (n << 4) (the LED target counts channels from 1) and the flash
/// time 0x212041 + channel, all taken when the action starts. It fires one flash per entry, in
/// order, to the flash listener; a sequence longer than the board's 64 entries, or an entry whose
/// LED target names no channel (1 to 7), is refused at once with "one or more sequence object not
/// defined" (0x64). The lock (0x14) and unlock (0x13) actions leave every axis solenoid locked or
/// unlocked in the solenoid state (0x113080, first value byte, bits 2i and 2i + 1 for axis index i:
/// 1 unlocked, 2 locked).
class SimulatedMcu1Board : public SimulatedBoard {
 public:
  /// What an action does: how long it runs, whether it ends with an error (NoSuccessWithData with
  /// this code and axis byte), and what it changes on the board when it starts and when it ends.
  struct ActionBehaviour {
    std::chrono::milliseconds duration{20};
    std::optional<std::uint8_t> errorCode;
    std::uint8_t errorAxis = 0;
    std::function<void(ObjectDictionary&)> onStart;
    std::function<void(ObjectDictionary&)> onFinish;

    /// An action that runs this long and succeeds.
    static ActionBehaviour lasting(std::chrono::milliseconds duration) {
      ActionBehaviour behaviour;
      behaviour.duration = duration;
      return behaviour;
    }
    /// An action that ends at once with this error code and axis byte.
    static ActionBehaviour failing(std::uint8_t errorCode, std::uint8_t errorAxis = 0) {
      ActionBehaviour behaviour;
      behaviour.duration = std::chrono::milliseconds(1);
      behaviour.errorCode = errorCode;
      behaviour.errorAxis = errorAxis;
      return behaviour;
    }
  };

  // Protocol numbers, written down here independently of the driver.
  static constexpr std::uint32_t actionHandlerAddress = 0x111001;
  enum State : std::uint16_t {
    awaitCommand = 1,
    actionRunning = 2,
    readyToInit = 4,
    readyForHoming = 8,
    shutDown = 22,
    readyForUnlocking = 50,
    positionHold = 100,
  };

  /// The board on a new pseudo-terminal, or on the one given (opened before, so that its path
  /// can be published before any board thread runs).
  [[nodiscard]] static tl::expected<std::unique_ptr<SimulatedMcu1Board>, std::wstring> create(
      SimulatedMcu1BoardSettings settings = {}, std::unique_ptr<PseudoTerminal> terminal = nullptr);
  ~SimulatedMcu1Board() override;

  /// The value of an object whatever its access right; nothing when it does not exist.
  std::optional<std::uint32_t> objectValue(std::uint32_t address) const;
  /// Sets an existing object, or defines a read-write one.
  void setObjectValue(std::uint32_t address, std::uint32_t value);
  /// Runs a function on the dictionary under the board's lock.
  void withObjects(const std::function<void(ObjectDictionary&)>& function);

  void setActionBehaviour(std::uint8_t actionId, ActionBehaviour behaviour);
  /// The id of the action running now, if any.
  std::optional<std::uint8_t> runningAction() const;
  /// Waits (bounded) until a request to execute this action has been recorded (since the recorder
  /// was last cleared); true when it has. The board starts or refuses an action in the same step in
  /// which it records the request, so runningAction() then tells at once which it did.
  bool waitForActionRequest(std::uint8_t actionId, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// The state a keep-alive reports while no action runs.
  void setState(std::uint16_t state);
  std::uint16_t state() const;
  /// The system error bits of the keep-alive reply (bytes 4-5).
  void setSystemErrors(std::uint16_t bits);

  /// Receives the flashes of the scan actions from now on (none when empty). It is called on the
  /// board's thread with the board's lock held, so it must not call the board, and a caller of
  /// setFlashListener must not hold a lock that the listener takes. Once setFlashListener has
  /// returned, the previous listener is not running and is never called again.
  void setFlashListener(FlashListener listener);

 protected:
  explicit SimulatedMcu1Board(std::unique_ptr<PseudoTerminal> terminal, SimulatedMcu1BoardSettings settings);
  void onRequest(const RequestContext& context) override;

 private:
  struct RunningAction {
    std::uint8_t id;
    RequestContext context;
    EventId completion;
    /// The flashes of a scan still to come.
    std::vector<EventId> flashes;
  };

  void defineObjects();
  void defineActions();
  void answer(const RequestContext& context, std::uint8_t replyCode, std::uint32_t value);
  void answerError(const RequestContext& context, std::uint8_t errorCode, std::uint8_t axis = 0);
  void onRead(const RequestContext& context);
  void onWrite(const RequestContext& context);
  void onExecuteAction(const RequestContext& context);
  void onAbort(const RequestContext& context);
  void onKeepAlive(const RequestContext& context);
  void onReset(const RequestContext& context);
  void finishAction();
  /// The flashes of the programmed scan sequence, or the error code that refuses it.
  [[nodiscard]] tl::expected<std::vector<FlashEvent>, std::uint8_t> programmedFlashes() const;
  std::vector<EventId> scheduleFlashes(const std::vector<FlashEvent>& flashes);
  void fireFlash(const FlashEvent& flash);
  void dropRunningAction();

  const SimulatedMcu1BoardSettings settings;
  ObjectDictionary objects;
  std::map<std::uint8_t, ActionBehaviour> actions;
  std::optional<RunningAction> running;
  std::uint16_t idleState = awaitCommand;
  std::uint16_t systemErrors = 0;
  FlashListener flashListener;
};

}  // namespace Ondara::Sim
