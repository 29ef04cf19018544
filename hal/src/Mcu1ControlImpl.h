#pragma once

#include "config/AxisValues.h"
#include "config/Mcu1Configuration.h"
#include "config/ScanPosition.h"
#include "hal/AcquisitionSequence.h"
#include "hal/InclinometerData.h"
#include "hal/LedMeasurements.h"
#include "hal/LifetimeTotals.h"
#include "hal/Mcu1ControlSettings.h"
#include "hal/Mcu1Defines.h"
#include "hal/Mcu1Report.h"
#include "hal/Mcu1State.h"
#include "hal/McuFrame.h"
#include "hal/McuRequestHelpers.h"
#include "hal/SerialPort.h"
#include "libutils/CallGate.h"
#include "libutils/OwnedThreads.h"

#include <boost/core/noncopyable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Ondara::LibKelvoController {

class Mcu1Control;

namespace Impl {

/// The state and protocol of the MCU1 control. Every operation goes through the request path:
/// build and send a frame, wait for the reply, check and decode it, and recover once from a
/// failure when the request names a retry description.
///
/// Requests from several threads (the keep-alive task, callers, the threads of moves and scans)
/// share the port, which hands each reply to the pending request with its function code. So that
/// two callers never receive each other's replies, only one exchange per function code is on the
/// line at a time (exchangeLocks); requests of different codes still overlap, so keep-alives go on
/// while a long action runs. All actions share one function code, and an action whose reply comes
/// later holds no exchange lock, so only one action may be outstanding at a time: a second one is
/// refused before anything is sent (see claimAction). A move or a scan stays outstanding until its
/// end is reported, so no action's end is reported before the end of the one before it.
///
/// Threads: the keep-alive task, and one thread per move or scan that waits for the action's
/// outcome and emits its report. The reply handlers on the port's I/O thread only record outcomes,
/// so no signal is ever emitted there or with the port's lock held. The destructor stops and joins
/// every one of these threads.
///
/// Every report goes out through emitReport: first on `reported`, then on the signal that carries
/// it, on the same thread.
///
/// Source files: Mcu1ControlImpl.cpp (request path), Mcu1ControlImplActions.cpp (one action at a
/// time, actions whose outcome comes later, signals), Mcu1ControlImplLifecycle.cpp,
/// Mcu1ControlImplMeasurements.cpp, Mcu1ControlImplBoardConfiguration.cpp,
/// Mcu1ControlImplMotion.cpp, Mcu1ControlImplScan.cpp, Mcu1ControlImplLightEngine.cpp.
class Mcu1Control : public Mcu1Defines, private boost::noncopyable {
 public:
  using Payload = std::vector<std::uint8_t>;
  using ValueBytes = McuFrame::ValueBytes;
  /// Empty: the port's default reply time-out.
  using Timeout = std::optional<ReplyTimeout>;

  /// The axis velocities, accelerations and decelerations in force: for moves and the park, or for
  /// scans. Any other value is refused.
  enum class VelocityProfile : int { positioning = 0, imaging = 1 };

  /// Takes the port over; sends nothing and starts no thread. The owner is the public control
  /// whose signals the implementation emits (none are emitted without one).
  Mcu1Control(std::unique_ptr<SerialPort> port, LibKelvoController::Mcu1Control* owner, Mcu1ControlSettings settings);
  /// Emits nothing more, shuts the board down (a failure is logged), stops the keep-alive task and
  /// joins the threads of moves and scans. The public control calls it before it releases the
  /// implementation, so that a slot still running may call back into the control; later calls do
  /// nothing.
  void close();
  /// Closes (when that was not done), then releases the port.
  virtual ~Mcu1Control();

  // Operations of IMcu1Control.
  [[nodiscard]] virtual tl::expected<void, std::wstring> initialize(const Mcu1Configuration& configuration,
                                                                    bool hardReset);
  [[nodiscard]] virtual tl::expected<void, std::wstring> moveTo(AxisValues<std::int32_t> target, bool variant);
  [[nodiscard]] virtual tl::expected<ScanActionId, std::wstring> scan(ScanPosition position,
                                                                      AcquisitionSequence&& sequence);
  [[nodiscard]] virtual tl::expected<std::wstring, std::wstring> getSerialNumber();
  [[nodiscard]] virtual tl::expected<void, std::wstring> checkAlive();
  virtual BoardSettings getBoardSettings() const;
  virtual ScanSettings getSettings() const;
  [[nodiscard]] virtual tl::expected<void, std::wstring> updateLifetimeValues();
  [[nodiscard]] virtual tl::expected<LifetimeTotals, std::wstring> getLifetimeTotals();
  [[nodiscard]] virtual tl::expected<LedMeasurements, std::wstring> measureLeds();
  [[nodiscard]] virtual tl::expected<InclinometerData, std::wstring> measureInclination();
  [[nodiscard]] virtual tl::expected<void, std::wstring> abort();
  [[nodiscard]] virtual tl::expected<void, std::wstring> lock();
  Mcu1State getState() const { return state.load(); }
  [[nodiscard]] tl::expected<float, std::wstring> getHeatsinkTemperature();
  float getMaximumHeatfoilTemperature() const;

  // Request path.
  [[nodiscard]] tl::expected<void, std::wstring> sendFrame(McuFunctionCode functionCode, std::uint32_t address,
                                                           ReplyHandler onReply, const ValueBytes& value,
                                                           Timeout timeout);
  [[nodiscard]] tl::expected<Payload, std::wstring> request(McuFunctionCode functionCode, std::uint32_t address,
                                                            const ValueBytes& value, Timeout timeout,
                                                            std::optional<std::wstring> retryDescription);
  [[nodiscard]] tl::expected<Payload, std::wstring> readObject(Mcu1Object object, const std::wstring& description,
                                                               std::uint32_t index = 0);
  [[nodiscard]] tl::expected<void, std::wstring> writeObject(Mcu1Object object, const std::uint8_t& value,
                                                             const std::wstring& description, std::uint32_t index = 0);
  [[nodiscard]] tl::expected<void, std::wstring> writeObject(Mcu1Object object, const std::uint32_t& value,
                                                             const std::wstring& description, std::uint32_t index = 0);
  /// Runs one action and waits for its end; refused (description + refusal) while another action
  /// is outstanding.
  [[nodiscard]] tl::expected<void, std::wstring> executeAction(Mcu1ActionId action, const std::wstring& description,
                                                               Timeout timeout,
                                                               std::optional<std::wstring> retryDescription);
  /// The port's outcome of one exchange, decoded, into the waiting caller's promise (I/O thread).
  void onReply(FrameResult result, std::promise<FrameResult>& promise);
  /// Checks the CRC and turns the reply code into a payload or an error text (I/O thread).
  [[nodiscard]] tl::expected<Payload, std::wstring> decodeReply(const Payload& frame);

  /// The time of the last frame handed to the port, in 100 ns units of the steady clock.
  std::int64_t lastSendTime() const { return lastSend.load(); }

  // Lifecycle.
  [[nodiscard]] tl::expected<void, std::wstring> runInitSequence(Mcu1Configuration configuration);
  [[nodiscard]] tl::expected<void, std::wstring> shutdown();
  void startKeepAlive();
  void stopKeepAliveTask();
  /// The configuration that the board settings, scans and checks read from now on.
  void storeConfiguration(const Mcu1Configuration& configuration);

  // Measurements.
  [[nodiscard]] tl::expected<std::wstring, std::wstring> getFirmwareVersion();

  // Board configuration.
  [[nodiscard]] tl::expected<void, std::wstring> writeLedPositions();
  [[nodiscard]] tl::expected<void, std::wstring> writeLedCurrents();
  [[nodiscard]] tl::expected<void, std::wstring> writeAxisScales();
  [[nodiscard]] tl::expected<void, std::wstring> writeVelocityProfile(VelocityProfile profile);
  [[nodiscard]] static tl::expected<void, std::wstring> checkFocusLimit(std::int32_t focus);
  /// The profile known to be complete on the board, if any.
  std::optional<VelocityProfile> currentVelocityProfile() const;

  // Motion.
  [[nodiscard]] tl::expected<void, std::wstring> park();
  [[nodiscard]] tl::expected<void, std::wstring> home();
  [[nodiscard]] tl::expected<void, std::wstring> unlockAxes();
  [[nodiscard]] tl::expected<void, std::wstring> reportSolenoidState();
  bool axesLocked() const { return locked.load(); }

  // Light engine.
  [[nodiscard]] tl::expected<void, std::wstring> checkLightEngineVersion();
  std::wstring describeLightEngineError(const Payload& value);

 private:
  struct Exchange {
    McuFunctionCode functionCode;
    std::uint32_t address;
    ValueBytes value;
    Timeout timeout;
  };

  /// The right to have the one outstanding action. Released when destroyed, unless it was handed
  /// over to an action whose outcome comes later.
  class ActionClaim {
   public:
    ActionClaim(Mcu1Control& control, std::uint64_t epoch) : control(&control), epoch(epoch) {}
    ActionClaim(ActionClaim&& other) noexcept : control(std::exchange(other.control, nullptr)), epoch(other.epoch) {}
    ActionClaim& operator=(ActionClaim&&) = delete;
    ~ActionClaim();
    /// The claim's epoch; from now on the taker releases it.
    std::uint64_t handOver();

   private:
    Mcu1Control* control;
    std::uint64_t epoch;
  };

  /// How an action whose reply comes later ended.
  struct ActionOutcome {
    enum Kind { success, boardError, lineError };
    Kind kind = success;
    std::wstring error;
  };

  /// An action whose reply comes later: what its thread waits for. Guarded by asyncLock.
  struct PendingAction {
    std::optional<ActionOutcome> outcome;
    /// The frame went out; only then does an outcome count.
    bool sent = false;
    /// The frame could not be sent; the caller has its error and nothing follows.
    bool abandoned = false;
    /// The claim this action holds until its end is reported.
    std::optional<std::uint64_t> claimEpoch;
  };

  /// What differs between a move and a scan.
  struct AsyncAction {
    Mcu1ActionId id;
    ReplyTimeout timeout;
    std::wstring returnedLog;
    std::wstring failurePrefix;
    std::optional<std::wstring> lostReplyLog;
    /// Whose end the action's report is.
    Mcu1Report::Source source;
    /// The scan action's number (0 for a move).
    ScanActionId scanAction = 0;
    /// The failure text of the board's error reply to the action.
    std::function<std::wstring(const std::wstring&)> describeBoardError;
  };

  // Request path.
  [[nodiscard]] tl::expected<Payload, std::wstring> exchange(const Exchange& exchange);
  [[nodiscard]] tl::expected<Payload, std::wstring> recoverFrameError(const std::wstring& error,
                                                                      const Exchange& exchange,
                                                                      const std::wstring& retryDescription);
  [[nodiscard]] tl::expected<Payload, std::wstring> decodeSuccessWithMessage(const Payload& frame);
  [[nodiscard]] tl::expected<Payload, std::wstring> decodeNoSuccessWithMessage(const Payload& frame);
  void catchSecondComErrorFrame();
  void markSent();
  std::chrono::steady_clock::duration sinceLastSend() const;

  // Actions and signals.
  [[nodiscard]] tl::expected<ActionClaim, std::wstring> claimAction();
  void releaseAction(std::uint64_t epoch);
  void releaseActionLocked(std::uint64_t epoch);
  /// After a reset the board has dropped its action, whose reply can no longer come.
  void voidOutstandingAction();
  /// Runs the action under a claim already held.
  [[nodiscard]] tl::expected<void, std::wstring> runAction(Mcu1ActionId action, const std::wstring& description,
                                                           Timeout timeout,
                                                           std::optional<std::wstring> retryDescription);
  [[nodiscard]] tl::expected<void, std::wstring> startAsyncAction(AsyncAction action, ActionClaim claim);
  void onAsyncReply(FrameResult result, PendingAction& pending, const std::wstring& returnedLog);
  void awaitAsyncOutcome(PendingAction& pending, const AsyncAction& action);
  /// Aborts whatever may still run of an action whose reply never came; the failure text.
  [[nodiscard]] std::wstring abortAfterLostReply(const AsyncAction& action, const std::wstring& error);
  /// Emits the report on `reported`, then on the signal that carries it (none once closing). A
  /// slot may close or destroy the control: the caller touches nothing of it afterwards unless it
  /// knows otherwise (the keep-alive task checks its stop token).
  void emitReport(const Mcu1Report& report);

  // Lifecycle.
  void keepAliveLoop(const LibUtils::StopToken& token);
  void decodeKeepAliveReply(const Payload& payload);
  void setAliveError(std::wstring text);
  std::shared_ptr<const Mcu1Configuration> currentConfiguration() const;

  // Motion.
  [[nodiscard]] tl::expected<void, std::wstring> parkSequence();
  [[nodiscard]] tl::expected<void, std::wstring> writeMoveTargets(const AxisValues<std::int32_t>& target);

  // Scan.
  [[nodiscard]] tl::expected<void, std::wstring> writeSequenceEntries(const ChannelExposures& captures,
                                                                      const ScanPosition& position,
                                                                      const Mcu1Configuration& configuration,
                                                                      std::uint32_t& entry);
  [[nodiscard]] tl::expected<std::int32_t, std::wstring> computeFocusTarget(std::uint32_t channel,
                                                                            const ScanPosition& position,
                                                                            const Mcu1Configuration& configuration);

  // Light engine.
  /// The failure a scan action's end reports when the board answered it with an error: the
  /// board's text with the light engine's last error after it (read from the board).
  [[nodiscard]] std::wstring reportLightEngineError(const std::wstring& error);
  [[nodiscard]] tl::expected<LedMeasurements, std::wstring> measureLedsOnce();
  [[nodiscard]] tl::expected<LedMeasurements, std::wstring> readLedMeasurements();

  const Mcu1ControlSettings settings;
  std::unique_ptr<SerialPort> port;
  LibKelvoController::Mcu1Control* const owner;
  std::atomic<std::int64_t> lastSend{0};

  /// One exchange per function code at a time (see the class comment).
  std::array<std::mutex, 16> exchangeLocks;

  // The keep-alive task, a thread of `workers`; replaced and taken out under keepAliveControl,
  // stopped and joined outside it, so that a slot on the task's own thread may restart or stop it
  // (the group then joins that thread once it has ended).
  std::mutex keepAliveControl;
  std::optional<LibUtils::OwnedThreads::Id> keepAliveTask;

  mutable std::mutex aliveErrorLock;
  std::wstring aliveError;

  mutable std::mutex configurationLock;
  std::shared_ptr<const Mcu1Configuration> configuration;

  /// The number of the newest scan action; each scan takes the next one when it claims the action,
  /// so a number never names two actions, even of a scan whose programming failed.
  std::atomic<ScanActionId> lastScanAction{0};

  std::atomic<bool> locked{true};
  std::atomic<Mcu1State> state{0};
  /// The VelocityProfile value complete on the board, or noProfile.
  static constexpr int noProfile = -1;
  std::atomic<int> currentProfile{noProfile};

  // The one outstanding action, the threads waiting for outcomes, and the end of signals.
  std::mutex asyncLock;
  std::condition_variable asyncChanged;
  bool actionOutstanding = false;
  /// The newest claim's number: each claim, and each reset that voids one, takes the next, so a
  /// late release never ends a newer claim.
  std::uint64_t actionEpoch = 0;
  /// The claim of an action that the board has ended and whose end is still to be reported.
  std::optional<std::uint64_t> endedActionClaim;
  bool closing = false;
  /// Refused once closing, so no report goes out from then on. Shared by each emission for its
  /// length: a slot may destroy the control, and the emission then finds the gate closed and stops
  /// before the carrying signal.
  const std::shared_ptr<LibUtils::CallGate> emissions = std::make_shared<LibUtils::CallGate>();
  LibUtils::OwnedThreads workers;
};

}  // namespace Impl
}  // namespace Ondara::LibKelvoController
