/*
 * Collects log records in memory for tests. The constructor adds a synchronous sink to the global
 * logging core, notes whether logging was on, and turns it on. The sink's backend appends each
 * record's severity, channel and message to a vector it shares with the capture, guarded by a
 * shared mutex. The destructor restores the noted setting and removes the sink. lines and
 * messagesStartingWith read a copy of the vector taken under the same mutex.
 */
#include "StitchingLogCapture.h"

#include <libutils/Text.h>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

namespace Ondara::ImageProcessing::Testing {

namespace logging = boost::log;

namespace {

class CollectingBackend
    : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    CollectingBackend(std::shared_ptr<std::vector<LoggedLine>> collected, std::shared_ptr<std::mutex> lock)
        : collected(std::move(collected)), lock(std::move(lock)) {}

    // A record lacking an attribute still yields a line, with fatal, general or "?" in its place,
    // so it shows up in assertions instead of being dropped.
    void consume(const logging::record_view& record) {
        const auto severity = logging::extract<LibUtils::Log::severity_level>("Severity", record);
        const auto channel = logging::extract<LibUtils::Log::channel>("Channel", record);
        const auto message = logging::extract<std::wstring>("Message", record);
        const std::lock_guard<std::mutex> guard(*lock);
        collected->push_back(LoggedLine{severity ? *severity : LibUtils::Log::fatal,
                                        channel ? *channel : LibUtils::Log::general,
                                        message ? *message : L"?"});
    }

private:
    std::shared_ptr<std::vector<LoggedLine>> collected;
    std::shared_ptr<std::mutex> lock;
};

using CollectingSink = logging::sinks::synchronous_sink<CollectingBackend>;

}  // namespace

void PrintTo(const LoggedLine& line, std::ostream* stream) {
    *stream << "{severity " << static_cast<int>(line.severity) << ", channel "
            << static_cast<int>(line.channel) << ", \"" << LibUtils::toString(line.message) << "\"}";
}

StitchingLogCapture::StitchingLogCapture()
    : collected(std::make_shared<std::vector<LoggedLine>>()), lock(std::make_shared<std::mutex>()) {
    const auto core = logging::core::get();
    auto collectingSink =
        boost::make_shared<CollectingSink>(boost::make_shared<CollectingBackend>(collected, lock));
    core->add_sink(collectingSink);
    // The sink is kept as boost::shared_ptr<void> and cast back to the sink type in the
    // destructor, so remove_sink gets the same object that was added.
    sink = collectingSink;
    wasEnabled = core->get_logging_enabled();
    core->set_logging_enabled(true);
}

StitchingLogCapture::~StitchingLogCapture() {
    const auto core = logging::core::get();
    core->set_logging_enabled(wasEnabled);
    core->remove_sink(boost::static_pointer_cast<CollectingSink>(sink));
}

std::vector<LoggedLine> StitchingLogCapture::lines() const {
    const std::lock_guard<std::mutex> guard(*lock);
    return *collected;
}

std::vector<std::wstring> StitchingLogCapture::messagesStartingWith(const std::wstring& prefix) const {
    std::vector<std::wstring> messages;
    for (const LoggedLine& line : lines()) {
        // compare never reads past the end of the message, so a message shorter than the prefix
        // never matches; an empty prefix matches every line.
        if (line.message.compare(0, prefix.size(), prefix) == 0) {
            messages.push_back(line.message);
        }
    }
    return messages;
}

}  // namespace Ondara::ImageProcessing::Testing
