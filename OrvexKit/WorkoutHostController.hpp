#pragma once

#include <functional>
#include <optional>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexUI/WorkoutView.hpp"
#include "Platform/UI/UIHostingController.hpp"

namespace orvex {

// The full-screen controller that hosts the workout screen. Made only in code, with its root
// view and the two callbacks the screen was given; there is no way to make one from a stored
// interface description.
class WorkoutHostController final : public ui::UIHostingController {
public:
    using CompletionHandler = std::function<void(const std::optional<WorkoutResult>& result)>;
    using PermissionErrorHandler = std::function<void(const OrvexError& error)>;

    WorkoutHostController(WorkoutView rootView, CompletionHandler onCompletion,
                          PermissionErrorHandler onPermissionError)
        : ui::UIHostingController(ui::View(std::move(rootView))),
          onCompletion(std::move(onCompletion)),
          onPermissionError(std::move(onPermissionError)) {}

    const CompletionHandler onCompletion;
    const PermissionErrorHandler onPermissionError;
};

}  // namespace orvex
