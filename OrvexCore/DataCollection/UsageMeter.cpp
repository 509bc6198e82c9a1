/*
 * Keeps a persistent count of finished workouts per key and hands it to the backend. A flush has
 * three steps: beginFlush() copies the counts under the lock and sets inFlight_, the request goes
 * out with the lock free, and endFlush() takes the lock again to subtract what was sent and clear
 * the flag. Each beginFlush() that returns counts therefore needs one endFlush(), or later flushes
 * return without sending.
 */
#include "OrvexCore/DataCollection/UsageMeter.hpp"

#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// A stored tally is outside input: counts near the limits stop there instead of wrapping.
int64_t limit(bool upward) {
    return upward ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t plus(int64_t a, int64_t b) {
    int64_t r = 0;
    // Addition overflows only when both numbers have the same sign, so the sign of b names the
    // limit: the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &r)) return limit(b > 0);
    return r;
}
int64_t minus(int64_t a, int64_t b) {
    int64_t r = 0;
    // The test is the reverse of the one in plus(), as taking away a negative number can only
    // overflow upward.
    if (__builtin_sub_overflow(a, b, &r)) return limit(b < 0);
    return r;
}

int64_t sum(const UsageMeter::Counts& counts) {
    int64_t total = 0;
    for (const auto& [key, n] : counts) total = plus(total, n);
    return total;
}

}  // namespace

void to_json(Json& j, const UsageTally& value) {
    j = Json::object();
    // Written even for an empty tally, because from_json() requires the key.
    j["counts"] = Json::object();
    for (const auto& [key, n] : value.counts) j["counts"][key] = n;
}

void from_json(const Json& j, UsageTally& value) {
    const Json& counts = json::requireObject(json::requireKey(json::requireObject(j), "counts"), "counts");
    value.counts.clear();
    for (auto it = counts.begin(); it != counts.end(); ++it) value.counts[it.key()] = json::asInt(it.value(), it.key());
}

std::shared_ptr<UsageMeter> UsageMeter::shared() {
    static SharedInstance<UsageMeter> instance("UsageMeter", [] { return std::make_shared<UsageMeter>(); });
    return instance.get();
}

UsageMeter::UsageMeter(std::shared_ptr<SDKBackendClient> client, std::shared_ptr<UserDefaults> defaults)
    : client_(std::move(client)), defaults_(defaults ? std::move(defaults) : UserDefaults::standard()) {}

std::shared_ptr<SDKBackendClient> UsageMeter::client() const { return client_ ? client_ : SDKBackendClient::shared(); }

UsageTally UsageMeter::loadTally() const {
    auto bytes = defaults_->data(defaultsKey);
    if (!bytes) return {};
    try {
        return json::parse(std::string(bytes->begin(), bytes->end())).get<UsageTally>();
    } catch (const std::exception&) {
        // Bytes that cannot be read count as an empty tally, and the next save replaces them.
        return {};
    }
}

void UsageMeter::saveTally(const UsageTally& tally) {
    std::string text;
    try {
        text = Json(tally).dump();
    } catch (const std::exception&) {
        return;
    }
    defaults_->setData(defaultsKey, Bytes(text.begin(), text.end()));
}

void UsageMeter::recordWorkout(const std::string& type) {
    std::lock_guard<Lock> guard(lock_);
    UsageTally tally = loadTally();
    // A missing key starts at 0 here, so the first workout of a type is stored as 1.
    int64_t& count = tally.counts[type];
    count = plus(count, 1);
    saveTally(tally);
    OrvexLogger::debug("Usage tally: +1 " + type + " (pending " + std::to_string(sum(tally.counts)) + ")");
}

std::optional<UsageMeter::Counts> UsageMeter::beginFlush() {
    std::lock_guard<Lock> guard(lock_);
    // Tested and set under the same lock, so two flushes cannot send the same counts.
    if (inFlight_) return std::nullopt;
    UsageTally tally = loadTally();
    if (tally.counts.empty()) return std::nullopt;
    inFlight_ = true;
    return tally.counts;
}

void UsageMeter::flush(const std::string& apiKey) {
    auto counts = beginFlush();
    if (!counts) return;
    bool success = false;
    try {
        client()->submitSDKUsage(*counts, apiKey);
        success = true;
    } catch (...) {
        OrvexLogger::debug("Usage flush deferred (offline/transient): " + localizedDescription(std::current_exception()));
    }
    endFlush(*counts, success);
}

void UsageMeter::endFlush(const Counts& sent, bool success) {
    std::lock_guard<Lock> guard(lock_);
    if (!success) {
        inFlight_ = false;
        return;
    }
    // Loaded again because recordWorkout() may have run during the request: with 3 sent and 5
    // stored by now, 2 remain.
    UsageTally tally = loadTally();
    for (const auto& [key, n] : sent) {
        auto it = tally.counts.find(key);
        const int64_t remaining = minus(it == tally.counts.end() ? 0 : it->second, n);
        // Used-up keys are erased rather than kept at 0, so that beginFlush() can take an empty
        // map to mean nothing is pending.
        if (remaining < 1) {
            if (it != tally.counts.end()) tally.counts.erase(it);
        } else {
            tally.counts[key] = remaining;
        }
    }
    saveTally(tally);
    OrvexLogger::debug("Usage flush ok (sent " + std::to_string(sum(sent)) + ", pending " +
                       std::to_string(sum(tally.counts)) + ")");
    inFlight_ = false;
}

}  // namespace orvex
