/*
 * Passes the kit's log lines to one output and counts those that report a failed delivery. The
 * constructor registers the object as the process-wide instance and as the logger's sink; each
 * line then goes through take(), which counts it before handing it to a diversion or printing it.
 * A Diversion puts back the sink it replaced, so nested ones must end in reverse order.
 */
#include "KitLog.hpp"

#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"

namespace demo {

using namespace orvex;

namespace {

std::mutex installedMutex;
KitLog* installed = nullptr;

// What follows the marker on the line: the kit's own words for the cause.
std::string after(const std::string& line, const std::string& marker) {
    const auto at = line.find(marker);
    return at == std::string::npos ? line : line.substr(at + marker.size());
}

}  // namespace

KitLog::KitLog(std::FILE* out) : out_(out) {
    {
        std::lock_guard<std::mutex> guard(installedMutex);
        installed = this;
    }
    OrvexLogger::setSink([this](const std::string& line) { take(line); });
}

KitLog::~KitLog() {
    OrvexLogger::setSink(nullptr);
    std::lock_guard<std::mutex> guard(installedMutex);
    if (installed == this) installed = nullptr;
}

KitLog::Failures KitLog::failures() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return failures_;
}

void KitLog::take(const std::string& line) {
    Sink diverted;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        constexpr const char* notQueued = "RawSetUploader enqueue failed: ";
        constexpr const char* reportFailed = "Failed to submit workout to Firebase: ";
        if (line.find(notQueued) != std::string::npos) {
            if (failures_.notQueued++ == 0) failures_.firstNotQueued = after(line, notQueued);
        } else if (line.find(reportFailed) != std::string::npos) {
            if (failures_.reportsFailed++ == 0) failures_.firstReportFailure = after(line, reportFailed);
        }
        diverted = diverted_;
    }
    // Called on a copy after the lock is released, so a diverted sink may itself call failures()
    // without deadlocking.
    if (diverted) return diverted(line);
    std::fprintf(out_, "%s\n", line.c_str());
}

KitLog::Diversion::Diversion(Sink sink) {
    std::lock_guard<std::mutex> guard(installedMutex);
    if (!installed) {
        OrvexLogger::setSink(std::move(sink));
        return;
    }
    installed_ = true;
    // The installed mutex is taken before the instance's own, here and in the destructor; new code
    // must keep that order to avoid a deadlock.
    std::lock_guard<std::mutex> lines(installed->mutex_);
    previous_ = std::exchange(installed->diverted_, std::move(sink));
}

KitLog::Diversion::~Diversion() {
    std::lock_guard<std::mutex> guard(installedMutex);
    if (!installed_) {
        OrvexLogger::setSink(nullptr);
        return;
    }
    if (!installed) return;
    std::lock_guard<std::mutex> lines(installed->mutex_);
    installed->diverted_ = std::move(previous_);
}

}  // namespace demo
