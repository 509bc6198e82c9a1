/*
 * Plays a scripted workout between a simulated watch and a phone in one process, on virtual time.
 * runHeadless brings up the link, wires a PhoneHost to the phone's slots, then has a WatchHost
 * start the session, perform the planned sets, cancel one more and end the workout. The two sides
 * share no state directly: the phone learns of a set through the events and files that reach its
 * handlers while the scheduler is advanced. Those handlers fill the counters and set indices that
 * runHeadless polls afterwards, to decide how long to wait for late messages and what to print.
 */
#include "HeadlessDemo.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "OrvexKit/Orvex.hpp"
#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Health/HealthWorkoutSession.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "KitLog.hpp"
#include "QueueMode.hpp"
#include "SimulatedWatchApp.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;

namespace {

// While alive: the kit's headless lines, warnings and errors go to `out`, its other lines
// nowhere (all of them when the host's level already asks for verbose lines); the level is at
// least verbose so the headless lines are written at all.
class KitLines {
public:
    // The level is read before anything changes, and the filter captures from it whether every
    // line passes. Raising the level first would make that test true each time and let all the
    // kit's lines through.
    explicit KitLines(std::FILE* out)
        : level_(OrvexLogger::logLevel()),
          diversion_([out, all = level_ >= OrvexLogLevel::verbose](const std::string& line) {
              // rfind with position 0 can match only at the start of the line, so a mark further
              // along does not make the line a problem.
              const bool problem = line.rfind("❌", 0) == 0 || line.rfind("⚠️", 0) == 0;
              const auto at = line.find(" - Headless: ");
              if (all) {
                  std::fprintf(out, "%s\n", line.c_str());
              } else if (at != std::string::npos && !problem) {
                  // Skipping three characters drops the " - " separator and keeps the word after
                  // it: "x - Headless: set 1" is printed as "kit: Headless: set 1". A headless
                  // line that starts with a problem mark goes to the next branch and is printed
                  // whole.
                  std::fprintf(out, "  kit: %s\n", line.substr(at + 3).c_str());
              } else if (problem) {
                  std::fprintf(out, "%s\n", line.c_str());
              }
          }) {
        // The level is only ever raised here, so a host that asked for more than verbose keeps its
        // own setting.
        if (level_ < OrvexLogLevel::verbose) OrvexSDK::setLogLevel(OrvexLogLevel::verbose);
    }
    // The body runs before the members are destroyed, so the level is back to its old value while
    // the diversion is still in place.
    ~KitLines() { OrvexLogger::setLogLevel(level_); }
    KitLines(const KitLines&) = delete;
    KitLines& operator=(const KitLines&) = delete;

private:
    // Must stay declared before diversion_: members are initialised in declaration order, and the
    // diversion's filter is built from this value.
    OrvexLogLevel level_;
    KitLog::Diversion diversion_;
};

// Describes the goal for the log line; a goal holding none of the three tested alternatives reads
// as "none".
std::string goalText(const RepGoal& goal) {
    if (const auto* f = std::get_if<RepGoal::Fixed>(&goal.value)) return "fixed " + std::to_string(f->count);
    if (const auto* r = std::get_if<RepGoal::Range>(&goal.value)) {
        return "range " + std::to_string(r->lo) + "..." + std::to_string(r->hi);
    }
    if (std::holds_alternative<RepGoal::Open>(goal.value)) return "open";
    return "none";
}

// The phone app: its slot for headless events, the set files, and the regular workout's slots,
// which a headless workout must leave alone.
class PhoneHost : public std::enable_shared_from_this<PhoneHost> {
public:
    PhoneHost(std::FILE* out, Date startedAt) : out_(out), startedAt_(startedAt) {}

    // Needs the object to be owned by a shared_ptr already, since weak_from_this() is empty
    // otherwise and the handlers would then skip this host. They hold only weak references, so
    // being registered with the phone manager does not keep the host alive.
    void wire() {
        auto phone = PhoneConnectivityManager::shared();
        std::weak_ptr<PhoneHost> weak = weak_from_this();
        // The host app's way in: the facade routes headless events here and set files to data
        // collection; the host then looks at each file on its way there.
        Orvex::observeHeadlessDetection(weakly(weak, [](PhoneHost& self, const OrvexHeadlessEvent& e) { self.event(e); }));
        // The kit's own file handler is created once, here, and called outside the weak check, so
        // a file still goes on to data collection after this host is gone.
        phone->setWatchSetCSVHandler([weak, deliver = WatchSetEventHandlers::setCSV()](
                                         int64_t setIndex, const Bytes& csv, const std::string& verdict, int64_t extra,
                                         const std::optional<std::string>& exercise, int64_t reps) {
            if (auto self = weak.lock()) {
                self->outcome.files += 1;
                // The indices form a set, so a file delivered twice raises outcome.files twice but
                // counts once when runHeadless looks for missing files.
                self->fileSets_.insert(setIndex);
                self->print("set " + std::to_string(setIndex) + " file: " + std::to_string(csvSampleRows(csv)) +
                            " samples, " + std::to_string(reps) + " reps, rest " + verdict);
            }
            deliver(setIndex, csv, verdict, extra, exercise, reps);
        });
        // Builds one handler for each regular workout event. Only the pointer to the name is
        // captured, so the argument must outlive the handler, as the string literals below do.
        auto workoutEvent = [weak](const char* name) {
            return [weak, name] {
                if (auto self = weak.lock()) {
                    self->outcome.workoutEvents += 1;
                    self->print(std::string("workout event ") + name + " (a headless workout sends none)");
                }
            };
        };
        phone->setWorkoutStartHandler(workoutEvent("lifting"));
        phone->setWorkoutStartingHandler(workoutEvent("workoutStarting"));
        phone->setWorkoutPauseHandler(workoutEvent("paused"));
        phone->setWorkoutResumeHandler(workoutEvent("resumed"));
        phone->setFinishAndSaveHandler(workoutEvent("finishAndSave"));
        phone->setFinishAndDiscardHandler(workoutEvent("finishAndDiscard"));
    }

    void print(const std::string& line) const {
        std::fprintf(out_, "[%7.1fs] phone  %s\n", Clock::now() - startedAt_, line.c_str());
    }
    bool hasEnded() const { return ended_; }
    bool hasFileOf(int64_t setIndex) const { return fileSets_.count(setIndex) > 0; }

    // The headless coordinator's result of the workout, once it ended.
    // Without the workout's end (a faulty link may lose it), the sets the coordinator has so far.
    // False when there is no set to show.
    bool printResult() const {
        // A local copy, so that the fallback below can fill it in without changing what the
        // workout's end has stored.
        std::optional<WorkoutResult> result = result_;
        if (!ended_) {
            print("no workoutEnded reached the phone");
            const auto sets = HeadlessWorkoutCoordinator::shared()->recordedSets();
            if (!sets.empty()) {
                // If neither a workout start nor a set start arrived, the run's own start time
                // opens the result.
                result = HeadlessWorkoutCoordinator::makeResult(sets, bracketStart_.value_or(startedAt_), Clock::now());
            }
        }
        // Also reached after a proper end when no setEnded had arrived before it, because then no
        // result was built.
        if (!result) {
            print("the coordinator recorded no set");
            return false;
        }
        print(ended_ ? "the coordinator's result:" : "the coordinator's sets so far:");
        std::fprintf(out_, "%s\n", Json(*result).dump(2).c_str());
        return true;
    }

    HeadlessOutcome outcome;

private:
    // The slot runs after the phone end handed the event to the kit's entry point, so the
    // coordinator's sets are up to date here.
    void event(const OrvexHeadlessEvent& e) {
        outcome.headlessEvents += 1;
        auto coordinator = HeadlessWorkoutCoordinator::shared();
        if (const auto* s = e.as<OrvexHeadlessEvent::SetStarted>()) {
            // Stands in for a workoutStarted that has not arrived; a start already known is kept,
            // so later sets do not move it.
            if (!bracketStart_) bracketStart_ = Clock::now();
            print("headless setStarted " + std::string(rawValue(s->exercise)) + " target " +
                  std::to_string(s->targetReps) + ", set " + std::to_string(s->setIndex));
        } else if (const auto* r = e.as<OrvexHeadlessEvent::Rep>()) {
            print("headless rep " + std::to_string(r->count) + ", set " + std::to_string(r->setIndex));
        } else if (const auto* d = e.as<OrvexHeadlessEvent::SetEnded>()) {
            // The whole map is copied again at each set end. The final result is built from this
            // copy, so it does not depend on what the coordinator still holds when workoutEnded
            // arrives.
            sets_ = coordinator->recordedSets();
            print("headless setEnded " + std::string(rawValue(d->result.exercise())) + " " +
                  std::to_string(d->result.reps()) + "/" + std::to_string(d->result.targetReps()) + ", set " +
                  std::to_string(d->setIndex));
        } else if (const auto* c = e.as<OrvexHeadlessEvent::SetCancelled>()) {
            print("headless setCancelled, set " + std::to_string(c->setIndex));
        } else if (const auto* w = e.as<OrvexHeadlessEvent::WorkoutEnded>()) {
            print("headless workoutEnded, " + std::to_string(w->setsCounted) + " sets counted");
            // Set even when no set was recorded, because runHeadless waits on this flag and not on
            // the result.
            ended_ = true;
            if (!sets_.empty()) {
                // Built on arrival, so the result's end time is the moment the event came in and
                // not the later moment of printing.
                result_ = HeadlessWorkoutCoordinator::makeResult(sets_, bracketStart_.value_or(Clock::now()), Clock::now());
            }
        } else {
            // Whatever matched no branch above is taken as the workout's start, so a new kind of
            // event needs a branch before this one. The time is overwritten here, unlike in the
            // setStarted branch.
            bracketStart_ = Clock::now();
            print("headless workoutStarted");
        }
    }

    std::FILE* out_;
    Date startedAt_;
    // When the workout began as seen from the phone; empty until a workout start or a first set
    // start arrives.
    std::optional<Date> bracketStart_;
    std::map<int64_t, OrvexSetResult> sets_;
    std::optional<WorkoutResult> result_;
    bool ended_ = false;
    std::set<int64_t> fileSets_;
};

// The host app's own workout session forwards its changes to the kit, as host mode asks.
class HostSessionForwarder : public HealthWorkoutSessionDelegate {
public:
    // Both signatures take the new state before the old one, so the two are passed on in the same
    // order.
    void workoutSessionDidChangeToFromDate(HealthWorkoutSession& session, HealthWorkoutSessionState to,
                                           HealthWorkoutSessionState from, Date) override {
        WatchWorkoutSessionManager::shared()->hostWorkoutSession(session, to, from);
    }
};

// Plays the watch app and its user. startWorkout comes first, then any number of sets, then
// endWorkout; each of them advances the scheduler itself, so the caller needs no waits between
// them. The scheduler is held by reference and must outlive this object.
class WatchHost {
public:
    WatchHost(const HeadlessPlan& plan, VirtualScheduler& scheduler, std::FILE* out, Date startedAt)
        : plan_(plan), scheduler_(scheduler), out_(out), startedAt_(startedAt) {}

    // In host mode the session gets its delegate and is offered to the kit before startActivity,
    // so the first state change already has a forwarder to go through.
    void startWorkout() {
        auto watch = WatchWorkoutSessionManager::shared();
        if (plan_.mode == OrvexWatchSessionOwnership::hostProvided) {
            session_ = HealthWorkoutSession::create(std::make_shared<HealthStore>(LinkSide::watch), {}).session;
            forwarder_ = std::make_shared<HostSessionForwarder>();
            // The member keeps the forwarder alive as long as this object, however the session
            // itself holds its delegate.
            session_->setDelegate(forwarder_);
            // The closure holds its own shared_ptr, so the session lives on for the kit as long as
            // the closure does.
            watch->configureSessionMode(OrvexWatchSessionMode::hostProvided([s = session_] { return s; }));
            print("host starts its own workout session");
            session_->startActivity(Clock::now());
        } else {
            watch->configureSessionMode(OrvexWatchSessionMode::sdkOwned());
            print("host opens a workout in a session the kit owns");
            HeadlessRepDetectionController::shared()->startOwnedWorkout();
        }
        // Two virtual seconds for the start to cross the link before the first set.
        scheduler_.advanceBy(2.0);
    }

    // A set of `performed` repetitions, stopped once the wrist is done.
    void countedSet(WorkoutType exercise, const RepGoal& goal, int64_t performed, uint64_t seed) {
        // A refused set comes back as null and is skipped. Its index is not recorded, so nobody
        // waits for its file later.
        auto set = startSet(exercise, goal);
        if (!set) return;
        // Returns only after the whole motion has been played in virtual time, so the rep and
        // target callbacks that fire on the way print before the set is stopped.
        feed(generateWatchSet(exercise, performed, 0, MotionProcessor::repetitionInterval(exercise), seed).samples);
        const OrvexSetResult result = set->stop();
        // These indices are the ones runHeadless expects a file for.
        countedSets_.push_back(set->setIndex());
        print("host stops set " + std::to_string(set->setIndex()) + ": " + std::to_string(result.reps()) + " reps (" +
              std::to_string(performed) + " performed)");
        scheduler_.advanceBy(5.0);  // the user gets ready for the next set
    }

    // A set the user gives up after `performed` repetitions.
    void cancelledSet(WorkoutType exercise, const RepGoal& goal, int64_t performed, uint64_t seed) {
        auto set = startSet(exercise, goal);
        if (!set) return;
        const auto motion = generateWatchSet(exercise, performed, 0, MotionProcessor::repetitionInterval(exercise), seed);
        feed(motion.samples);
        // The count is read while the set is still running, before cancel() ends it. The index
        // stays out of countedSets_, so no file is expected for this set.
        print("host cancels set " + std::to_string(set->setIndex()) + " at " + std::to_string(set->count()));
        set->cancel();
        scheduler_.advanceBy(2.0);
    }

    void endWorkout() {
        // session_ is filled only in host mode, so it tells here which side has to end the
        // session.
        if (session_) {
            print("host ends its workout session");
            session_->end();
        } else {
            print("host ends the workout (saved)");
            HeadlessRepDetectionController::shared()->endOwnedWorkout(true);
        }
        scheduler_.advanceBy(5.0);  // the last events and files cross
        // The fixed wait moves the clock past delays of up to five seconds; running until idle
        // then finishes the work that is still scheduled.
        scheduler_.runUntilIdle();
    }

    // The sets stopped with their count, in order.
    const std::vector<int64_t>& countedSets() const { return countedSets_; }

private:
    // The callbacks capture this object, so it must outlive the set. A refusal by the kit is
    // printed and turned into a null pointer, which both callers check.
    std::shared_ptr<OrvexRepDetection> startSet(WorkoutType exercise, const RepGoal& goal) {
        try {
            auto set = HeadlessRepDetectionController::shared()->start(
                exercise, goal, [this](int64_t n) { print("rep " + std::to_string(n)); },
                [this] { print("target reached"); });
            print("host starts set " + std::to_string(set->setIndex()) + ": " + std::string(rawValue(exercise)) +
                  ", goal " + goalText(goal));
            return set;
        } catch (const OrvexRepDetectionError& error) {
            print("the kit refused the set: " + error.description());
            return nullptr;
        }
    }

    // The wrist's samples at 50 Hz to the watch's sensors.
    void feed(const std::vector<WristSample>& samples) {
        // Each sample is stamped, handed over, and followed by an advance of one sample period,
        // which keeps sensor time and virtual time in step during a set. At 50 Hz the step is 0.02
        // s, so 100 samples take 2 s.
        auto sensors = SimulatedWatchMotion::shared();
        for (const auto& sample : samples) {
            sensors->feed(watchDeviceMotion(sample, sensorTime_));
            sensorTime_ += 1.0 / wristSampleRate;
            scheduler_.advanceBy(1.0 / wristSampleRate);
        }
    }

    void print(const std::string& line) const {
        std::fprintf(out_, "[%7.1fs] watch  %s\n", Clock::now() - startedAt_, line.c_str());
    }

    HeadlessPlan plan_;
    VirtualScheduler& scheduler_;
    std::FILE* out_;
    Date startedAt_;
    // Carried on from set to set and never reset, so sensor timestamps keep rising through the
    // workout. The pauses between sets are not added to it.
    double sensorTime_ = 0.0;
    std::shared_ptr<HealthWorkoutSession> session_;
    std::shared_ptr<HostSessionForwarder> forwarder_;
    std::vector<int64_t> countedSets_;
};

// The workouts the local backend received, as the kit reported them.
void printReported(const DemoReporting& reporting, std::FILE* out) {
    const auto* backend = reporting.localBackend();
    if (!backend) return;
    const auto reports = backend->requests("submitSDKWorkout");
    if (reports.empty()) std::fprintf(out, "the kit reported no workout to the local backend\n");
    for (const auto& r : reports) {
        // Stays a non-object when parsing throws, so text that is not JSON and JSON without a
        // workout end in the same message below.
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

// The sets' exercises and goals: the plan's exercise at its target first, then others with a
// range and an open goal in turn.
struct SetPlan {
    WorkoutType exercise;
    RepGoal goal;
    // How many repetitions the generated motion contains, which may differ from what the goal asks
    // for.
    int64_t performed;
};

// With squat, target 10 and four sets this gives squat fixed 10 with 10 performed, deadlift range
// 8...10 with 9, bicep curl open with 5, then shoulder press fixed 10 with 10. The rotation skips
// squat on its way to the fourth set because it is the plan's own exercise.
std::vector<SetPlan> setPlans(const HeadlessPlan& plan) {
    constexpr std::array others{WorkoutType::deadlift, WorkoutType::bicepCurl, WorkoutType::squat,
                                WorkoutType::shoulderPress};
    // A target of zero or less is treated as one repetition.
    const int64_t target = std::max<int64_t>(plan.targetReps, 1);
    std::vector<SetPlan> sets;
    size_t next = 0;
    for (int64_t i = 0; i < plan.sets; ++i) {
        WorkoutType exercise = plan.exercise;
        if (i > 0) {
            while (others[next % others.size()] == plan.exercise) ++next;
            // The index only grows and is wrapped where it is used, so the rotation starts over
            // after the last entry. The skipping loop ends because the entries all differ and at
            // most one of them equals the plan's exercise.
            exercise = others[next++ % others.size()];
        }
        switch (i % 3) {
            case 0: sets.push_back({exercise, RepGoal::fixed(target), target}); break;
            case 1: sets.push_back({exercise, RepGoal::range(std::max<int64_t>(target - 2, 1), target), target - 1}); break;
            default: sets.push_back({exercise, RepGoal::open(), std::max<int64_t>(target / 2, 1)}); break;
        }
        // Needed for the range case: with target 1 it performs target - 1, which is 0, and a set
        // without motion would count nothing.
        sets.back().performed = std::max<int64_t>(sets.back().performed, 1);
    }
    return sets;
}

}  // namespace

// The phone's handlers are wired before the scheduler is first advanced here, so they are in place
// when the first message crosses. The waits after the workout are bounded, so a link that loses
// messages delays the run but cannot hang it.
HeadlessOutcome runHeadless(const HeadlessPlan& plan, VirtualScheduler& scheduler, const DemoReporting& reporting,
                            std::FILE* out) {
    const Date startedAt = Clock::now();
    bringUpWatchLink(plan.linkFaults);
    auto phone = std::make_shared<PhoneHost>(out, startedAt);
    phone->wire();
    scheduler.advanceBy(1.0);  // the link's activation and the kit's set-up
    std::vector<int64_t> counted;
    {
        // Declared before the watch host and so destroyed after it, which keeps the filter in
        // place for the whole workout. The waits that follow the block run at the host's own log
        // level again.
        KitLines lines(out);
        WatchHost watch(plan, scheduler, out, startedAt);
        watch.startWorkout();
        uint64_t seed = 100;
        // The seed rises by one for each set, starting at 101, so the same plan generates the same
        // motion on every run.
        for (const SetPlan& set : setPlans(plan)) watch.countedSet(set.exercise, set.goal, set.performed, ++seed);
        // Gives up after two repetitions, or after one when the target is 1.
        watch.cancelledSet(plan.exercise, RepGoal::fixed(std::max<int64_t>(plan.targetReps, 1)),
                           std::min<int64_t>(std::max<int64_t>(plan.targetReps, 1), 2), ++seed);
        watch.endWorkout();
        // Copied out because the watch host ends with this block, while the waits for files below
        // still need the indices.
        counted = watch.countedSets();
    }
    // A lost message goes again as queued user info once its wait times out.
    for (int i = 0; i < 30 && !phone->hasEnded(); ++i) scheduler.advanceBy(1.0);
    // A file the link delays may still be on its way; then it is queued and goes up.
    const auto filesMissing = [&] {
        // Worked out afresh on each call from what has arrived so far, in the order the sets were
        // stopped.
        std::vector<int64_t> missing;
        for (int64_t set : counted) {
            if (!phone->hasFileOf(set)) missing.push_back(set);
        }
        return missing;
    };
    if (plan.collect) {
        // Waits at most 60 virtual seconds, one at a time, and not at all when every file is
        // already there.
        for (int i = 0; i < 60 && !filesMissing().empty(); ++i) scheduler.advanceBy(1.0);
        scheduler.advanceBy(5.0);
        scheduler.runUntilIdle();
        // Checked again after the last wait, so a file that came in during it is not reported.
        // Without collection the list stays empty because nothing was checked.
        phone->outcome.missingFiles = filesMissing();
    }
    phone->print(std::to_string(phone->outcome.workoutEvents) + " workout events crossed the link");
    if (plan.linkFaults) printLinkFaults(out);
    phone->outcome.result = phone->printResult();
    if (!phone->outcome.missingFiles.empty()) {
        std::string sets;
        for (int64_t set : phone->outcome.missingFiles) sets += (sets.empty() ? "" : ", ") + std::to_string(set);
        phone->print("no file reached the phone for set" + std::string(phone->outcome.missingFiles.size() == 1 ? " " : "s ") +
                     sets + ": not uploaded");
    }
    printReported(reporting, out);
    reporting.printReceived();
    if (plan.collect) {
        std::fprintf(out, "upload queue after the run:\n");
        printQueue(out);
    }
    return phone->outcome;
}

}  // namespace demo
