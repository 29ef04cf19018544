/*
 * Implements the scripted fake facade. Every facade method records its operation name and answers
 * with its own field from a copy of the current script. One mutex guards the script and all four
 * records, so tests can read or rescript while server threads call in. Methods that take an
 * argument also store it in a list of its own before recording the call. clearCalls empties every
 * record but leaves the script as it is.
 */
#include "FakeKelvoController.h"

#include <algorithm>

namespace Ondara::TestSupport {

using namespace LibKelvoController;

// The change runs under the lock, so a request answered at the same moment never sees a
// half-changed script.
void FakeKelvoController::script(const std::function<void(FakeScript&)>& change) {
  const std::lock_guard<std::mutex> lock(mutex);
  change(current);
}

// The script is copied under the lock, and onCall runs after the lock is released. A hook can
// therefore block or throw without holding the mutex, while other threads still record and tests
// can still read or rescript. If the hook throws, the call stays recorded.
FakeScript FakeKelvoController::record(const std::string& operation) {
  FakeScript answer;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(operation);
    answer = current;
  }
  if (answer.onCall) answer.onCall(operation);
  return answer;
}

tl::expected<void, std::wstring> FakeKelvoController::startInitialization() {
  return record("startInitialization").initResult;
}

tl::expected<void, std::wstring> FakeKelvoController::startScan(StartScanParameters parameters) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // The parameters are stored before record runs onCall, so a hook that blocks can already see
    // this scan through scans().
    recordedScans.push_back(parameters);
  }
  return record("startScan").scanResult;
}

tl::expected<InstrumentState, std::wstring> FakeKelvoController::getState() { return record("getState").stateResult; }

tl::expected<void, std::wstring> FakeKelvoController::setLayout(RackLayout layout) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    recordedLayouts.push_back(layout);
  }
  return record("setLayout").layoutResult;
}

tl::expected<std::wstring, std::wstring> FakeKelvoController::getSerialNumber() {
  return record("getSerialNumber").serialNumberResult;
}

tl::expected<void, std::wstring> FakeKelvoController::openTray() { return record("openTray").openTrayResult; }

tl::expected<void, std::wstring> FakeKelvoController::closeTray() { return record("closeTray").closeTrayResult; }

tl::expected<std::vector<LedDescription>, std::wstring> FakeKelvoController::getLeds() {
  return record("getLeds").ledsResult;
}

tl::expected<ScanResult, std::wstring> FakeKelvoController::getImages(std::wstring chamber) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    recordedImageRequests.push_back(chamber);
  }
  return record("getImages").imagesResult;
}

tl::expected<std::array<std::wstring, 4>, std::wstring> FakeKelvoController::getChipIds() {
  return record("getChipIds").chipIdsResult;
}

std::optional<std::wstring> FakeKelvoController::error() { return record("error").errorResult; }

tl::expected<InclinometerData, std::wstring> FakeKelvoController::measureTilt() {
  return record("measureTilt").tiltResult;
}

std::vector<std::string> FakeKelvoController::calls() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return recorded;
}

std::vector<std::string> FakeKelvoController::commands() const {
  // Starts from a locked copy of calls() and drops the seven query names, keeping the order and
  // any repeats of the rest.
  std::vector<std::string> result = calls();
  const std::vector<std::string> queries{"getState",   "getSerialNumber", "getLeds",    "getImages",
                                         "getChipIds", "error",           "measureTilt"};
  result.erase(std::remove_if(result.begin(), result.end(),
                              [&](const std::string& call) {
                                return std::find(queries.begin(), queries.end(), call) != queries.end();
                              }),
               result.end());
  return result;
}

std::vector<StartScanParameters> FakeKelvoController::scans() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return recordedScans;
}

std::vector<RackLayout> FakeKelvoController::layouts() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return recordedLayouts;
}

std::vector<std::wstring> FakeKelvoController::imageRequests() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return recordedImageRequests;
}

// The script is left alone, so a scripted result stays in force across requests and cases until a
// test changes it.
void FakeKelvoController::clearCalls() {
  const std::lock_guard<std::mutex> lock(mutex);
  recorded.clear();
  recordedScans.clear();
  recordedLayouts.clear();
  recordedImageRequests.clear();
}

}  // namespace Ondara::TestSupport
