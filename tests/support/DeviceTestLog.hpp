#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"

namespace orvex::testing {

// Collects every log line at debug level for one test.
class LogCapture {
public:
    LogCapture() {
        OrvexLogger::setLogLevel(OrvexLogLevel::debug);
        OrvexLogger::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() {
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines that end with `text` (the message part of a line comes last).
    std::vector<std::string> endingWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    std::size_t count(const std::string& text) const { return endingWith(text).size(); }
    bool has(const std::string& text) const { return count(text) > 0; }
    // Lines that contain `text`.
    std::size_t containing(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    void clear() { lines.clear(); }

    std::vector<std::string> lines;
};

}  // namespace orvex::testing
