#pragma once

#include "sim/ObjectDictionary.h"
#include "sim/SimulatedBoard.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Ondara::Sim {

struct SimulatedMcu1BoardSettings {
  SimulatedBoardSettings line;
  /// The four ASCII characters a reset request must carry in bytes 4-7.
  std::array<char, 4> resetWord{'R', 'S', 'E', 'T'};
  /// How long an action runs unless its behaviour says otherwise.
  std::chrono::milliseconds actionDuration{20};
};

/// The MCU1 board: an object dictionary, timed actions (Busy while one runs, abort), keep-alive
/// state and system error bits, and reset. Everything the driver can ask of it is answered the way
/// the board's frame protocol says; the test-side operations below shape its answers.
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

  static tl::expected<std::unique_ptr<SimulatedMcu1Board>, std::wstring> create(
      SimulatedMcu1BoardSettings settings = {});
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

  /// The state a keep-alive reports while no action runs.
  void setState(std::uint16_t state);
  std::uint16_t state() const;
  /// The system error bits of the keep-alive reply (bytes 4-5).
  void setSystemErrors(std::uint16_t bits);

 protected:
  explicit SimulatedMcu1Board(std::unique_ptr<PseudoTerminal> terminal, SimulatedMcu1BoardSettings settings);
  void onRequest(const RequestContext& context) override;

 private:
  struct RunningAction {
    std::uint8_t id;
    RequestContext context;
    EventId completion;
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

  const SimulatedMcu1BoardSettings settings;
  ObjectDictionary objects;
  std::map<std::uint8_t, ActionBehaviour> actions;
  std::optional<RunningAction> running;
  std::uint16_t idleState = awaitCommand;
  std::uint16_t systemErrors = 0;
};

}  // namespace Ondara::Sim
