/*
 * Plays the watch in a watch workout and routes its events through the shared phone and watch
 * managers to the engine. create() wires the handlers, so it has to come before startOnWatch() and
 * sendFromWatch(). An event is counted in sent_ as it leaves and in applied_ when the phone's
 * handler fires, and printSummary() sets the two counts side by side. The phone's handlers hold
 * the link and the engine weakly, so they do not keep either alive.
 */
#include "DemoWatchLink.hpp"

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Runtime/Task.hpp"

namespace demo {

using namespace orvex;

std::shared_ptr<DemoWatchLink> DemoWatchLink::create(std::weak_ptr<WorkoutEngine> engine, std::FILE* out,
                                                     const std::optional<LinkFaultPlan>& faults) {
    auto link = std::make_shared<DemoWatchLink>();
    link->engine_ = std::move(engine);
    link->out_ = out;
    WatchSession::defaultSession()->simulateReadyWatch();
    // Without a plan the link pair is left as it is, and faulty_ stays false, which silences
    // printSummary().
    if (faults) {
        LinkPair::shared()->setFaultPlan(*faults);
        link->faulty_ = true;
    }
    auto phone = PhoneConnectivityManager::shared();
    phone->setupHealthKitMirroring();
    // What the watch app reports reaches the engine as the facade's wiring would pass it on.
    auto toEngine = [weak = std::weak_ptr<DemoWatchLink>(link)](const char* event, auto call) {
        return [weak, event, call](auto... args) {
            auto self = weak.lock();
            if (!self) return;
            // Counted before the engine is looked up, so the count tells what came through the
            // link even when the engine is already gone.
            self->applied(event);
            if (auto e = self->engine_.lock()) call(*e, args...);
        };
    };
    // The names given here are the keys of applied_. They have to match the event names passed to
    // sendFromWatch(), or the summary shows 0 applied.
    phone->setWorkoutStartHandler(toEngine("lifting", [](WorkoutEngine& e) { e.handleWatchLiftingEvent(); }));
    phone->setWatchRepDetectedHandler(
        toEngine("watchRepDetected", [](WorkoutEngine& e, int64_t count) { e.handleWatchRepCount(count); }));
    phone->setManualIncrementHandler(toEngine("incrementRep", [](WorkoutEngine& e) { e.handleManualIncrement(); }));

    auto watch = WatchWorkoutSessionManager::shared();
    WatchConnectivityManager::shared();
    link->configShown_ = watch->config.subscribe(weakly(link->weak_from_this(), [](DemoWatchLink& self,
                                                                                 const std::optional<WorkoutConfig>& c) {
        auto manager = WatchWorkoutSessionManager::shared();
        // The config may be published again without a new version; comparing with the last version
        // shown prints each change once. An empty config prints nothing.
        if (!c || manager->configVersion() == self.shownVersion_) return;
        self.shownVersion_ = manager->configVersion();
        std::fprintf(self.out_, "  watch: applied config v%lld %s %lldx%lld\n", static_cast<long long>(self.shownVersion_),
                     std::string(rawValue(c->workoutType)).c_str(), static_cast<long long>(c->sets),
                     static_cast<long long>(c->reps));
    }));
    return link;
}

// A failure is printed but does not stop the workout: `then` runs either way, unless the link
// object has gone by then. `then` may be empty.
void DemoWatchLink::startOnWatch(const WorkoutConfig& config, std::function<void()> then) {
    PhoneConnectivityManager::shared()->startWorkoutOnWatch(
        config, [weak = weak_from_this(), then](const std::optional<PhoneLinkFailure>& failure) {
            auto self = weak.lock();
            if (!self) return;
            if (failure) {
                std::fprintf(self->out_, "  phone: the watch did not confirm (%s); going on\n",
                             failure->localizedDescription().c_str());
            } else {
                std::fprintf(self->out_, "  phone: watch ready\n");
            }
            if (then) then();
        });
}

void DemoWatchLink::sendFromWatch(const std::string& event, const Json& payload) {
    sent_[event] += 1;
    // "lifting" goes through the workout session manager, the other events through the
    // connectivity manager. The count above is raised first, so an event the link drops still
    // shows as sent.
    if (event == "lifting") {
        WatchWorkoutSessionManager::shared()->sendEventToPhone(event, std::nullopt, payload);
    } else {
        WatchConnectivityManager::shared()->sendSimpleEvent(event, payload);
    }
}

void DemoWatchLink::applied(const std::string& event) { applied_[event] += 1; }

void printLinkFaults(std::FILE* out) {
    // Faults are grouped under "carrier fault" keys, and the map prints them in alphabetical
    // order, each with its number of strikes.
    std::map<std::string, int64_t> struck;
    for (const auto& f : LinkPair::shared()->faultHistory()) {
        struck[std::string(linkCarrierName(f.carrier)) + " " + std::string(linkFaultName(f.fault))] += 1;
    }
    std::fprintf(out, "link faults:");
    if (struck.empty()) std::fprintf(out, " none struck");
    for (const auto& [what, n] : struck) std::fprintf(out, " %s x%lld;", what.c_str(), static_cast<long long>(n));
    std::fprintf(out, "\n");
}

void DemoWatchLink::printSummary() const {
    if (!faulty_) return;
    printLinkFaults(out_);
    for (const auto& [event, n] : sent_) {
        // find() is used because operator[] would insert and is not available on a const map. An
        // event that never arrived has no entry and prints as 0.
        const auto it = applied_.find(event);
        std::fprintf(out_, "link: watch sent %lld %s, phone applied %lld\n", static_cast<long long>(n), event.c_str(),
                     static_cast<long long>(it == applied_.end() ? 0 : it->second));
    }
}

}  // namespace demo
