/*
 * Gives backend tests a common fixture and a fixed workout result to report. The fixture routes
 * the kit's log into a vector, which the tests read as copies, and holds a loopback backend that
 * records the requests sent to it. The vector is guarded by a mutex, so a line may be logged on
 * another thread while a test reads.
 */
#pragma once

// A test's backend world: virtual time, a fresh data root, a loopback backend and every log
// line captured at debug level.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/LoopbackBackend.hpp"

namespace orvex::backendtest {

using orvex::testing::LoopbackBackend;

inline constexpr const char* kTestKey = "k3y-ZX9-distinctive-Qm7";

// A finished one-set deadlift workout: 3 of 4 repetitions in 42 s.
inline WorkoutResult finishedDeadlift(DeviceType device = DeviceType::airpods) {
    // The fields have to agree with each other: the end minus the start is 42 s, and 3 of 4
    // repetitions give 0.75, a fraction and not a percentage.
    WorkoutResult r;
    r.workoutType = WorkoutType::deadlift;
    r.deviceType = device;
    r.startTime = Date::fromTimeIntervalSinceReferenceDate(700000000.0);
    r.endTime = Date::fromTimeIntervalSinceReferenceDate(700000042.0);
    r.totalDuration = 42.0;
    r.status = WorkoutStatus::completed();
    r.completionPercentage = 0.75;
    r.sets = {WorkoutSet(1, 3)};
    r.targetSets = 1;
    r.targetRepsPerSet = 4;
    r.totalRepsCompleted = 3;
    r.totalTargetReps = 4;
    return r;
}

// The environment is declared before the backend, so it is built first and destroyed after it.
class BackendTest : public ::testing::Test {
protected:
    BackendTest() {
        OrvexLogger::setLogLevel(OrvexLogLevel::debug);
        OrvexLogger::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            lines_.push_back(line);
        });
    }
    ~BackendTest() override {
        // The sink captures this object. It is removed here, in the destructor's body, because the
        // mutex and the vector it writes to are destroyed right after.
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(logMutex_);
        return lines_;
    }
    void clearLines() {
        std::lock_guard<std::mutex> guard(logMutex_);
        lines_.clear();
    }
    // The captured lines that contain `fragment`.
    std::vector<std::string> linesWith(const std::string& fragment) const {
        std::vector<std::string> out;
        // Searches a copy, so the lock is not held during the search; the mutex is not recursive
        // and is taken only inside the call.
        for (const auto& l : lines()) {
            if (l.find(fragment) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    static Json bodyOf(const LoopbackBackend::Request& r) { return json::parse(r.body); }
    // For comparisons where key order does not count.
    static nlohmann::json unordered(const std::string& text) { return nlohmann::json::parse(text); }

    TestEnvironment env;
    LoopbackBackend backend{kTestKey};

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> lines_;
};

}  // namespace orvex::backendtest
