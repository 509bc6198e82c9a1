#pragma once

// The kit's log lines during one run of the host. They go to the host's output, where the kit
// would write them itself, and the host counts the ones that say something will not be
// delivered: a set that could not be queued for upload, a workout report that failed. A part
// of the host may take the lines for a while (KitLog::Diversion); they are counted all the same.
// Lines below the kit's log level are never written, so they are not counted either.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace demo {

class KitLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Installs itself as the kit's sink until it goes.
    explicit KitLog(std::FILE* out);
    ~KitLog();
    KitLog(const KitLog&) = delete;
    KitLog& operator=(const KitLog&) = delete;

    struct Failures {
        int64_t notQueued = 0;      // "RawSetUploader enqueue failed"
        int64_t reportsFailed = 0;  // "Failed to submit workout to Firebase"
        std::string firstNotQueued, firstReportFailure;  // the first line of each, for its cause
    };
    Failures failures() const;

    // While alive, the kit's lines go to `sink` instead. Without an installed KitLog the kit's
    // own sink is set to `sink` and put back to standard output after.
    class Diversion {
    public:
        explicit Diversion(Sink sink);
        ~Diversion();
        Diversion(const Diversion&) = delete;
        Diversion& operator=(const Diversion&) = delete;

    private:
        Sink previous_;
        bool installed_ = false;
    };

private:
    void take(const std::string& line);

    std::FILE* out_;
    mutable std::mutex mutex_;
    Sink diverted_;
    Failures failures_;
};

}  // namespace demo
