#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Lock.hpp"

namespace orvex {

// Finished workouts per exercise key ("squat") not yet confirmed by the backend. Every stored
// count is at least 1.
struct UsageTally {
    std::map<std::string, int64_t> counts;

    bool operator==(const UsageTally&) const = default;
};
void to_json(Json& j, const UsageTally& value);
void from_json(const Json& j, UsageTally& value);

// The on-device tally of aggregate usage and its sending. The tally lives only in the user
// defaults: every operation loads, changes and saves it under one hold of the lock. A flush
// takes the counts, sends them without holding the lock, and on confirmation subtracts what was
// sent, so workouts recorded meanwhile stay; a failed or interrupted flush leaves the tally as
// it was for the next one.
class UsageMeter {
public:
    using Counts = std::map<std::string, int64_t>;

    static constexpr const char* defaultsKey = "com.orvex.sdk.usageTally.v1";

    static std::shared_ptr<UsageMeter> shared();

    // Null collaborators mean the shared backend client and the standard defaults.
    explicit UsageMeter(std::shared_ptr<SDKBackendClient> client = nullptr,
                        std::shared_ptr<UserDefaults> defaults = nullptr);

    void recordWorkout(const std::string& type);
    // Sends the tally with `apiKey`; blocks while the request is under way. Never throws. A
    // flush while another is under way returns at once.
    void flush(const std::string& apiKey);

    std::optional<Counts> beginFlush();
    void endFlush(const Counts& sent, bool success);
    UsageTally loadTally() const;
    void saveTally(const UsageTally& tally);

private:
    std::shared_ptr<SDKBackendClient> client() const;

    std::shared_ptr<SDKBackendClient> client_;
    std::shared_ptr<UserDefaults> defaults_;
    mutable Lock lock_;
    bool inFlight_ = false;
};

}  // namespace orvex
