#include "OrvexCore/DataCollection/DataCollectionManager.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/RestAnalyzer.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {
namespace {

std::optional<std::string> modelOf(const std::optional<std::string>& deviceLabel) {
    if (deviceLabel == "airpods_max") return std::string("max");
    if (deviceLabel == "airpods_pro") return std::string("pro");
    return std::nullopt;
}

bool isWatchLabel(const std::string& deviceLabel) { return deviceLabel == "apple_watch"; }

int64_t plusOne(int64_t value) { return value == std::numeric_limits<int64_t>::max() ? value : value + 1; }

}  // namespace

std::shared_ptr<DataCollectionManager> DataCollectionManager::shared() {
    static SharedInstance<DataCollectionManager> instance("DataCollectionManager",
                                                          [] { return std::make_shared<DataCollectionManager>(); });
    return instance.get();
}

DataCollectionManager::DataCollectionManager(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), anchor_(std::make_shared<Anchor>(Anchor{this})) {
    auto services = collaborators_.appServices ? collaborators_.appServices : AppServices::shared();
    std::weak_ptr<Anchor> weak = anchor_;
    services->addDidBecomeActiveObserver([weak] {
        if (auto anchor = weak.lock()) anchor->self->onForeground();
    });
}

DataCollectionManager::~DataCollectionManager() {
    anchor_.reset();
    // A deadline never outlives its record's manager.
    for (auto& [index, set] : pendingSets) {
        if (set.verdictTimeoutTask) set.verdictTimeoutTask->cancel();
    }
}

std::shared_ptr<RawSetUploader> DataCollectionManager::uploader() const {
    return collaborators_.uploader ? collaborators_.uploader : RawSetUploader::shared();
}

std::string DataCollectionManager::makeLowercasedUUID() {
    std::string uuid = makeUUIDString();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return uuid;
}

bool DataCollectionManager::isCollectionEnabled() const {
    std::lock_guard<RecursiveLock> guard(lock);
    return serverEnabled && deviceId.has_value();
}

void DataCollectionManager::onForeground() { uploader()->drain(); }

void DataCollectionManager::startWorkout(const std::string& exerciseName, const std::string& label) {
    if (!isCollectionEnabled()) return;
    std::lock_guard<RecursiveLock> guard(lock);
    if (workoutUUID) {
        OrvexLogger::info("DataCollection: startWorkout ignored — already collecting set " + std::to_string(setIndex) +
                          " of " + *workoutUUID);
        return;
    }
    workoutUUID = makeLowercasedUUID();
    exercise = exerciseName;
    deviceLabel = label;
    setIndex = 0;
    recorder = std::make_shared<RawSetRecorder>(isWatchLabel(label) ? RawSetRecorder::Schema::watch22
                                                                    : RawSetRecorder::Schema::airpods13);
    OrvexLogger::info("DataCollection started: " + exerciseName + "/" + label + " workoutUUID=" + *workoutUUID);
}

std::shared_ptr<RawSetRecorder> DataCollectionManager::activeRecorder() const {
    std::lock_guard<RecursiveLock> guard(lock);
    return isCollectionEnabled() ? recorder : nullptr;
}

void DataCollectionManager::updateExercise(const std::string& exerciseName) {
    std::lock_guard<RecursiveLock> guard(lock);
    if (workoutUUID) exercise = exerciseName;
}

void DataCollectionManager::setEnded(int64_t reps, bool endedEarly, std::optional<double> verdictTimeout,
                                     std::optional<int64_t> givenIndex) {
    int64_t index = 0;
    int64_t clampedReps = std::max<int64_t>(reps, 0);
    bool watch = false;
    bool feedback = false;
    std::string setExercise;
    std::optional<std::string> model;
    std::optional<ReadySet> displacedUpload;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        if (!serverEnabled || !deviceId || !recorder || !workoutUUID || !exercise || !deviceLabel) return;
        index = givenIndex ? *givenIndex : plusOne(setIndex);
        setIndex = givenIndex ? std::max(*givenIndex, setIndex) : plusOne(setIndex);
        recorder->markActiveEnd();

        PendingSet set;
        set.setIndex = index;
        set.reps = clampedReps;
        set.workoutUUID = *workoutUUID;
        set.exercise = *exercise;
        set.deviceLabel = *deviceLabel;
        set.deviceId = *deviceId;
        set.endedEarly = endedEarly;
        if (auto it = pendingSets.find(index); it != pendingSets.end()) {
            // The record it replaces keeps no deadline running.
            if (it->second.verdictTimeoutTask) it->second.verdictTimeoutTask->cancel();
            if (it->second.workoutUUID != *workoutUUID) displacedUpload = settleDisplacedRecord(it->second, index);
        }
        pendingSets.insert_or_assign(index, std::move(set));

        watch = isWatchLabel(*deviceLabel);
        feedback = feedbackSheetServerEnabled;
        setExercise = *exercise;
        model = modelOf(deviceLabel);
    }
    if (displacedUpload) upload(*displacedUpload);
    OrvexLogger::info("DataCollection: set " + std::to_string(index) + " ended, reps=" + std::to_string(reps) +
                      ", buffering rest data");

    std::weak_ptr<DataCollectionManager> weak = weak_from_this();
    if (watch) {
        std::optional<EarlyWatchFile> early;
        {
            std::lock_guard<RecursiveLock> guard(lock);
            if (auto held = earlyWatchFiles_.find(index); held != earlyWatchFiles_.end()) {
                early = std::move(held->second);
                earlyWatchFiles_.erase(held);
            }
            if (auto it = pendingSets.find(index); it != pendingSets.end()) {
                it->second.restVerdict = early ? early->restVerdict : RestVerdict::quiet();
                if (early) it->second.csv = early->csv;
            }
        }
        if (early) {
            logWatchCSVAttached(index, early->csv.size(), early->restVerdict);
        } else {
            OrvexLogger::info("DataCollection: set " + std::to_string(index) +
                              " is watch — awaiting transferFile from watch");
        }
    } else if (endedEarly) {
        OrvexLogger::info("DataCollection: set " + std::to_string(index) +
                          " ended early — snapshotting immediately, skipping rest analysis");
        analysisQueue.async([weak, index] {
            if (auto self = weak.lock()) self->finishEndedEarlySet(index);
        });
    } else {
        analysisQueue.asyncAfter(restWindowSeconds, [weak, index, setExercise, model, clampedReps] {
            if (auto self = weak.lock()) self->runRestAnalysis(index, setExercise, model, clampedReps);
        });
    }

    if (!feedback) {
        resolveVerdict(index, UserVerdict::skip());
    } else if (verdictTimeout && *verdictTimeout > 0.0) {
        armVerdictTimeout(index, *verdictTimeout);
    }
}

std::optional<DataCollectionManager::ReadySet> DataCollectionManager::settleDisplacedRecord(PendingSet& displaced,
                                                                                           int64_t index) {
    if (!displaced.verdictResolved) {
        // As its deadline would have resolved it.
        displaced.userVerdict = UserVerdict::skip();
        displaced.verdictResolved = true;
        displaced.verdictTimeoutTask.reset();
        displaced.verdictDeadline.reset();
        displaced.pausedRemaining.reset();
    }
    if (displaced.isReady()) return readySet(displaced, schemaVersion);
    OrvexLogger::info("DataCollection: set " + std::to_string(index) + " of " + displaced.workoutUUID +
                      " dropped unfinished — set " + std::to_string(index) + " of " + workoutUUID.value_or("") +
                      " ended under its index");
    return std::nullopt;
}

bool DataCollectionManager::isNewestOfOpenWorkout(int64_t index) const {
    std::lock_guard<RecursiveLock> guard(lock);
    if (!workoutUUID) return false;
    auto it = pendingSets.find(index);
    if (it == pendingSets.end() || it->second.workoutUUID != *workoutUUID) return false;
    for (auto later = std::next(it); later != pendingSets.end(); ++later) {
        if (later->second.workoutUUID == *workoutUUID) return false;
    }
    return true;
}

void DataCollectionManager::finishEndedEarlySet(int64_t index) {
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(index);
        if (it == pendingSets.end()) return;
        PendingSet& set = it->second;
        if (!set.csv) {
            if (recorder && isNewestOfOpenWorkout(index)) set.csv = recorder->snapshotAndReset();
            set.restVerdict = RestVerdict::quiet();
        } else if (!set.restVerdict) {
            set.restVerdict = RestVerdict::quiet();
        }
    }
    handOff(index);
}

void DataCollectionManager::runRestAnalysis(int64_t index, const std::string& setExercise,
                                            const std::optional<std::string>& model, int64_t liveRepCount) {
    if (auto snapshot = restAnalysisSnapshot(index)) {
        const RestVerdict verdict =
            RestAnalyzer::analyze(snapshot->samples, snapshot->activeEndedAt, setExercise, model, liveRepCount);
        OrvexLogger::info("RestAnalyzer set " + std::to_string(index) + ": " + verdict.token() +
                          " (live=" + std::to_string(liveRepCount) + ")");
        std::lock_guard<RecursiveLock> guard(lock);
        if (auto it = pendingSets.find(index); it != pendingSets.end()) it->second.restVerdict = verdict;
    }
    handOff(index);
}

std::optional<DataCollectionManager::RestSnapshot> DataCollectionManager::restAnalysisSnapshot(int64_t index) {
    std::lock_guard<RecursiveLock> guard(lock);
    auto it = pendingSets.find(index);
    if (it == pendingSets.end()) return std::nullopt;
    PendingSet& set = it->second;
    if (set.csv && set.restVerdict) return std::nullopt;
    if (!recorder) return std::nullopt;
    RestSnapshot snapshot{recorder->samplesSnapshot(), recorder->activeEndedAtTimestamp()};
    if (!set.csv && isNewestOfOpenWorkout(index)) set.csv = recorder->snapshotAndReset();
    return snapshot;
}

std::optional<DataCollectionManager::EarlyAnalysis> DataCollectionManager::takeBufferingSetForEarlyAnalysis() {
    std::lock_guard<RecursiveLock> guard(lock);
    if (!recorder || !workoutUUID) return std::nullopt;
    // The open workout's newest earbud set still without a CSV. A watch set's CSV and verdict
    // come from the watch; the phone's recorder is not that set's recording.
    PendingSet* buffering = nullptr;
    for (auto& [index, set] : pendingSets) {
        if (!set.csv && set.workoutUUID == *workoutUUID && !isWatchLabel(set.deviceLabel)) buffering = &set;
    }
    if (!buffering) return std::nullopt;
    EarlyAnalysis early;
    early.setIndex = buffering->setIndex;
    early.snapshot = {recorder->samplesSnapshot(), recorder->activeEndedAtTimestamp()};
    buffering->csv = recorder->snapshotAndReset();
    early.model = modelOf(deviceLabel);
    early.exercise = exercise.value_or("squat");
    early.liveRepCount = buffering->reps;
    return early;
}

void DataCollectionManager::runEarlyRestAnalysis() {
    auto early = takeBufferingSetForEarlyAnalysis();
    if (!early) return;
    const RestVerdict verdict = RestAnalyzer::analyze(early->snapshot.samples, early->snapshot.activeEndedAt,
                                                      early->exercise, early->model, early->liveRepCount);
    OrvexLogger::info("RestAnalyzer set " + std::to_string(early->setIndex) + " (early, next-set-start): " +
                      verdict.token());
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(early->setIndex);
        if (it != pendingSets.end() && !it->second.restVerdict) it->second.restVerdict = verdict;
    }
    handOff(early->setIndex);
}

std::vector<int64_t> DataCollectionManager::readySetIndices() const {
    std::lock_guard<RecursiveLock> guard(lock);
    std::vector<int64_t> indices;
    for (const auto& [index, set] : pendingSets) {
        if (set.isReady()) indices.push_back(index);
    }
    return indices;
}

void DataCollectionManager::endWorkout() {
    runEarlyRestAnalysis();
    for (int64_t index : readySetIndices()) handOff(index);
    bool wasOpen = false;
    std::vector<ReadySet> orphans;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        // Files whose set the phone never ended go up on their own, as they would have on arrival.
        for (const auto& [index, file] : std::exchange(earlyWatchFiles_, {})) {
            if (auto orphan = orphanUpload(index, file)) orphans.push_back(std::move(*orphan));
        }
        wasOpen = workoutUUID.has_value();
        workoutUUID.reset();
        exercise.reset();
        deviceLabel.reset();
        recorder.reset();
        setIndex = 0;
    }
    for (const auto& orphan : orphans) upload(orphan);
    if (wasOpen) uploader()->drain();
}

void DataCollectionManager::handOff(int64_t index) {
    if (auto ready = takeReadySet(index)) upload(*ready);
}

void DataCollectionManager::upload(const ReadySet& ready) { uploader()->enqueue(ready.csv, ready.labels, ready.deviceId); }

}  // namespace orvex
