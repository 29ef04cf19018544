#pragma once

#include "CallLog.h"
#include "Hold.h"
#include "ResultScript.h"

#include "controller/IInitializationSequence.h"

#include <functional>
#include <mutex>
#include <string>

namespace Ondara::TestSupport {

/// An initialisation sequence for the state machine's tests: run gives its scripted result (it can
/// be held inside run), getSerialNumber the serial number the test set.
class FakeInitializationSequence : public LibKelvoController::IInitializationSequence {
 public:
  ResultScript<tl::expected<void, std::wstring>> runScript;
  CallLog calls;
  Hold runHold;
  /// Called when a run begins, before the hold (set before the run can start).
  std::function<void()> onRun;

  ~FakeInitializationSequence() override { runHold.release(); }

  void setSerialNumber(std::wstring serial);

  /// Holds while runHold is engaged, whatever the stop: a run's board steps end only within their
  /// own reply deadlines.
  tl::expected<void, std::wstring> run(const LibUtils::StopToken& stop) override;
  std::wstring getSerialNumber() const override;

 private:
  mutable std::mutex mutex;
  std::wstring serialNumber = L"SN-0001";
};

}  // namespace Ondara::TestSupport
