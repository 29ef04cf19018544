/*
 * Each run records itself, calls onRun, passes runHold, then returns its next scripted result; the
 * serial number is guarded so tests may set it across threads.
 */
#include "FakeInitializationSequence.h"

namespace Ondara::TestSupport {

void FakeInitializationSequence::setSerialNumber(std::wstring serial) {
  std::lock_guard<std::mutex> guard(mutex);
  serialNumber = std::move(serial);
}

tl::expected<void, std::wstring> FakeInitializationSequence::run(const LibUtils::StopToken&) {
  calls.record("run");
  if (onRun) onRun();
  runHold.pass();
  return runScript.next();
}

std::wstring FakeInitializationSequence::getSerialNumber() const {
  std::lock_guard<std::mutex> guard(mutex);
  return serialNumber;
}

}  // namespace Ondara::TestSupport
