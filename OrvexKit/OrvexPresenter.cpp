/*
 * Keeps the presented workout screen in step with a binding. Each update compares the binding with
 * what the anchor controller is presenting and presents, dismisses or does nothing. A dismiss
 * request from the screen runs the other way: it dismisses first and then clears the binding.
 */
#include "OrvexKit/OrvexPresenter.hpp"

#include "OrvexKit/WorkoutHostController.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/UI/UIViewControllerRepresentable.hpp"

namespace orvex {

std::shared_ptr<ui::UIViewController> OrvexPresenter::makeUIViewController() const {
    return std::make_shared<ui::UIViewController>();
}

void OrvexPresenter::updateUIViewController(ui::UIViewController& anchor) const {
    const bool presenting = anchor.presentedViewController() != nullptr;
    // Checking the anchor too makes repeated updates harmless: while the screen is up and the
    // binding stays true, neither branch runs.
    if (isPresented.get() && !presenting) {
        // Both relays defer to a later main-queue turn, also when called on the main queue.
        CompletionHandler completion = [onCompletion = onCompletion](const std::optional<WorkoutResult>& result) {
            MainQueue::post([onCompletion, result] {
                if (onCompletion) onCompletion(result);
            });
        };
        // The request may outlive the anchor, so it holds it weakly and does nothing once it is
        // gone.
        std::weak_ptr<ui::UIViewController> weakAnchor = anchor.weak_from_this();
        auto dismissRequest = [weakAnchor, isPresented = isPresented] {
            MainQueue::post([weakAnchor, isPresented] {
                auto anchor = weakAnchor.lock();
                if (!anchor) return;
                // The binding is cleared in the dismissal's completion. Cleared earlier, it could
                // let an update find the screen still presented and dismiss it a second time.
                anchor->dismiss(true, [isPresented] { isPresented.set(false); });
            });
        };
        // View and host share the deferring completion, while onPermissionError is passed on
        // unwrapped.
        WorkoutView view(config, completion, onPermissionError, dismissRequest);
        auto host = std::make_shared<WorkoutHostController>(std::move(view), completion, onPermissionError);
        host->isModalInPresentation = true;
        host->modalPresentationStyle = ui::UIModalPresentationStyle::fullScreen;
        anchor.present(host, true);
    } else if (!isPresented.get() && presenting) {
        anchor.dismiss(true);
    }
}

ui::View OrvexPresenter::body(ui::ViewContext& context) const {
    return ui::UIViewControllerRepresentable<ui::UIViewController>(
        context, "OrvexPresenter", [this] { return makeUIViewController(); },
        [this](ui::UIViewController& anchor) { updateUIViewController(anchor); });
}

ui::View orvexWorkout(const ui::View& content, WorkoutConfig config, ui::Binding<bool> isPresented,
                      OrvexPresenter::CompletionHandler onCompletion,
                      OrvexPresenter::PermissionErrorHandler onPermissionError) {
    return content.background(
        ui::View(OrvexPresenter{std::move(config), std::move(isPresented), std::move(onCompletion),
                                std::move(onPermissionError)}),
        ui::Alignment::center);
}

}  // namespace orvex
