/*
 * Counts one set at a time from wrist motion and reports it to the phone as headless events plus a
 * CSV recording. start() checks the session, opens a workout bracket if none is open, installs a
 * handle, detector and recorder, and then starts motion updates. Samples pass through
 * handleMotion() on the motion queue, and counts come back through repDetected(). stop() flushes
 * the detector for the final count and hands the recording to a file transfer, while cancel()
 * discards both. lock_ guards the active handle, detector, recorder, bracket flag and set index,
 * and the index restarts with each bracket.
 */
#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"

#include <cmath>
#include <utility>

#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessWire.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

using W = OrvexHeadlessWire;

// The goal as it reads in log lines: fixed(10), range(lo: 8, hi: 12), open, none.
std::string printed(const RepGoal& goal) {
    if (auto* f = std::get_if<RepGoal::Fixed>(&goal.value)) return "fixed(" + std::to_string(f->count) + ")";
    if (auto* r = std::get_if<RepGoal::Range>(&goal.value)) {
        return "range(lo: " + std::to_string(r->lo) + ", hi: " + std::to_string(r->hi) + ")";
    }
    return goal.isOpen() ? "open" : "none";
}

// fixed(0) and range(12, 8) fail, while range(8, 8) passes. A goal that is neither fixed nor a
// range must be open.
bool goalIsValid(const RepGoal& goal) {
    if (auto* f = std::get_if<RepGoal::Fixed>(&goal.value)) return f->count >= 1;
    if (auto* r = std::get_if<RepGoal::Range>(&goal.value)) return r->lo >= 1 && r->hi >= r->lo;
    return goal.isOpen();
}

// A completed or cancelled workout counts as idle, so its leftover state does not block a headless
// set.
bool isIdle(const WorkoutState& s) {
    return s.is<WorkoutState::Ready>() || s.is<WorkoutState::Completed>() || s.is<WorkoutState::Cancelled>();
}

void send(const char* event, const Json& payload = Json::object()) {
    WatchConnectivityManager::shared()->sendSimpleEvent(event, payload);
}

// One wrist sample into the set's detector and its 22-column recording.
void feedMotionSample(const WatchDeviceMotion& m, WatchRepDetector* detector, RawSetRecorder* recorder) {
    const DeviceMotion& d = m.motion;
    const MotionQuaternion& q = d.attitude.quaternion;
    // Either pointer may be null: a sample already queued can arrive after stop() or cancel() has
    // cleared the fields.
    if (detector) {
        detector->processSample(d.userAcceleration.x, d.userAcceleration.y, d.userAcceleration.z, d.rotationRate.x,
                                d.rotationRate.y, d.rotationRate.z, d.gravity.x, d.gravity.y, d.gravity.z,
                                d.attitude.pitch, d.attitude.roll, d.attitude.yaw, q.w, q.x, q.y, q.z);
    }
    // The recording also keeps the sample's timestamp, magnetic field and heading, which the
    // detector is not given.
    if (recorder) {
        recorder->appendWatchSample(d.timestamp, {d.userAcceleration.x, d.userAcceleration.y, d.userAcceleration.z},
                                    {d.rotationRate.x, d.rotationRate.y, d.rotationRate.z},
                                    {d.gravity.x, d.gravity.y, d.gravity.z},
                                    {d.attitude.pitch, d.attitude.roll, d.attitude.yaw}, {q.w, q.x, q.y, q.z},
                                    {m.magneticField.field.x, m.magneticField.field.y, m.magneticField.field.z,
                                     static_cast<int64_t>(m.magneticField.accuracy)},
                                    m.heading);
    }
}

// Counts non-empty lines less one for the header. "h\n1\n2\n" has three such lines and gives 2;
// the empty piece after the last newline adds nothing. Empty text or a header alone gives 0.
int64_t sampleRows(const std::string& csv) {
    int64_t lines = 0;
    std::size_t start = 0;
    while (start <= csv.size()) {
        const std::size_t end = csv.find('\n', start);
        const std::size_t stop = end == std::string::npos ? csv.size() : end;
        if (stop > start) ++lines;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines > 0 ? lines - 1 : 0;
}

}  // namespace

std::shared_ptr<HeadlessRepDetectionController> HeadlessRepDetectionController::shared() {
    static SharedInstance<HeadlessRepDetectionController> instance("HeadlessRepDetectionController", [] { return create(); });
    return instance.get();
}

// The object must be owned by a shared_ptr, because start() and stop() take weak pointers to it
// through weak_from_this().
std::shared_ptr<HeadlessRepDetectionController> HeadlessRepDetectionController::create() {
    return std::make_shared<HeadlessRepDetectionController>(Private{});
}

HeadlessRepDetectionController::HeadlessRepDetectionController(Private)
    : motionManager_(WatchMotionManager::make()),
      motionQueue_(std::make_shared<SerialQueue>("com.orvex.HeadlessMotionQueue")),
      detectorMaker_([](const std::string& exercise, RepGoal goal) {
          return WatchRepDetectorFactory::make(exercise, goal);
      }) {}

// Takes effect at the next start(); a set already running keeps the detector it was given.
void HeadlessRepDetectionController::setDetectorMaker(DetectorMaker maker) {
    std::lock_guard<std::mutex> guard(lock_);
    detectorMaker_ = std::move(maker);
}

bool HeadlessRepDetectionController::isActive() const {
    std::lock_guard<std::mutex> guard(lock_);
    return active_ != nullptr;
}

// Starting a set ---------------------------------------------------------------------------------

std::shared_ptr<OrvexRepDetection> HeadlessRepDetectionController::start(WorkoutType exercise, int64_t targetReps,
                                                                         std::function<void(int64_t)> onRep,
                                                                         std::function<void()> onTargetReached) {
    if (targetReps < 1) throw OrvexRepDetectionError::invalidTargetReps();
    return start(exercise, RepGoal::fixed(targetReps), std::move(onRep), std::move(onTargetReached));
}

std::shared_ptr<OrvexRepDetection> HeadlessRepDetectionController::start(WorkoutType exercise, RepGoal goal,
                                                                         std::function<void(int64_t)> onRep,
                                                                         std::function<void()> onTargetReached) {
    // These checks, up to the motion test, throw before any state changes, so a refusal leaves no
    // bracket open and no sensor running.
    if (!goalIsValid(goal)) throw OrvexRepDetectionError::invalidTargetReps();
    if (!supportedDevices(exercise).contains(DeviceType::watch)) {
        throw OrvexRepDetectionError::unsupportedExercise(exercise);
    }
    auto manager = WatchWorkoutSessionManager::shared();
    // A host-provided session must exist and be running, so a paused one is refused. In the other
    // mode the session must already be there, as startOwnedWorkout() arranges.
    if (const auto* host = std::get_if<OrvexWatchSessionMode::HostProvided>(&manager->sessionMode().value)) {
        auto session = host->current ? host->current() : nullptr;
        if (!session || session->state() != HealthWorkoutSessionState::running) {
            throw OrvexRepDetectionError::hostSessionNotRunning();
        }
    } else if (!manager->headlessOwnedSession()) {
        throw OrvexRepDetectionError::headlessWorkoutNotStarted();
    }
    // This tests the session manager's own workout. A headless set already in progress is caught
    // below through active_, under the lock.
    if (!isIdle(manager->workoutState.get())) throw OrvexRepDetectionError::detectionAlreadyActive();
    if (!motionManager_->isDeviceMotionAvailable()) throw OrvexRepDetectionError::motionUnavailable();

    std::unique_lock<std::mutex> guard(lock_);
    if (active_) throw OrvexRepDetectionError::detectionAlreadyActive();
    // Without a host start beforehand, the first set opens the bracket itself. The flag is set
    // before the lock is released, so a concurrent start() does not announce the workout a second
    // time.
    if (!workoutOpen_) {
        workoutOpen_ = true;
        setIndex_ = 0;
        guard.unlock();
        OrvexLogger::info("HEADLESS: no host .running forward — opening workout bracket implicitly");
        send(W::workoutStarted);
        guard.lock();
        // Another start may have taken the slot while the lock was open.
        if (active_) throw OrvexRepDetectionError::detectionAlreadyActive();
    }
    // Numbers begin at 1 in each bracket, and a cancelled set keeps its number: after set 2 is
    // cancelled, the next is 3.
    const int64_t index = ++setIndex_;
    auto handle = std::make_shared<OrvexRepDetection>(OrvexRepDetection::Private{}, weak_from_this(), exercise, goal,
                                                      Clock::now(), index, std::move(onRep),
                                                      std::move(onTargetReached));
    // The maker runs with lock_ held, so it must not call back into methods here that take that
    // lock.
    auto detector = detectorMaker_(std::string(rawValue(exercise)), goal);
    // The controller owns the detector, and the detector owns this callback. Strong pointers in it
    // would form a cycle and keep the controller and handle alive.
    std::weak_ptr<HeadlessRepDetectionController> weakSelf = weak_from_this();
    std::weak_ptr<OrvexRepDetection> weakHandle = handle;
    detector->onRepDetected = [weakSelf, weakHandle](int64_t count) {
        auto self = weakSelf.lock();
        auto h = weakHandle.lock();
        if (self && h) self->repDetected(h, count);
    };
    // All three fields change under one lock, so other threads see either no set or a complete
    // one.
    detector_ = std::move(detector);
    recorder_ = std::make_shared<RawSetRecorder>(RawSetRecorder::Schema::watch22);
    active_ = handle;
    guard.unlock();

    // Updates start only after the detector and recorder are installed and the lock is released,
    // so the first sample finds both.
    motionManager_->setDeviceMotionUpdateInterval(0.02);
    motionManager_->startDeviceMotionUpdates(
        AttitudeReferenceFrame::xMagneticNorthZVertical, motionQueue_,
        [weakSelf](const std::optional<WatchDeviceMotion>& motion, const std::optional<DeviceError>& error) {
            auto self = weakSelf.lock();
            // A callback with an error or without motion is skipped, and the set carries on with
            // the next sample.
            if (!self || !motion || error) return;
            self->handleMotion(*motion);
        });

    const auto fields = W::goalFields(goal);
    OrvexLogger::info("HEADLESS: set " + std::to_string(index) + " started — " + std::string(rawValue(exercise)) +
                      " goal=" + printed(goal) + " target=" + std::to_string(handle->targetReps()));
    // A goal without a rescue target or a cap is sent with 0 in that field.
    send(W::setStarted, Json{{W::keyExercise, rawValue(exercise)},
                             {W::keyTargetReps, handle->targetReps()},
                             {W::keyGoalMode, fields.goalMode},
                             {W::keyGoalLo, goal.rescueTarget().value_or(0)},
                             {W::keyGoalHi, goal.cap().value_or(0)},
                             {W::keySetIndex, index}});
    return handle;
}

// Motion and repetitions --------------------------------------------------------------------------

void HeadlessRepDetectionController::handleMotion(const WatchDeviceMotion& motion) {
    std::shared_ptr<WatchRepDetector> detector;
    std::shared_ptr<RawSetRecorder> recorder;
    {
        // Only the pointers are copied under the lock. Holding it during processing would deadlock
        // if the detector reported a count from within processSample(), since repDetected() takes
        // the same lock. The copies also keep both objects alive if the set ends meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        detector = detector_;
        recorder = recorder_;
    }
    feedMotionSample(motion, detector.get(), recorder.get());
}

void HeadlessRepDetectionController::repDetected(const std::shared_ptr<OrvexRepDetection>& handle, int64_t count) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // stop() clears active_ before it flushes, so a count reported during the flush ends here
        // and reaches the caller through the final result instead.
        if (active_ != handle) return;
    }
    std::weak_ptr<OrvexRepDetection> weakHandle = handle;
    MainQueue::post([weakHandle, count] {
        auto h = weakHandle.lock();
        // The set may end between the post and this call; a finished handle gets no more
        // callbacks.
        if (!h || h->finished()) return;
        h->count_ = count;
        if (h->onRep_) h->onRep_(count);
        // Fires once, at or past the target. With a target of 10 and counts going 9, 11, 12, it
        // fires at 11 and not again at 12. A target below 1 never fires.
        if (!h->targetFired_ && h->targetReps_ >= 1 && count >= h->targetReps_) {
            h->targetFired_ = true;
            if (h->onTargetReached_) h->onTargetReached_();
        }
    });
    // Sent directly from the calling thread, without waiting for the main queue to run the
    // callbacks above.
    send(W::rep, Json{{W::keyCount, count}, {W::keySetIndex, handle->setIndex()}});
}

// Ending a set ----------------------------------------------------------------------------------------

OrvexSetResult HeadlessRepDetectionController::stop(OrvexRepDetection& handle) {
    // Stopping a finished set again returns the stored result and sends nothing.
    if (auto done = handle.finished()) return *done;
    std::shared_ptr<WatchRepDetector> detector;
    std::shared_ptr<RawSetRecorder> recorder;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The detector and recorder are moved out under the lock, so of two concurrent stops only
        // one gets them and sends the end event and recording.
        if (active_.get() == &handle && detector_ && recorder_) {
            motionManager_->stopDeviceMotionUpdates();
            detector = std::exchange(detector_, nullptr);
            recorder = std::exchange(recorder_, nullptr);
            active_.reset();
        }
    }
    // The handle was no longer the active set. The result uses the last count delivered on the
    // main queue, and neither an event nor a CSV follows.
    if (!detector) {
        return handle.finish(OrvexSetResult(handle.exercise(), handle.count(), handle.targetReps(), handle.startedAt(),
                                            Clock::now() - handle.startedAt(), handle.goal()));
    }
    // On the motion queue, behind the sample in flight: calls into the detector never overlap.
    int64_t live = 0;
    int64_t finalCount = 0;
    motionQueue_->sync([&] {
        recorder->markActiveEnd();
        // Read before flush(), which may settle on a different number. If the display showed 9 and
        // the flush gives 10, the CSV metadata carries liveRepCount 9 and reps 10.
        live = detector->displayCount();
        finalCount = detector->flush();
    });
    const double duration = Clock::now() - handle.startedAt();
    const OrvexSetResult result = handle.finish(OrvexSetResult(handle.exercise(), finalCount, handle.targetReps(),
                                                               handle.startedAt(), duration, handle.goal()));
    const int64_t index = handle.setIndex();
    // Truncation affects the log line alone: 12.9 seconds prints as 12s, while the event carries
    // the full value.
    OrvexLogger::info("HEADLESS: set " + std::to_string(index) + " stopped — live=" + std::to_string(live) +
                      " final=" + std::to_string(finalCount) + " (" +
                      std::to_string(static_cast<int64_t>(std::trunc(duration))) + "s)");
    // Kept in a variable because the same fields go out twice, in the event and in the CSV's
    // metadata.
    const Json ended{{W::keyExercise, rawValue(handle.exercise())},
                     {W::keyReps, finalCount},
                     {W::keyTargetReps, handle.targetReps()},
                     {W::keySetIndex, index},
                     {W::keyDuration, duration},
                     {W::keyStartedAt, handle.startedAt().timeIntervalSince1970()}};
    send(W::setEnded, ended);
    const std::optional<std::string> csv = recorder->snapshotAndReset();
    // The task captures copies of the text, counts and payload, so it reads no field that the next
    // set will overwrite.
    Task::run(weakly(weak_from_this(), [csv, index, finalCount, live, ended](HeadlessRepDetectionController& self) {
        self.transferCSV(csv, index, finalCount, live, ended);
    }));
    return result;
}

void HeadlessRepDetectionController::transferCSV(const std::optional<std::string>& csv, int64_t setIndex,
                                                 int64_t finalCount, int64_t live, const Json& endedPayload) {
    const std::string index = std::to_string(setIndex);
    // The end event has already gone out by now, so the phone still learns the count when there is
    // no recording.
    if (!csv) {
        OrvexLogger::warning("HEADLESS: recorder snapshot empty for set " + index + " — no CSV");
        return;
    }
    const auto dir = temporaryDirectory(LinkSide::watch);
    // Set numbers restart with each bracket, so the eight UUID characters keep set 1 of one
    // workout from overwriting set 1 of another.
    const auto file = dir / ("watch_headless_set_" + index + "_" + makeUUIDString().substr(0, 8) + ".csv");
    // Holds the first error, empty on success. The write is attempted only when the directory is
    // available.
    FileStatus failed = Files::createDirectories(dir);
    if (!failed) failed = Files::writeAtomically(file, *csv);
    if (failed) {
        OrvexLogger::error("HEADLESS: failed to write CSV for set " + index + ": " + failed->description());
        return;
    }
    // The rest verdict and extra repetitions are constants here, because this path does not
    // evaluate the rest after a set.
    Json metadata{{"type", "watchSetCSV"},
                  {"setIndex", setIndex},
                  {"reps", finalCount},
                  {"liveRepCount", live},
                  {"samples", sampleRows(*csv)},
                  {"restVerdict", "quiet"},
                  {"restExtraReps", 0},
                  {W::keyHeadless, true}};
    // Merged last, so the event's value stands wherever a key is already present. The set index
    // and final count are the same numbers in both.
    for (const auto& [key, value] : endedPayload.items()) metadata[key] = value;
    WatchConnectivityManager::shared()->session()->transferFile(file, metadata);
    OrvexLogger::info("HEADLESS: queued transferFile set " + index + " reps=" + std::to_string(finalCount));
}

void HeadlessRepDetectionController::cancel(OrvexRepDetection& handle) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A set that has already ended is left alone, so its result stays and no cancel event is
        // sent.
        if (active_.get() != &handle) return;
        // Clearing the fields under the lock means a queued sample finds no detector, and a late
        // count fails the active test in repDetected().
        motionManager_->stopDeviceMotionUpdates();
        active_.reset();
        detector_.reset();
        recorder_.reset();
    }
    // Finishing with 0 repetitions marks the handle as done, which also silences count callbacks
    // still waiting on the main queue.
    handle.finish(OrvexSetResult(handle.exercise(), 0, handle.targetReps(), handle.startedAt(),
                                 Clock::now() - handle.startedAt(), handle.goal()));
    OrvexLogger::info("HEADLESS: set " + std::to_string(handle.setIndex()) + " cancelled — nothing recorded");
    send(W::setCancelled, Json{{W::keySetIndex, handle.setIndex()}});
}

// The workout bracket ---------------------------------------------------------------------------------

void HeadlessRepDetectionController::hostSessionDidStart() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A repeated start, or one that follows a bracket opened by start(), must not reset the
        // set numbers or announce the workout twice.
        if (workoutOpen_) return;
        workoutOpen_ = true;
        setIndex_ = 0;
    }
    OrvexLogger::info("HEADLESS: host session running — workout bracket open");
    send(W::workoutStarted);
}

void HeadlessRepDetectionController::hostSessionDidEnd() {
    std::shared_ptr<OrvexRepDetection> running;
    {
        // The handle is copied and the lock released first, because stop() takes the same lock.
        std::lock_guard<std::mutex> guard(lock_);
        running = active_;
    }
    if (running) {
        OrvexLogger::warning("HEADLESS: host session ended mid-set — finalising set " +
                             std::to_string(running->setIndex()));
        // The set is ended before the bracket, so its setEnded event is sent ahead of
        // workoutEnded. The return value can be dropped because the handle keeps the result.
        stop(*running);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Closes the bracket once: a repeated end, or an end with no bracket open, sends no event.
        if (!std::exchange(workoutOpen_, false)) return;
    }
    OrvexLogger::info("HEADLESS: host session ended — workout bracket closed");
    send(W::workoutEnded);
}

// The session comes first, since start() refuses to run without one. If creating it throws, the
// bracket stays closed.
void HeadlessRepDetectionController::startOwnedWorkout() {
    WatchWorkoutSessionManager::shared()->startHeadlessOwnedSession();
    hostSessionDidStart();
}

void HeadlessRepDetectionController::endOwnedWorkout(bool save) {
    auto manager = WatchWorkoutSessionManager::shared();
    // Both checks come before any change. A host-provided session belongs to the host and cannot
    // be ended from here.
    if (manager->sessionMode().isHostProvided()) throw OrvexRepDetectionError::wrongSessionMode();
    if (!manager->headlessOwnedSession()) throw OrvexRepDetectionError::headlessWorkoutNotStarted();
    // A running set is finalised and the bracket closed while the session still exists. The save
    // flag applies to the session alone; the set's event and recording go out either way.
    hostSessionDidEnd();
    manager->endHeadlessOwnedSession(save);
}

}  // namespace orvex
