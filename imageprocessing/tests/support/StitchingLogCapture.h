#pragma once

#include <libutils/Log.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Ondara::ImageProcessing::Testing {

struct LoggedLine {
    LibUtils::Log::severity_level severity;
    LibUtils::Log::channel channel;
    std::wstring message;

    bool operator==(const LoggedLine& other) const {
        return severity == other.severity && channel == other.channel && message == other.message;
    }
};

void PrintTo(const LoggedLine& line, std::ostream* stream);

/// Collects every record that reaches the logging core while it lives, without files: it adds a
/// sink of its own and enables the core, and undoes both when it goes.
class StitchingLogCapture {
public:
    StitchingLogCapture();
    ~StitchingLogCapture();
    StitchingLogCapture(const StitchingLogCapture&) = delete;
    StitchingLogCapture& operator=(const StitchingLogCapture&) = delete;

    std::vector<LoggedLine> lines() const;
    /// The messages of the lines whose message starts with prefix, in order.
    std::vector<std::wstring> messagesStartingWith(const std::wstring& prefix) const;

private:
    std::shared_ptr<std::vector<LoggedLine>> collected;
    std::shared_ptr<std::mutex> lock;
    boost::shared_ptr<void> sink;
    bool wasEnabled = false;
};

}  // namespace Ondara::ImageProcessing::Testing
