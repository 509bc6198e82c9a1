#pragma once

// A view model over an engine whose host callbacks are recorded, on the engine tests' world.

#include <memory>
#include <string>
#include <vector>

#include "Engine/EngineTestSupport.hpp"
#include "OrvexUI/WorkoutViewModel.hpp"

namespace orvex::uitest {

using namespace orvex::enginetest;

class ViewModelTest : public EngineTest {
protected:
    ViewModelTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~ViewModelTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // A view model whose host callbacks are recorded; its engine uses the test's analytics and
    // a data collection that collects nothing, or the shared one.
    std::shared_ptr<WorkoutViewModel> makeModel(const WorkoutConfig& config, bool withDismiss = true,
                                                bool sharedCollection = false) {
        WorkoutEngine::Collaborators collaborators;
        if (!sharedCollection) {
            dc = std::make_shared<FakeDataCollection>(false, false);
            collaborators.dataCollection = dc;
        }
        collaborators.analytics = analytics;
        WorkoutViewModel::DismissHandler dismiss;
        if (withDismiss) dismiss = [this] { host.push_back("dismiss"); };
        auto model = WorkoutViewModel::create(
            config,
            [this](const std::optional<WorkoutResult>& result) {
                host.push_back(result ? "completion " + std::to_string(result->totalRepsCompleted) : "completion none");
            },
            [this](const OrvexError& error) { host.push_back("permission " + std::to_string(error.code)); },
            std::move(dismiss), std::move(collaborators));
        env.runUntilIdle();
        return model;
    }
    std::shared_ptr<WorkoutViewModel> airPodsModel(int64_t sets = 2, int64_t reps = 5) {
        connectAirPods();
        return makeModel(makeConfig(DeviceType::airpods, sets, reps, 30, 3));
    }
    // An AirPods model counted down to its first active set.
    std::shared_ptr<WorkoutViewModel> activeModel() {
        auto model = airPodsModel();
        model->startWorkout();
        env.runUntilIdle();
        env.advanceBy(3);
        return model;
    }
    static WorkoutState state(const WorkoutViewModel& model) { return model.session().get().state; }

    std::vector<std::string> host;
};

}  // namespace orvex::uitest
