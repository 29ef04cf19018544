// One action at a time, actions whose outcome comes later (moves and scans), and the signals.

#include "Mcu1ControlImpl.h"

#include "hal/Mcu1Control.h"
#include "libutils/ChannelLogger.h"

#include <optional>
#include <system_error>

namespace Ondara::LibKelvoController::Impl {

namespace Log = LibUtils::Log;

namespace {

const Log::ChannelLogger logger{&Log::log, Log::mcu1};

const wchar_t* const actionRunningText = L"Another MCU1 action is still running";

}  // namespace

Mcu1Control::ActionClaim::~ActionClaim() {
  if (control) control->releaseAction(epoch);
}

std::uint64_t Mcu1Control::ActionClaim::handOver() {
  control = nullptr;
  return epoch;
}

tl::expected<Mcu1Control::ActionClaim, std::wstring> Mcu1Control::claimAction() {
  // Every action goes out under the same function code, and the port gives a reply to the newest
  // request of its code: with two actions outstanding, the first one's end would be taken for the
  // second one's.
  std::lock_guard<std::mutex> guard(asyncLock);
  if (actionOutstanding) return tl::make_unexpected(std::wstring(actionRunningText));
  actionOutstanding = true;
  return ActionClaim(*this, ++actionEpoch);
}

void Mcu1Control::releaseAction(std::uint64_t epoch) {
  std::lock_guard<std::mutex> guard(asyncLock);
  releaseActionLocked(epoch);
}

void Mcu1Control::releaseActionLocked(std::uint64_t epoch) {
  if (epoch == actionEpoch) actionOutstanding = false;
  if (endedActionClaim == epoch) endedActionClaim.reset();
}

void Mcu1Control::voidOutstandingAction() {
  std::lock_guard<std::mutex> guard(asyncLock);
  ++actionEpoch;
  actionOutstanding = false;
  endedActionClaim.reset();
}

tl::expected<void, std::wstring> Mcu1Control::startAsyncAction(AsyncAction action, ActionClaim claim) {
  auto pending = std::make_shared<PendingAction>();
  auto shared = std::make_shared<const AsyncAction>(std::move(action));
  // The thread that reports the outcome exists before the frame goes out, so that an action
  // running on the board always has one.
  std::optional<LibUtils::OwnedThreads::Id> worker;
  try {
    worker =
        workers.start([this, pending, shared](const LibUtils::StopToken&) { awaitAsyncOutcome(*pending, *shared); });
  } catch (const std::system_error&) {
    // No thread: reported as for a closed control below.
  }
  if (!worker) return tl::make_unexpected(std::wstring(L"Failed to start the thread of the action"));
  {
    std::lock_guard<std::mutex> guard(asyncLock);
    pending->claimEpoch = claim.handOver();
  }
  auto sent = sendFrame(
      FunctionCode::executeAction, address(Mcu1Object::actionHandler),
      [this, pending, shared](FrameResult result) { onAsyncReply(std::move(result), *pending, shared->returnedLog); },
      McuFrame::toValueBytes(static_cast<std::uint8_t>(shared->id)), shared->timeout);
  {
    std::lock_guard<std::mutex> guard(asyncLock);
    if (sent) {
      pending->sent = true;
    } else {
      // The caller gets the error; the port still hands it to the reply handler, which must not
      // turn it into a second outcome.
      pending->abandoned = true;
      releaseActionLocked(*pending->claimEpoch);
      pending->claimEpoch.reset();
    }
  }
  asyncChanged.notify_all();
  return sent;
}

void Mcu1Control::onAsyncReply(FrameResult result, PendingAction& pending, const std::wstring& returnedLog) {
  // I/O thread, port lock held: decode and record only; the action's thread does the rest.
  {
    std::lock_guard<std::mutex> guard(asyncLock);
    if (pending.abandoned) return;
  }
  logger(returnedLog, Log::debug);
  ActionOutcome outcome;
  if (!result) {
    outcome = ActionOutcome{ActionOutcome::lineError, result.error()};
  } else if (auto decoded = decodeReply(*result); !decoded) {
    outcome = ActionOutcome{ActionOutcome::boardError, decoded.error()};
  }
  {
    std::lock_guard<std::mutex> guard(asyncLock);
    // The board has ended the action when it answered, but its claim lasts until the action's
    // thread reports the end (see awaitAsyncOutcome); once closing nothing is reported, and the
    // claim goes at once.
    if (outcome.kind != ActionOutcome::lineError && pending.claimEpoch) {
      endedActionClaim = pending.claimEpoch;
      if (closing) releaseActionLocked(*pending.claimEpoch);
    }
    pending.outcome = std::move(outcome);
  }
  asyncChanged.notify_all();
}

void Mcu1Control::awaitAsyncOutcome(PendingAction& pending, const AsyncAction& action) {
  std::unique_lock<std::mutex> guard(asyncLock);
  asyncChanged.wait(guard, [&] { return closing || pending.abandoned || (pending.sent && pending.outcome); });
  if (closing || pending.abandoned) return;
  const ActionOutcome outcome = *pending.outcome;
  guard.unlock();
  Mcu1Report report{action.source, action.scanAction, std::nullopt};
  switch (outcome.kind) {
    case ActionOutcome::success: break;
    case ActionOutcome::boardError: report.failure = action.describeBoardError(outcome.error); break;
    case ActionOutcome::lineError: report.failure = abortAfterLostReply(action, outcome.error); break;
  }
  {
    // Only now may another action start. Released when the reply came, the claim would let
    // another caller's action out while this end is still to be reported (the light engine's
    // error still being read, or this thread not yet run), and that action's end could then be
    // reported first: an abort that found nothing to abort would no longer mean that this end
    // has been reported or is the next one. Released before the emission, so that a slot of the
    // report may start the next action.
    std::lock_guard<std::mutex> guard(asyncLock);
    if (pending.claimEpoch) releaseActionLocked(*pending.claimEpoch);
    pending.claimEpoch.reset();
  }
  emitReport(report);
}

std::wstring Mcu1Control::abortAfterLostReply(const AsyncAction& action, const std::wstring& error) {
  if (action.lostReplyLog) logger(*action.lostReplyLog, Log::warn);
  std::wstring message = action.failurePrefix + error;
  if (auto aborted = abort(); aborted) {
    message += L". Aborted by Mcu1Control.";
  } else {
    message += L". " + aborted.error();
  }
  return message;
}

void Mcu1Control::emitReport(const Mcu1Report& report) {
  if (owner == nullptr) return;
  // Copies for the emissions' length: a slot of `reported` may destroy the control.
  LibKelvoController::Mcu1Control& signals = *owner;
  const std::shared_ptr<LibUtils::CallGate> gate = emissions;
  const LibUtils::CallGate::Pass pass = gate->enter();
  if (!pass) return;
  signals.reported(report);
  if (gate->isClosed()) return;
  emitCarryingSignal(signals, report);
}

}  // namespace Ondara::LibKelvoController::Impl
