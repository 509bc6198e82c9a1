/*
 * Simulates motion-activity permission and queries. A query made while the status is undetermined
 * counts as a prompt, and the configured answer either settles it at once or parks the query until
 * answerPendingPrompt() is called. Results go out through deliverOn(), with mutex_ released first.
 * The authorization status is process-wide, and head-motion sources report the same one.
 */
#include "Platform/Devices/MotionActivity.hpp"

#include <utility>

#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::string caseName(MotionAuthorizationStatus status) {
    switch (status) {
        case MotionAuthorizationStatus::notDetermined: return "notDetermined";
        case MotionAuthorizationStatus::restricted: return "restricted";
        case MotionAuthorizationStatus::denied: return "denied";
        case MotionAuthorizationStatus::authorized: return "authorized";
    }
    // Reached only by a value outside the four cases, such as one cast from an integer: 7 gives
    // "unknown(7)".
    return "unknown(" + std::to_string(static_cast<int>(status)) + ")";
}

void deliverOn(const std::shared_ptr<SerialQueue>& queue, std::function<void()> fn) {
    if (queue) {
        queue->async(std::move(fn));
    } else {
        MainQueue::post(std::move(fn));
    }
}

MotionAuthorizationStatus MotionActivityManager::authorizationStatus() {
    return SimulatedMotionActivity::shared()->authorizationStatus();
}

void MotionActivityManager::queryActivityStarting(Date /*start*/, Date /*end*/, std::shared_ptr<SerialQueue> queue,
                                                  MotionActivityQueryHandler handler) {
    // The date range is ignored, since the simulated result is the same for any period.
    SimulatedMotionActivity::shared()->query(std::move(queue), std::move(handler));
}

std::shared_ptr<SimulatedMotionActivity> SimulatedMotionActivity::shared() {
    static SharedInstance<SimulatedMotionActivity> instance(
        "SimulatedMotionActivity", [] { return std::make_shared<SimulatedMotionActivity>(); });
    return instance.get();
}

MotionAuthorizationStatus SimulatedMotionActivity::authorizationStatus() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_;
}

void SimulatedMotionActivity::setAuthorizationStatus(MotionAuthorizationStatus status) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
}

void SimulatedMotionActivity::setPromptAnswer(PromptAnswer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_ = answer;
}

void SimulatedMotionActivity::answerPendingPrompt(MotionAuthorizationStatus status) {
    std::vector<Waiting> waiting;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_ = status;
        // Takes the whole list in one step, so each parked query is delivered once and one answer
        // releases them all. With nothing parked, the call still sets the status.
        waiting.swap(waiting_);
    }
    for (const auto& w : waiting) deliver(w);
}

std::size_t SimulatedMotionActivity::promptCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return prompts_;
}

std::size_t SimulatedMotionActivity::queryCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queries_;
}

std::size_t SimulatedMotionActivity::pendingPromptCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_.size();
}

void SimulatedMotionActivity::deliver(const Waiting& waiting) {
    auto handler = waiting.handler;
    deliverOn(waiting.queue, [handler] {
        // The reply is an empty list with no error whatever the status, so a denied query looks
        // the same to the handler as an allowed one; callers must read authorizationStatus() to
        // tell them apart.
        if (handler) handler(std::vector<MotionActivity>{}, std::nullopt);
    });
}

void SimulatedMotionActivity::query(std::shared_ptr<SerialQueue> queue, MotionActivityQueryHandler handler) {
    Waiting waiting{std::move(queue), std::move(handler)};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++queries_;
        // Once the status is settled, later queries skip the prompt and are only counted. The
        // configured answer is not used up, so it applies again if the status is set back to
        // notDetermined.
        if (status_ == MotionAuthorizationStatus::notDetermined) {
            ++prompts_;
            switch (answer_) {
                case PromptAnswer::allow: status_ = MotionAuthorizationStatus::authorized; break;
                case PromptAnswer::deny: status_ = MotionAuthorizationStatus::denied; break;
                case PromptAnswer::restrict: status_ = MotionAuthorizationStatus::restricted; break;
                // The status stays undetermined, so this query is answered and the next one
                // prompts again.
                case PromptAnswer::dismiss: break;
                // Returns without delivering, as the request now belongs to the list. Two queries
                // made this way count as two prompts and two pending entries.
                case PromptAnswer::wait: waiting_.push_back(std::move(waiting)); return;
            }
        }
    }
    deliver(waiting);
}

}  // namespace orvex
