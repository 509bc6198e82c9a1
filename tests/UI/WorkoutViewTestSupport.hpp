/*
 * Puts the workout screen in a view host and lets a test drive it by button title and read it back
 * as dumped text. Call show first: it fills the model that report and state dereference. Showing,
 * reporting and tapping all drain the environment before returning, so assertions see the settled
 * screen.
 */
#pragma once

// The workout screen installed in a view host over the view model tests' world.

#include <memory>
#include <string>

#include "OrvexUI/WorkoutView.hpp"
#include "Platform/UI/ViewHost.hpp"
#include "UI/ViewModelTestSupport.hpp"

namespace orvex::uitest {

class WorkoutViewTest : public ViewModelTest {
protected:
    // Shows the screen for `config`; the host's callbacks are recorded in `host`.
    void show(const WorkoutConfig& config, bool withDismiss = true) {
        WorkoutEngine::Collaborators collaborators;
        dc = std::make_shared<FakeDataCollection>(false, false);
        collaborators.dataCollection = dc;
        collaborators.analytics = analytics;
        WorkoutViewModel::DismissHandler dismiss;
        if (withDismiss) dismiss = [this] { host.push_back("dismiss"); };
        WorkoutView view(
            config,
            [this](const std::optional<WorkoutResult>& result) {
                // A null result gets its own entry, which tells leaving without saving from
                // stopping early.
                host.push_back(!result ? "completion none" : result->status.isStoppedEarly() ? "completion stoppedEarly" : "completion completed");
            },
            [this](const OrvexError& error) { host.push_back("permission " + std::to_string(error.code)); },
            std::move(dismiss), std::move(collaborators));
        // Set before the install, so that model is filled by the time show returns.
        view.onViewModelCreated = [this](const std::shared_ptr<WorkoutViewModel>& made) { model = made; };
        screen.install(view);
        env.runUntilIdle();
    }
    void showAirPods(int64_t sets = 2, int64_t reps = 5, int64_t countdown = 3) {
        connectAirPods();
        show(makeConfig(DeviceType::airpods, sets, reps, 30, countdown));
    }
    // Pretends the engine reported `state` (and, when given, another configured device).
    void report(const WorkoutState& state, std::optional<DeviceType> device = std::nullopt) {
        // Edits a copy and hands it straight to the view model: other session fields keep their
        // values, and the engine's own session does not change.
        WorkoutSession session = model->session().get();
        session.state = state;
        if (device) session.config.deviceType = *device;
        model->workoutEngineDidUpdateSession(*model->engine(), session);
        env.runUntilIdle();
    }
    // Plain substring match, so include the quotes for an exact text: 2/5 alone would also match
    // 12/5.
    bool shows(const std::string& fragment) { return screen.dump().find(fragment) != std::string::npos; }
    ui::TapResult tap(const std::string& title) {
        auto result = screen.tap(title);
        env.runUntilIdle();
        return result;
    }
    WorkoutState state() const { return model->session().get().state; }

    ui::ViewHost screen;
    std::shared_ptr<WorkoutViewModel> model;
};

}  // namespace orvex::uitest
