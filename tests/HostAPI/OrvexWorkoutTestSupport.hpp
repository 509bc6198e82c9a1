#pragma once

// The engine test world (virtual time, simulated earbuds and watch, data-collection double) with
// a workout object over a real engine, every log line captured at debug level.

#include <memory>
#include <string>
#include <vector>

#include "Engine/EngineTestSupport.hpp"
#include "OrvexCore/HostAPI/OrvexWorkout.hpp"

namespace orvex::workouttest {

using enginetest::FakeDataCollection;
using enginetest::makeConfig;

class WorkoutObjectTest : public enginetest::EngineTest {
protected:
    WorkoutObjectTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~WorkoutObjectTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // A workout over a fresh engine; the test keeps only a weak reference to the engine.
    std::shared_ptr<OrvexWorkout> makeWorkout(const WorkoutConfig& config,
                                              std::shared_ptr<FakeDataCollection> collection = nullptr) {
        auto made = makeEngine(config, std::move(collection));
        engineRef = made;
        auto object = OrvexWorkout::create(config, made);
        object->onSendWatchMessage = [this](const Json& message) { watchMessages.push_back(message); };
        return object;
    }
    WorkoutEngine& engine() { return *engineRef.lock(); }

    // The captured lines that contain `fragment`, in order.
    std::vector<std::string> linesWith(const std::string& fragment) const {
        std::vector<std::string> out;
        for (const auto& line : logLines) {
            if (line.find(fragment) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    // The same lines from the fragment on.
    std::vector<std::string> messagesFrom(const std::string& fragment) const {
        std::vector<std::string> out = linesWith(fragment);
        for (auto& line : out) line.erase(0, line.find(fragment));
        return out;
    }

    std::weak_ptr<WorkoutEngine> engineRef;
    std::vector<Json> watchMessages;
};

}  // namespace orvex::workouttest
