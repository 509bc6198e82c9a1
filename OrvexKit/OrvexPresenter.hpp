#pragma once

#include <functional>
#include <optional>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewController.hpp"

namespace orvex {

// Shows the workout screen full screen while `isPresented` reads true, from an anchor controller
// it keeps in the tree. It draws nothing.
struct OrvexPresenter {
    using CompletionHandler = std::function<void(const std::optional<WorkoutResult>& result)>;
    using PermissionErrorHandler = std::function<void(const OrvexError& error)>;

    WorkoutConfig config;
    ui::Binding<bool> isPresented;
    CompletionHandler onCompletion;
    PermissionErrorHandler onPermissionError;

    std::shared_ptr<ui::UIViewController> makeUIViewController() const;
    void updateUIViewController(ui::UIViewController& anchor) const;

    ui::View body(ui::ViewContext& context) const;
};

// `content` with the presenter behind it, centred.
ui::View orvexWorkout(const ui::View& content, WorkoutConfig config, ui::Binding<bool> isPresented,
                      OrvexPresenter::CompletionHandler onCompletion,
                      OrvexPresenter::PermissionErrorHandler onPermissionError = nullptr);

}  // namespace orvex
