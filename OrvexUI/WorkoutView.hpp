#pragma once

// The built-in full-screen workout screen. Installed in a ViewHost it creates its view model
// once, keeps the selected motion device as its own state and draws, from back to front: the
// background, the column of header, cards (scrolling on a screen too short for the column) and
// control panel, the close button (ready only), the countdown digits, and the watch-app and
// AirPods prompts over a dimmed backdrop. It never dismisses itself: it asks the host through
// the dismiss callback.

#include <functional>
#include <memory>
#include <optional>

#include "OrvexCore/Model/OrvexTheme.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexUI/WorkoutViewModel.hpp"
#include "Platform/UI/View.hpp"

namespace orvex {

struct WorkoutView {
    WorkoutView(WorkoutConfig config, WorkoutViewModel::CompletionHandler onCompletion,
                WorkoutViewModel::PermissionErrorHandler onPermissionError = nullptr,
                WorkoutViewModel::DismissHandler onDismissRequest = nullptr,
                WorkoutEngine::Collaborators engineCollaborators = {});

    WorkoutConfig config;
    WorkoutViewModel::CompletionHandler onCompletion;
    WorkoutViewModel::PermissionErrorHandler onPermissionError;
    WorkoutViewModel::DismissHandler onDismissRequest;
    WorkoutEngine::Collaborators engineCollaborators;
    // The SDK's theme manager when the view was made; a later replacement does not reach it.
    std::shared_ptr<ThemeManager> themeManager;

    // Told once, when the screen makes its view model: for hosts that read the screen's state
    // beside what it draws (the example host, tests).
    std::function<void(const std::shared_ptr<WorkoutViewModel>&)> onViewModelCreated;

    ui::View body(ui::ViewContext& context) const;
};

}  // namespace orvex
