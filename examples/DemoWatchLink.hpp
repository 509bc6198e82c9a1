#pragma once

// The watch's side of a watch workout in this process, over the phone-watch link: the phone
// end pushes the configuration and waits for "watchReady", the watch's managers apply it, and
// the watch app's events travel to the phone end, whose slots feed the engine. With a fault
// plan the link drops, repeats, delays and loses replies; the summary shows that the phone
// still applied each event once.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Core/WorkoutEngine.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace demo {

// One line with the faults that struck the link, by carrier and kind.
void printLinkFaults(std::FILE* out);

class DemoWatchLink : public std::enable_shared_from_this<DemoWatchLink> {
public:
    static std::shared_ptr<DemoWatchLink> create(std::weak_ptr<orvex::WorkoutEngine> engine, std::FILE* out,
                                                 const std::optional<orvex::LinkFaultPlan>& faults);

    // The phone starts the workout on the watch; `then` runs once the watch answered (or the
    // wait ended without an answer, which is printed).
    void startOnWatch(const orvex::WorkoutConfig& config, std::function<void()> then);
    // One event of the watch user, sent the way the watch sends every event.
    void sendFromWatch(const std::string& event, const orvex::Json& payload);
    // Events sent and applied, and the faults that struck.
    void printSummary() const;

private:
    void applied(const std::string& event);

    std::weak_ptr<orvex::WorkoutEngine> engine_;
    std::FILE* out_ = stdout;
    bool faulty_ = false;
    int64_t shownVersion_ = 0;
    orvex::Subscription configShown_;
    std::map<std::string, int64_t> sent_;
    std::map<std::string, int64_t> applied_;
};

}  // namespace demo
