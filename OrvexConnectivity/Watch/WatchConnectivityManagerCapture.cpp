// The watch's set capture: 50 Hz wrist motion into a detector and a recorder, the set's end
// with its 12 s rest window, and the set file with its metadata.

#include <algorithm>
#include <utility>

#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/WatchRestAnalyzer.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// A set that reached its target keeps recording this long after its end, so that late reps and the
// rest that follows still reach its detector and recorder. Sets ended early skip the wait.
constexpr double kRestWindowSeconds = 12.0;

// Counts data rows by scanning for non-empty lines and taking one off for the header. A trailing
// newline adds nothing: "h\na\nb\n" has three non-empty lines and gives 2. Empty text would give
// -1, so the result is held at 0.
int64_t sampleLines(const std::string& csv) {
    int64_t lines = 0;
    size_t start = 0;
    while (start <= csv.size()) {
        const size_t end = std::min(csv.find('\n', start), csv.size());
        if (end > start) ++lines;
        start = end + 1;
    }
    return std::max<int64_t>(lines - 1, 0);
}

}  // namespace

int64_t WatchConnectivityManager::captureSetIndex() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return captureIndex_;
}

std::size_t WatchConnectivityManager::pendingWindows() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return windows_.size();
}

// A target below 1 counts as no target, so the detector factory gets nullopt, not a zero it would
// have to interpret.
std::optional<int64_t> WatchConnectivityManager::expectedReps() const {
    const auto config = WatchWorkoutSessionManager::shared()->config.get();
    if (config && config->reps >= 1) return config->reps;
    return std::nullopt;
}

// Arms a new detector and recorder pair and then starts motion. The set's index is settled first,
// the rep callback is attached next, and only then is the pair published under mutex_, because the
// motion handler feeds whatever pair it finds there.
void WatchConnectivityManager::startMotionCapture() {
    OrvexLogger::debug("🔴 DEBUG WATCH: startMotionCapture() called");
    auto manager = WatchWorkoutSessionManager::shared();
    if (!manager->isConfigReadyForDetection()) {
        // Without a ready config nothing is built here. The flag leaves a note with the session
        // manager that a start is still owed, and the current capture stays untouched.
        manager->setPendingDetectorStart(true);
        OrvexLogger::info("🎯 WATCH: detector build deferred — awaiting confirmed config");
        return;
    }
    if (!motionManager_->isDeviceMotionAvailable()) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Device motion NOT available");
        OrvexLogger::error("Device motion not available on Watch");
        sendSimpleEvent("watchError", Json{{"message", "Motion sensors not available"}});
        return;
    }
    const auto config = manager->config.get();
    const auto expected = expectedReps();
    auto detector = WatchRepDetectorFactory::make(
        config ? std::optional<std::string>(std::string(rawValue(config->workoutType))) : std::nullopt, expected);
    auto recorder = std::make_shared<RawSetRecorder>(RawSetRecorder::Schema::watch22);
    int64_t index = 0;
    {
        // The index takes the larger of two numbers so that two ended sets never share one. With
        // set 2 ended and the manager still at 2, max(2, 3) gives 3; with the manager already at
        // 4, it gives 4.
        std::lock_guard<std::mutex> guard(mutex_);
        // A capture replaced before it ended gives its index to the new one.
        index = std::max(manager->currentSetNumber.get(), lastEndedIndex_ + 1);
        captureIndex_ = index;
        captureEnded_ = false;
    }
    // Attached before the detector is published, so no sample can produce a rep that has no
    // callback to report it.
    attachRepCallback(detector, index);
    {
        // Both pointers change under one lock, so the motion handler never pairs one set's
        // detector with another set's recorder.
        std::lock_guard<std::mutex> guard(mutex_);
        detector_ = detector;
        recorder_ = recorder;
    }
    OrvexLogger::info("🎯 WATCH: detector init expectedReps=" + (expected ? std::to_string(*expected) : "nil"));
    startDeviceMotion();
    OrvexLogger::info("🎯 WATCH: motion capture started (50Hz, detector + recorder armed)");
}

// Going on needs a recorder, a detector and a set not yet ended; a set in its rest window
// therefore leads to a new capture. Missing motion hardware also goes through
// startMotionCapture(), which reports it to the phone once the config is ready.
void WatchConnectivityManager::resumeMotionCapture() {
    bool goesOn = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        goesOn = recorder_ && detector_ && !captureEnded_;
    }
    if (!goesOn || !motionManager_->isDeviceMotionAvailable()) {
        startMotionCapture();
        return;
    }
    OrvexLogger::info("🎯 WATCH: resuming set " + std::to_string(captureSetIndex()) +
                      " — same detector and recorder, motion restarted");
    startDeviceMotion();
}

// The handler looks up the current detector and recorder for every sample instead of capturing
// them. A new set or a swapped detector thus takes over the running stream without a restart, and
// a set still in its window gets samples only until a newer capture replaces it.
void WatchConnectivityManager::startDeviceMotion() {
    // An interval of 0.02 s is 1 / 0.02 = 50 samples per second.
    motionManager_->setDeviceMotionUpdateInterval(0.02);
    // Weak, so that a handler kept by the motion manager does not keep this object alive; samples
    // that arrive after its end are dropped.
    std::weak_ptr<WatchConnectivityManager> weak = weak_from_this();
    motionManager_->startDeviceMotionUpdates(
        AttitudeReferenceFrame::xMagneticNorthZVertical, motionQueue_,
        [weak](const std::optional<WatchDeviceMotion>& motion, const std::optional<DeviceError>& error) {
            if (!motion || error) return;
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<WatchRepDetector> detector;
            std::shared_ptr<RawSetRecorder> recorder;
            {
                // mutex_ is held only to copy the pointers. Feeding happens after it is released,
                // because a rep found during feeding leads to repDetected(), which locks mutex_
                // itself.
                std::lock_guard<std::mutex> guard(self->mutex_);
                detector = self->detector_;
                recorder = self->recorder_;
            }
            self->feedMotionSample(*motion, detector, recorder);
        });
}

void WatchConnectivityManager::stopMotionCapture() { motionManager_->stopDeviceMotionUpdates(); }

void WatchConnectivityManager::feedMotionSample(const WatchDeviceMotion& m,
                                                const std::shared_ptr<WatchRepDetector>& detector,
                                                const std::shared_ptr<RawSetRecorder>& recorder) {
    const DeviceMotion& d = m.motion;
    if (detector) {
        // Lock order: detectorMutex_ may be held when mutex_ is taken, through the rep callback,
        // so never take detectorMutex_ while holding mutex_.
        std::lock_guard<std::mutex> guard(detectorMutex_);
        detector->processSample(d.userAcceleration.x, d.userAcceleration.y, d.userAcceleration.z, d.rotationRate.x,
                                d.rotationRate.y, d.rotationRate.z, d.gravity.x, d.gravity.y, d.gravity.z,
                                d.attitude.pitch, d.attitude.roll, d.attitude.yaw, d.attitude.quaternion.w,
                                d.attitude.quaternion.x, d.attitude.quaternion.y, d.attitude.quaternion.z);
    }
    if (recorder) {
        recorder->appendWatchSample(
            d.timestamp, {d.userAcceleration.x, d.userAcceleration.y, d.userAcceleration.z},
            {d.rotationRate.x, d.rotationRate.y, d.rotationRate.z}, {d.gravity.x, d.gravity.y, d.gravity.z},
            {d.attitude.pitch, d.attitude.roll, d.attitude.yaw},
            {d.attitude.quaternion.w, d.attitude.quaternion.x, d.attitude.quaternion.y, d.attitude.quaternion.z},
            {m.magneticField.field.x, m.magneticField.field.y, m.magneticField.field.z,
             static_cast<int64_t>(m.magneticField.accuracy)},
            m.heading);
    }
}

// The index is fixed in the callback, so a rep found late in a set's window is still reported
// under that set, even when captureIndex_ has moved on.
void WatchConnectivityManager::attachRepCallback(const std::shared_ptr<WatchRepDetector>& detector, int64_t index) {
    std::weak_ptr<WatchConnectivityManager> weak = weak_from_this();
    // The callback is stored in the detector itself; a strong pointer here would form a cycle and
    // the detector would never be freed.
    std::weak_ptr<WatchRepDetector> weakDetector = detector;
    detector->onRepDetected = [weak, weakDetector, index](int64_t count) {
        auto self = weak.lock();
        if (!self) return;
        self->repDetected(weakDetector.lock(), index, count);
    };
}

// Can run inside a detector call with detectorMutex_ held, so it must not lock that mutex or call
// back into code that does. The event goes to the phone whether or not the detector is still the
// current one.
void WatchConnectivityManager::repDetected(const std::shared_ptr<WatchRepDetector>& detector, int64_t index,
                                           int64_t count) {
    MainQueue::post([] { WatchDevice::current()->play(WatchHapticType::start); });
    bool current = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        current = detector && detector == detector_;
    }
    // A set still in its window counts on the phone only; the watch shows the newer set's count.
    if (current) WatchWorkoutSessionManager::shared()->applyRepCountFromDetector(count);
    sendSimpleEvent("watchRepDetected", Json{{"count", count}, {"set", index}});
    OrvexLogger::motion("🎯 WATCH: rep " + std::to_string(count) + " detected locally");
}

// Marks the set ended, then picks one of two ways out: an early end flushes and transfers at once,
// a completed set does so after the rest window. Motion is left running here;
// clearRecorderIfCurrent() stops it after the flush.
void WatchConnectivityManager::endSetAndTransferCSV(bool setEndedEarly) {
    std::shared_ptr<RawSetRecorder> recorder;
    std::shared_ptr<WatchRepDetector> detector;
    int64_t index = 0;
    {
        // The ended check and the marking share one lock, so of two simultaneous calls only one
        // gets past this block with the set.
        std::lock_guard<std::mutex> guard(mutex_);
        recorder = recorder_;
        detector = detector_;
        index = captureIndex_;
        if (recorder && captureEnded_) {
            OrvexLogger::debug("WATCH: endSetAndTransferCSV — set " + std::to_string(index) +
                               " already ended, its window runs — ignoring");
            return;
        }
        if (recorder) {
            captureEnded_ = true;
            lastEndedIndex_ = std::max(lastEndedIndex_, index);
        }
    }
    if (!recorder) {
        OrvexLogger::debug("WATCH: endSetAndTransferCSV called with no active recorder — skipping");
        return;
    }
    // Marked before any waiting, since the rest analyzer later uses this moment to tell the set's
    // samples from those of the rest.
    recorder->markActiveEnd();
    int64_t live = 0;
    if (detector) {
        std::lock_guard<std::mutex> guard(detectorMutex_);
        // The count shown so far: the detector's final count exists only after its flush.
        live = detector->displayCount();
    }
    std::string reason = "explicit";
    bool early = setEndedEarly;
    const auto config = WatchWorkoutSessionManager::shared()->config.get();
    // Falling short of the target counts as an early end even when the caller did not say so. With
    // a target of 10, a live count of 8 flushes now, while 10 opens the window. Without a config
    // or a target of at least 1, only the caller's flag decides.
    if (!setEndedEarly && config && config->reps >= 1 && live < config->reps) {
        early = true;
        reason = "inferred (liveRepCount=" + std::to_string(live) + " < target=" + std::to_string(config->reps) + ")";
    }
    if (early) {
        OrvexLogger::info("🛑 WATCH: end-set-early — skipping 12s window (" + reason + ")");
        flushAndTransferAfterRestWindow(recorder, detector, live, true, index);
        return;
    }
    OrvexLogger::info("🎯 WATCH: set-end window opened (liveRepCount=" + std::to_string(live) +
                      ", keeping motion alive 12s)");
    std::weak_ptr<WatchConnectivityManager> weak = weak_from_this();
    // The handle is created before the task so that the task's body can find its own entry in
    // windows_ and remove it.
    auto handle = std::make_shared<DelayedTask>();
    *handle = Task::after(kRestWindowSeconds, [weak, recorder, detector, live, index, handle] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            // Removed before the flush, so pendingWindows() no longer counts this set and a later
            // resetForNewWorkout() does not find it to flush again.
            std::erase_if(self->windows_, [&](const SetWindow& w) { return w.task == *handle; });
        }
        self->flushAndTransferAfterRestWindow(recorder, detector, live, false, index);
    });
    std::lock_guard<std::mutex> guard(mutex_);
    // The entry holds all that resetForNewWorkout() needs to finish the set ahead of time: the
    // task to cancel, the recorder and detector, the live count and the index.
    windows_.push_back(SetWindow{*handle, recorder, detector, live, index});
}

// Finishes one set from the objects it is handed, not from the members, because a newer set may
// already have replaced those. The order matters: the detector's flush gives the final count, the
// analyzer reads the samples, and only then does snapshotAndReset() empty the recorder. Locks
// mutex_ itself, so callers must not hold it.
void WatchConnectivityManager::flushAndTransferAfterRestWindow(const std::shared_ptr<RawSetRecorder>& recorder,
                                                               const std::shared_ptr<WatchRepDetector>& detector,
                                                               int64_t liveRepCount, bool setEndedEarly,
                                                               int64_t index) {
    int64_t final = liveRepCount;
    if (detector) {
        std::lock_guard<std::mutex> guard(detectorMutex_);
        // The flush may settle reps still pending, so the final count can differ from the live
        // one; the metadata carries both.
        final = detector->flush();
    }
    OrvexLogger::info("🎯 WATCH: detector flushed: live=" + std::to_string(liveRepCount) + " → final=" +
                      std::to_string(final));
    RestVerdict verdict = RestVerdict::quiet();
    if (setEndedEarly) {
        OrvexLogger::info("🛑 WATCH: end-set-early — skipping rest analyzer (verdict=quiet)");
    } else {
        // Must come before snapshotAndReset(), which leaves no samples to analyze.
        verdict = WatchRestAnalyzer::analyze(recorder->samplesSnapshot(), recorder->activeEndedAtTimestamp(),
                                             liveRepCount);
        OrvexLogger::info("🎯 WATCH: rest verdict = " + verdict.token());
    }
    const auto csv = recorder->snapshotAndReset();
    // With nothing recorded no file is written or sent, but the recorder is still released so that
    // the next set starts afresh.
    if (!csv) {
        OrvexLogger::warning("WATCH: recorder snapshot empty — skipping transfer");
        clearRecorderIfCurrent(recorder);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taking the maximum keeps the value from falling when an older set's file is written
        // after a newer one's.
        setIndex_ = std::max(setIndex_, index);
    }
    // Indices start over with each workout, so eight characters of a UUID keep two files for the
    // same set number apart in the temporary directory.
    const std::string name = "watch_set_" + std::to_string(index) + "_" + makeUUIDString().substr(0, 8) + ".csv";
    const auto file = temporaryDirectory(LinkSide::watch) / name;
    if (const FileStatus failure = Files::writeAtomically(file, *csv)) {
        OrvexLogger::error("WATCH: failed to write CSV " + name + ": " + failure->description());
        clearRecorderIfCurrent(recorder);
        return;
    }
    const auto config = WatchWorkoutSessionManager::shared()->config.get();
    const Json metadata{{"type", "watchSetCSV"},
                        {"workoutType", config ? std::string(rawValue(config->workoutType)) : std::string("unknown")},
                        {"setIndex", index},
                        {"reps", final},
                        {"liveRepCount", liveRepCount},
                        {"samples", sampleLines(*csv)},
                        {"restVerdict", verdict.token()},
                        {"restExtraReps", verdict.extraReps()}};
    session_->transferFile(file, metadata);
    OrvexLogger::info("🎯 WATCH: queued transferFile setIndex=" + std::to_string(index) + " reps=" +
                      std::to_string(final) + " restVerdict=" + verdict.token());
    clearRecorderIfCurrent(recorder);
}

// A window can close while the next set is already being captured. Comparing recorders tells the
// two cases apart: only the set that still owns recorder_ clears the pair and stops motion,
// otherwise the newer set would lose its samples.
void WatchConnectivityManager::clearRecorderIfCurrent(const std::shared_ptr<RawSetRecorder>& recorder) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (recorder_ == recorder) {
            recorder_ = nullptr;
            detector_ = nullptr;
        } else {
            OrvexLogger::info(
                "🎯 WATCH: late flush — recorder already replaced by a newer set/workout; leaving it intact");
            return;
        }
    }
    motionManager_->stopDeviceMotionUpdates();
}

// Flushes what is left of the previous workout before zeroing the numbering. Zeroing first would
// let those flushes raise setIndex_ again for the new workout.
void WatchConnectivityManager::resetForNewWorkout() {
    std::vector<SetWindow> windows;
    std::shared_ptr<RawSetRecorder> recorder;
    std::shared_ptr<WatchRepDetector> detector;
    int64_t index = 0;
    bool ended = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The windows are moved out under the lock and flushed after it is released, because
        // flushAndTransferAfterRestWindow() locks the same non-recursive mutex and would deadlock.
        windows = std::exchange(windows_, {});
        recorder = recorder_;
        detector = detector_;
        index = captureIndex_;
        ended = captureEnded_;
    }
    if (!windows.empty()) {
        OrvexLogger::info("🎯 WATCH: new workout starting mid-window — flushing previous final set now");
        // Each set whose window ran goes now, without its rest; a newer set being captured goes
        // with them.
        for (const auto& w : windows) {
            w.task.cancel();
            flushAndTransferAfterRestWindow(w.recorder, w.detector, w.live, true, w.index);
        }
        // A current set already marked ended is left out here, since its own window entry has
        // covered it in the loop above.
        if (recorder && !ended) {
            int64_t live = 0;
            if (detector) {
                std::lock_guard<std::mutex> guard(detectorMutex_);
                live = detector->displayCount();
            }
            flushAndTransferAfterRestWindow(recorder, detector, live, true, index);
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    setIndex_ = 0;
    captureIndex_ = 0;
    // With this at 0 the next capture's index is max(current set number, 1), so numbering starts
    // again at 1 or wherever the session manager stands.
    lastEndedIndex_ = 0;
    captureEnded_ = false;
    recorder_ = nullptr;
    detector_ = nullptr;
}

// Builds a detector for the new type and runs the set's recorded samples through it, so reps
// already done are recounted under the new type. The recorder and set index stay the same, and the
// phone gets the recount as a reset.
void WatchConnectivityManager::swapDetectorWorkoutType(const std::string& workoutType) {
    std::shared_ptr<RawSetRecorder> recorder;
    int64_t index = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        recorder = detector_ ? recorder_ : nullptr;
        index = captureIndex_;
    }
    if (!recorder) {
        OrvexLogger::info("🔄 WATCH: swapDetectorWorkoutType(" + workoutType +
                          ") — no live detector, deferring to next startMotionCapture");
        return;
    }
    OrvexLogger::info("🔄 WATCH: replaying buffered samples through fresh " + workoutType + " detector");
    const auto samples = recorder->samplesSnapshot();
    auto detector = WatchRepDetectorFactory::make(workoutType, expectedReps());
    int64_t count = 0;
    {
        // The replay runs before the callback is attached, so old reps cause no second haptic and
        // no repeated rep events; only the total is sent.
        std::lock_guard<std::mutex> guard(detectorMutex_);
        for (const auto& s : samples) {
            detector->processSample(s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, s.roll, s.yaw, s.qw,
                                    s.qx, s.qy, s.qz);
        }
        count = detector->displayCount();
    }
    attachRepCallback(detector, index);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Installed only if the same recorder is still current; if a newer capture took over
        // during the replay, its own detector stays.
        if (recorder_ == recorder) detector_ = detector;
    }
    Json envelope = wire::eventEnvelope("watchRepCountReset", Json{{"count", count}, {"reason", "workoutTypeSwap"}});
    sendEnvelopeLater(std::move(envelope));
    OrvexLogger::info("🔄 WATCH: detector swapped, replay reps=" + std::to_string(count) + ", reset sent to phone");
}

}  // namespace orvex
