#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Runtime/Date.hpp"

namespace orvex {

// A finished set whose count waits for the user's confirmation. `setIndex` is the engine's
// number for the set in its review report; the verdict goes back with the same index.
class PendingSetReview {
public:
    PendingSetReview(int64_t setIndex, int64_t liveRepCount, Date presentedAt, std::optional<Date> deadline)
        : setIndex_(setIndex), liveRepCount_(liveRepCount), presentedAt_(presentedAt), deadline_(deadline) {}

    int64_t setIndex() const { return setIndex_; }
    int64_t liveRepCount() const { return liveRepCount_; }
    Date presentedAt() const { return presentedAt_; }
    std::optional<Date> deadline() const { return deadline_; }

    bool operator==(const PendingSetReview&) const = default;

private:
    int64_t setIndex_;
    int64_t liveRepCount_;
    Date presentedAt_;
    std::optional<Date> deadline_;
};

}  // namespace orvex
