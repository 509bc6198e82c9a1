/*
 * Keeps one process-wide list of named resets behind a mutex; a reset pass copies the list and
 * runs the copy from the back.
 */
#include "Platform/Runtime/SharedInstances.hpp"

#include <algorithm>

namespace orvex {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void()>>> resets;
};

// A function-local static, so it is ready even when another file's static initializer registers a
// reset.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void SharedInstances::registerReset(const std::string& name, std::function<void()> reset) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = std::find_if(r.resets.begin(), r.resets.end(), [&](const auto& entry) { return entry.first == name; });
    if (it != r.resets.end()) {
        // The new reset keeps the old one's position, so registering again does not change the
        // reset order.
        it->second = std::move(reset);
    } else {
        r.resets.emplace_back(name, std::move(reset));
    }
}

void SharedInstances::resetAll() {
    std::vector<std::pair<std::string, std::function<void()>>> resets;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        // Copied because the mutex is not recursive: a reset that registers a name would deadlock
        // under the lock.
        resets = r.resets;
    }
    for (auto it = resets.rbegin(); it != resets.rend(); ++it) {
        if (it->second) it->second();
    }
}

std::vector<std::string> SharedInstances::registeredNames() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    std::vector<std::string> names;
    names.reserve(r.resets.size());
    for (const auto& entry : r.resets) names.push_back(entry.first);
    return names;
}

}  // namespace orvex
