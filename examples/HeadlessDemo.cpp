#include "HeadlessDemo.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "OrvexCore/Core/MotionProcessor.hpp"
#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/Core/RepGoal.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessWire.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "QueueMode.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;
using Wire = OrvexHeadlessWire;

namespace {

// While alive: the kit's headless lines, warnings and errors go to `out`, its other lines
// nowhere; the level is verbose so the headless lines are written at all.
class KitLines {
public:
    explicit KitLines(std::FILE* out) : level_(OrvexLogger::logLevel()) {
        OrvexLogger::setSink([out](const std::string& line) {
            const bool problem = line.rfind("❌", 0) == 0 || line.rfind("⚠️", 0) == 0;
            const auto at = line.find(" - Headless: ");
            if (at != std::string::npos && !problem) {
                std::fprintf(out, "  kit: %s\n", line.substr(at + 3).c_str());
            } else if (problem) {
                std::fprintf(out, "%s\n", line.c_str());
            }
        });
        OrvexSDK::setLogLevel(OrvexLogLevel::verbose);
    }
    ~KitLines() {
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(level_);
    }
    KitLines(const KitLines&) = delete;
    KitLines& operator=(const KitLines&) = delete;

private:
    OrvexLogLevel level_;
};

void send(std::FILE* out, const char* message, const Json& payload = Json::object()) {
    std::fprintf(out, "watch -> %s%s%s\n", message, payload.empty() ? "" : " ", payload.empty() ? "" : json::dump(payload).c_str());
}

class WatchHost {
public:
    WatchHost(const HeadlessPlan& plan, VirtualScheduler& scheduler, std::FILE* out)
        : plan_(plan), raw_(rawValue(plan.exercise)), scheduler_(scheduler), out_(out),
          period_(MotionProcessor::repetitionInterval(plan.exercise)) {}

    void startWorkout() {
        send(out_, Wire::workoutStarted);
        OrvexSDK::_headlessWorkoutStarted();
        scheduler_.advanceBy(2.0);
    }

    // A set in which the wrist performs `performed` repetitions and `restReps` more in its rest.
    void recordedSet(int64_t setIndex, int64_t performed, int64_t restReps) {
        const WatchSetMotion motion = generateWatchSet(plan_.exercise, performed, restReps, period_,
                                                       static_cast<uint64_t>(100 + setIndex));
        startSet(setIndex);
        const Date startedAt = Clock::now();
        const int64_t reps = count(motion, motion.activeSamples);
        const double duration = static_cast<double>(motion.activeSamples) / wristSampleRate;
        send(out_, Wire::setEnded,
             {{Wire::keyExercise, raw_},
              {Wire::keyReps, reps},
              {Wire::keyTargetReps, plan_.targetReps},
              {Wire::keySetIndex, setIndex},
              {Wire::keyDuration, duration},
              {Wire::keyStartedAt, startedAt.timeIntervalSince1970()}});
        std::fprintf(out_, "  watch: the detector counted %lld of the %lld performed\n", static_cast<long long>(reps),
                     static_cast<long long>(performed));
        OrvexSDK::_headlessSetEnded(raw_, reps, plan_.targetReps, startedAt, duration, setIndex);

        // The rest window, then the recording with the rest verdict the watch found in it.
        const double rest = static_cast<double>(motion.samples.size() - static_cast<std::size_t>(motion.activeSamples)) /
                            wristSampleRate;
        scheduler_.advanceBy(std::max(rest, 12.0));
        const RecordedWatchSet recorded = recordWatchSet(motion, reps);
        std::fprintf(out_, "watch -> set %lld CSV (%zu bytes, rest %s)\n", static_cast<long long>(setIndex),
                     recorded.csv.size(), recorded.restVerdict.token().c_str());
        OrvexSDK::_deliverWatchSetCSV(setIndex, Bytes(recorded.csv.begin(), recorded.csv.end()),
                                      recorded.restVerdict.token(), recorded.restVerdict.extraReps(), raw_, reps);
        scheduler_.runUntilIdle();
        scheduler_.advanceBy(5.0);  // the user gets ready for the next set
    }

    // A set the user gives up after `performed` repetitions.
    void cancelledSet(int64_t setIndex, int64_t performed) {
        const WatchSetMotion motion = generateWatchSet(plan_.exercise, performed, 0, period_,
                                                       static_cast<uint64_t>(100 + setIndex));
        startSet(setIndex);
        const int64_t counted = count(motion, motion.activeSamples, false);
        std::fprintf(out_, "  watch: the user cancels the set at %lld counted\n", static_cast<long long>(counted));
        send(out_, Wire::setCancelled, {{Wire::keySetIndex, setIndex}});
        OrvexSDK::_headlessSetCancelled(setIndex);
        scheduler_.advanceBy(2.0);
    }

    void endWorkout() {
        send(out_, Wire::workoutEnded);
        OrvexSDK::_headlessWorkoutEnded();
        scheduler_.runUntilIdle();  // the report and the uploads
    }

private:
    void startSet(int64_t setIndex) {
        const auto goal = Wire::goalFields(RepGoal::fixed(plan_.targetReps));
        send(out_, Wire::setStarted,
             {{Wire::keyExercise, raw_},
              {Wire::keyTargetReps, goal.targetReps},
              {Wire::keyGoalMode, goal.goalMode},
              {Wire::keyGoalLo, goal.goalLo},
              {Wire::keyGoalHi, goal.goalHi},
              {Wire::keySetIndex, setIndex}});
        OrvexSDK::_headlessSetStarted(raw_, plan_.targetReps, setIndex);
    }

    // Feeds the first `samples` samples to a fresh detector as they come, second by second;
    // the final count when `finish`, else the count shown so far.
    int64_t count(const WatchSetMotion& motion, int64_t samples, bool finish = true) {
        auto detector = WatchRepDetectorFactory::make(raw_, plan_.targetReps);
        const auto rate = static_cast<int64_t>(wristSampleRate);
        for (int64_t i = 0; i < samples; ++i) {
            detector->processSample(motion.samples[static_cast<std::size_t>(i)]);
            if ((i + 1) % rate == 0) scheduler_.advanceBy(1.0);
        }
        scheduler_.advanceBy(static_cast<double>(samples % rate) / wristSampleRate);
        return finish ? detector->flush() : detector->displayCount();
    }

    HeadlessPlan plan_;
    std::string raw_;
    VirtualScheduler& scheduler_;
    std::FILE* out_;
    double period_;
};

// The workouts the local backend received, as the kit reported them.
void printReported(const DemoReporting& reporting, std::FILE* out) {
    const auto* backend = reporting.localBackend();
    if (!backend) {
        std::fprintf(out, "(the workout the kit reports is shown with --backend local)\n");
        return;
    }
    const auto reports = backend->requests("submitSDKWorkout");
    if (reports.empty()) std::fprintf(out, "the kit reported no workout to the local backend\n");
    for (const auto& r : reports) {
        Json body;
        try {
            body = json::parse(r.body);
        } catch (const std::exception&) {
        }
        if (!body.is_object() || !body.contains("workout")) {
            std::fprintf(out, "the local backend received an unreadable workout report: %s\n", r.body.c_str());
            continue;
        }
        std::fprintf(out, "the kit reported:\n%s\n", body["workout"].dump(2).c_str());
    }
}

}  // namespace

void runHeadless(const HeadlessPlan& plan, VirtualScheduler& scheduler, const DemoReporting& reporting,
                 std::FILE* out) {
    scheduler.runUntilIdle();  // the kit's set-up
    {
        KitLines lines(out);
        WatchHost watch(plan, scheduler, out);
        watch.startWorkout();
        const int64_t target = std::max<int64_t>(plan.targetReps, 1);
        for (int64_t set = 1; set <= plan.sets; ++set) {
            // The second set falls one short and the wrist moves on in its rest.
            const bool second = set == 2;
            watch.recordedSet(set, second ? std::max<int64_t>(target - 1, 1) : target, second ? 2 : 0);
        }
        watch.cancelledSet(plan.sets + 1, std::min<int64_t>(target, 2));
        watch.endWorkout();
    }
    printReported(reporting, out);
    reporting.printReceived();
    if (plan.collect) {
        std::fprintf(out, "upload queue after the run:\n");
        printQueue(out);
    }
}

}  // namespace demo
