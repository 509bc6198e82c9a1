#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace orvex {

// The one process-wide source of configuration versions: the larger of the milliseconds since
// 1970 and the previous version plus one, so versions only grow, also within a millisecond or
// when the clock steps back.
class ConfigVersionSource {
public:
    static std::shared_ptr<ConfigVersionSource> shared();

    int64_t nextVersion();
    int64_t lastVersion() const;

private:
    mutable std::mutex mutex_;
    int64_t last_ = 0;
};

}  // namespace orvex
