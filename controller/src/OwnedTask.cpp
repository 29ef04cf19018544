#include "OwnedTask.h"

#include <libutils/Text.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace Ondara::LibKelvoController {

OwnedTask::OwnedTask(Work work, bool runInline) : result(std::make_shared<Result>()) {
  if (runInline) {
    *result = run(work, LibUtils::StopToken());
    return;
  }
  thread = LibUtils::OwnedThread(
      [work = std::move(work), result = result](const LibUtils::StopToken& token) { *result = run(work, token); });
}

OwnedTask::~OwnedTask() { thread.stop(); }

OwnedTask::Result OwnedTask::wait() {
  thread.join();
  return *result;
}

OwnedTask::Result OwnedTask::run(const Work& work, const LibUtils::StopToken& token) {
  try {
    return work(token);
  } catch (...) {
    return tl::make_unexpected(describe(std::current_exception()));
  }
}

std::wstring OwnedTask::describe(const std::exception_ptr& failure) {
  const std::wstring prefix = L"Tile processing failed: ";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    const std::string what = error.what();
    try {
      return prefix + LibUtils::toWString(what);
    } catch (const std::range_error&) {
      // Not UTF-8 (an OpenCV message in another code page): keep the bytes readable one by one.
      std::wstring bytes;
      for (const char byte : what) bytes.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
      return prefix + bytes;
    }
  } catch (...) {
    return prefix + L"unknown exception";
  }
}

}  // namespace Ondara::LibKelvoController
