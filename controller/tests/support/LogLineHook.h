#pragma once

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Ondara::TestSupport {

/// Runs an action once, on the thread that logs a line with exactly the given text, inside that
/// log call: a test steps in between a call's log line and what the call does next (a request's
/// line comes before the state machine tests its state), where no fake is called.
///
/// Records of other threads pass by without waiting: the sink takes no lock of its own around a
/// record, so the action may wait for threads that log meanwhile.
class LogLineHook {
 public:
  LogLineHook(std::wstring text, std::function<void()> action);
  ~LogLineHook();
  LogLineHook(const LogLineHook&) = delete;
  LogLineHook& operator=(const LogLineHook&) = delete;

  /// Shared with the sink, so that a record that reaches it after the hook went touches nothing freed.
  struct Trigger;

 private:
  const std::shared_ptr<Trigger> trigger;
  boost::shared_ptr<void> sink;
  bool wasEnabled = false;
};

}  // namespace Ondara::TestSupport
