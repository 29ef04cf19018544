#include "LogLineHook.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <utility>

namespace Ondara::TestSupport {

namespace logging = boost::log;

struct LogLineHook::Trigger {
  Trigger(std::wstring text, std::function<void()> action) : text(std::move(text)), action(std::move(action)) {}

  const std::wstring text;
  const std::function<void()> action;
  /// Orders every use of the sink before its deletion (see freeSink).
  std::mutex mutex;
  bool fired = false;
};

namespace {

class HookBackend : public logging::sinks::basic_sink_backend<logging::sinks::concurrent_feeding> {
 public:
  explicit HookBackend(std::shared_ptr<LogLineHook::Trigger> trigger) : trigger(std::move(trigger)) {}

  void consume(const logging::record_view& record) {
    const auto message = logging::extract_or_default<std::wstring>("Message", record, std::wstring());
    bool fire = false;
    {
      std::lock_guard<std::mutex> guard(trigger->mutex);
      fire = !trigger->fired && message == trigger->text;
      trigger->fired = trigger->fired || fire;
    }
    if (!fire) return;
    trigger->action();
    // Taken once more after the action, so the deletion comes after all of this record's work.
    std::lock_guard<std::mutex> guard(trigger->mutex);
  }

 private:
  const std::shared_ptr<LogLineHook::Trigger> trigger;
};

using HookSink = logging::sinks::unlocked_sink<HookBackend>;

/// Whichever thread drops the sink last frees it. A thread that fed it holds it through a reference
/// count inside the Boost.Log library, which ThreadSanitizer does not see; every feed ends by taking
/// the trigger's lock, which the deletion takes first.
struct SinkDeleter {
  std::shared_ptr<LogLineHook::Trigger> trigger;
  void operator()(HookSink* sink) const {
    { std::lock_guard<std::mutex> guard(trigger->mutex); }
    delete sink;
  }
};

}  // namespace

LogLineHook::LogLineHook(std::wstring text, std::function<void()> action)
    : trigger(std::make_shared<Trigger>(std::move(text), std::move(action))) {
  const auto core = logging::core::get();
  const boost::shared_ptr<HookSink> hookSink(new HookSink(boost::make_shared<HookBackend>(trigger)),
                                             SinkDeleter{trigger});
  core->add_sink(hookSink);
  sink = hookSink;
  wasEnabled = core->get_logging_enabled();
  core->set_logging_enabled(true);
}

LogLineHook::~LogLineHook() {
  const auto core = logging::core::get();
  core->remove_sink(boost::static_pointer_cast<HookSink>(sink));
  core->set_logging_enabled(wasEnabled);
}

}  // namespace Ondara::TestSupport
