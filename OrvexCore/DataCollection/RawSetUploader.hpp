#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace orvex {

// The queue of recorded sets waiting for upload. Until the queue itself lands, a drain request
// is only counted.
class RawSetUploader {
public:
    static std::shared_ptr<RawSetUploader> shared();
    RawSetUploader() = default;
    virtual ~RawSetUploader() = default;

    // Queues a drain of what is stored; the caller does not wait.
    virtual void drain();

    std::size_t drainRequests() const { return drainRequests_.load(); }

private:
    std::atomic<std::size_t> drainRequests_{0};
};

}  // namespace orvex
