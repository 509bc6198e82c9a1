/*
 * Sets the kit up for an API key and reports finished workouts in the way the client's settings
 * choose. initialize stores the key and device id, and finishSetUp then applies the client's
 * record, gives the backend its key, sets the data-collection switches and drains the uploader.
 * Workouts tracked before that has succeeded are skipped. mutex_ guards the set-up state and is
 * held for short reads and writes, never across a call to the backend, the uploader or a
 * completion.
 */
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"

#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/DataCollection/UsageMeter.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<OrvexAnalytics> OrvexAnalytics::shared() {
    static SharedInstance<OrvexAnalytics> instance("OrvexAnalytics", [] { return std::make_shared<OrvexAnalytics>(); });
    return instance.get();
}

OrvexAnalytics::OrvexAnalytics() : OrvexAnalytics(Collaborators{}) {}

OrvexAnalytics::OrvexAnalytics(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

// This and the five getters below choose at each call, so a shared service isn't fetched until it
// is needed. The members they read don't change after construction and are read without mutex_;
// clientRecordSource can change and is guarded.
std::shared_ptr<SDKBackendClient> OrvexAnalytics::backend() const {
    return collaborators_.backendClient ? collaborators_.backendClient : SDKBackendClient::shared();
}
std::shared_ptr<UsageMeter> OrvexAnalytics::meter() const {
    return collaborators_.usageMeter ? collaborators_.usageMeter : UsageMeter::shared();
}
std::shared_ptr<DataCollectionManager> OrvexAnalytics::dataCollection() const {
    return collaborators_.dataCollection ? collaborators_.dataCollection : DataCollectionManager::shared();
}
std::shared_ptr<RawSetUploader> OrvexAnalytics::uploader() const {
    return collaborators_.uploader ? collaborators_.uploader : RawSetUploader::shared();
}
std::shared_ptr<UserDefaults> OrvexAnalytics::defaults() const {
    return collaborators_.defaults ? collaborators_.defaults : UserDefaults::standard();
}
std::shared_ptr<AppServices> OrvexAnalytics::appServices() const {
    return collaborators_.appServices ? collaborators_.appServices : AppServices::shared();
}

// Like the getters below, returns a copy made under the mutex. Two calls in a row may straddle a
// set-up, so code that needs several values together should copy them under one lock, as
// trackWorkoutCompletion does.
std::optional<std::string> OrvexAnalytics::apiKey() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return apiKey_;
}
bool OrvexAnalytics::isInitialized() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return isInitialized_;
}
std::optional<std::string> OrvexAnalytics::clientId() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return clientId_;
}
std::optional<std::string> OrvexAnalytics::deviceId() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deviceId_;
}
UsageReporting OrvexAnalytics::usageReporting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return usageReporting_;
}
std::optional<AirPodsModelList> OrvexAnalytics::airpodsModels() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return airpodsModels_;
}

// initialize reads the source once, so a set-up that has passed that point isn't affected by the
// change.
void OrvexAnalytics::setClientRecordSource(std::shared_ptr<ClientRecordSource> source) {
    std::lock_guard<std::mutex> guard(mutex_);
    collaborators_.clientRecordSource = std::move(source);
}

// Work runs in the order it was queued, one piece at a time. shared_from_this throws
// std::bad_weak_ptr when no shared_ptr owns the object.
void OrvexAnalytics::report(std::function<void(OrvexAnalytics&)> work) {
    reports_.async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

// The switches belong to the manager and are guarded by its lock, not by mutex_.
// deliverWatchSetCSV drops files while serverEnabled is false.
void OrvexAnalytics::setDataCollectionSwitches(bool serverEnabled, bool feedbackSheet) {
    auto dc = dataCollection();
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->serverEnabled = serverEnabled;
    }
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->feedbackSheetServerEnabled = feedbackSheet;
    }
}

// The key and device id are stored before the client's record is known, and they stay if fetching
// it fails. isInitialized_ is what tells whether a set-up has succeeded.
void OrvexAnalytics::initialize(const std::string& apiKey, Completion completion) {
    const std::string deviceId = makeDeviceId();
    std::shared_ptr<ClientRecordSource> source;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        apiKey_ = apiKey;
        deviceId_ = deviceId;
        // Copied so that the fetch runs without mutex_. A source may answer before
        // fetchClientRecord returns, and finishSetUp would then lock the same non-recursive mutex
        // on the same thread.
        source = collaborators_.clientRecordSource;
    }
    {
        // The manager keeps its own copy, which watch files need: without it they are dropped.
        auto dc = dataCollection();
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->deviceId = deviceId;
    }
    if (!source) {
        // Without a source the whole set-up, completion included, runs before initialize returns.
        finishSetUp(ClientRecordSource::Settings{localClientId, OrvexClientSettings{}}, apiKey, completion);
        return;
    }
    source->fetchClientRecord(apiKey, [self = shared_from_this(), apiKey, completion](ClientRecordSource::Record record) {
        self->finishSetUp(std::move(record), apiKey, completion);
    });
}

// Runs on whichever thread the source answers from, and so does the completion.
void OrvexAnalytics::finishSetUp(ClientRecordSource::Record record, const std::string& apiKey,
                                 const Completion& completion) {
    // A failure changes no state, so an earlier successful set-up stays in force. The error may be
    // null, which leaves the success flag as the sure sign for the caller.
    if (auto* failure = std::get_if<ClientRecordSource::Failure>(&record)) {
        OrvexLogger::error("❌ Failed to initialize SDK: " + localizedDescription(failure->error));
        if (completion) completion(false, failure->error);
        return;
    }
    std::string id;
    bool flushAfter = false;
    if (auto* settings = std::get_if<ClientRecordSource::Settings>(&record)) {
        id = settings->clientId;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            clientId_ = id;
            isInitialized_ = true;
            usageReporting_ = settings->settings.usageReporting;
        }
        backend()->setApiKey(apiKey);
        // Settings carry no AirPods list, so the one saved from an earlier full record is used.
        // With nothing saved, the list in memory becomes empty.
        auto cached = loadCachedAirPodsModels();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            airpodsModels_ = std::move(cached);
        }
        setDataCollectionSwitches(settings->settings.rawDataCollection, settings->settings.feedbackSheet);
        uploader()->drain();
        flushAfter = true;
    } else {
        // A full record leaves usageReporting_ as it was: mau, unless an earlier set-up chose
        // otherwise.
        const auto& info = std::get<ClientInfo>(record);
        id = info.clientId;
        backend()->setApiKey(apiKey);
        applyClientInfo(info);
        // Taken only after applyClientInfo, which locks mutex_ itself and would deadlock if it
        // were already held. The scope ends before the completion runs, so the completion may call
        // the getters.
        std::lock_guard<std::mutex> guard(mutex_);
        clientId_ = id;
        isInitialized_ = true;
    }
    OrvexLogger::info("✅ Orvex SDK initialized successfully for client: " + id);
    if (completion) completion(true, nullptr);
    // Queued on the settings path alone, and after the completion, so the caller doesn't wait for
    // the flush.
    if (flushAfter) {
        report([apiKey](OrvexAnalytics& self) { self.meter()->flush(apiKey); });
    }
}

// A record without an AirPods list keeps the current list and the saved one.
void OrvexAnalytics::applyClientInfo(const ClientInfo& info) {
    if (info.airpodsModels) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            airpodsModels_ = info.airpodsModels;
        }
        cacheAirPodsModels(*info.airpodsModels);
    }
    // A switch missing from the record counts as off.
    setDataCollectionSwitches(info.dataCollectionEnabled.value_or(false), info.feedbackSheetEnabled.value_or(false));
    uploader()->drain();
}

// Copies the whole state under one lock, so client, device, key and mode come from the same
// moment. The mode then decides whether the workout is dropped, counted or submitted.
void OrvexAnalytics::trackWorkoutCompletion(const WorkoutResult& result) {
    std::optional<std::string> client;
    std::optional<std::string> device;
    std::optional<std::string> key;
    bool initialized = false;
    UsageReporting mode = UsageReporting::mau;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        initialized = isInitialized_;
        client = clientId_;
        device = deviceId_;
        key = apiKey_;
        mode = usageReporting_;
    }
    if (!initialized || !client) {
        OrvexLogger::warning("SDK not initialized, skipping workout tracking");
        return;
    }
    switch (mode) {
        case UsageReporting::none:
            return;
        case UsageReporting::aggregate: {
            if (!key) return;
            // Counted on the caller's thread before the flush is queued, so the count is already
            // made when that flush runs.
            meter()->recordWorkout(std::string(rawValue(result.workoutType)));
            OrvexLogger::info("📊 Aggregate usage recorded for client: " + *client);
            report([key = *key](OrvexAnalytics& self) { self.meter()->flush(key); });
            return;
        }
        case UsageReporting::mau: {
            if (!device) {
                OrvexLogger::warning("No deviceId for MAU submission, skipping");
                return;
            }
            OrvexLogger::info("📊 Tracking workout for client: " + *client + ", device: " + *device);
            OrvexLogger::debug("Workout: " + displayName(result.workoutType) + ", Duration: " +
                               formatDouble(result.totalDuration) + "s, Completion: " +
                               formatDouble(result.completionPercentage) + "%");
            // Captures copies, since the caller's result may be gone by the time the queue gets to
            // it.
            report([result, client = *client, device = *device](OrvexAnalytics& self) {
                self.submitWorkout(result, client, device);
            });
            return;
        }
    }
}

// The key is only checked for presence here; the backend was given its own during set-up.
void OrvexAnalytics::submitWorkout(const WorkoutResult& result, const std::string& clientId,
                                   const std::string& deviceId) {
    if (!apiKey()) {
        OrvexLogger::error("No API key available for workout submission");
        return;
    }
    // Every exception ends here as a log line, so a failed request can't escape into the reports
    // queue. The workout isn't queued again.
    try {
        backend()->submitSDKWorkout(result, clientId, deviceId);
        OrvexLogger::info("✅ Workout successfully submitted to Firebase");
    } catch (...) {
        OrvexLogger::error("❌ Failed to submit workout to Firebase: " + localizedDescription(std::current_exception()));
    }
}

// Without a vendor identifier each call makes a new UUID, so the device id then changes with every
// initialize. As an example of the encoding, bundle "a" and vendor "b" give "a_b", which becomes
// "YV9i".
std::string OrvexAnalytics::makeDeviceId() {
    const std::string vendor = appServices()->identifierForVendor().value_or(makeUUIDString());
    const std::string bundle = AppServices::mainBundleIdentifier().value_or("unknown");
    return base64Encoded(bundle + "_" + vendor);
}

// Saved bytes that don't parse, or don't have the list's shape, count as no cache and don't fail
// the set-up.
std::optional<AirPodsModelList> OrvexAnalytics::loadCachedAirPodsModels() {
    auto bytes = defaults()->data(airpodsModelsKey);
    if (!bytes) return std::nullopt;
    try {
        return json::parse(std::string(bytes->begin(), bytes->end())).get<AirPodsModelList>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// If the list can't be turned into text, nothing is written and the previously saved one stays.
void OrvexAnalytics::cacheAirPodsModels(const AirPodsModelList& models) {
    std::string text;
    try {
        text = Json(models).dump();
    } catch (const std::exception&) {
        return;
    }
    defaults()->setData(airpodsModelsKey, Bytes(text.begin(), text.end()));
}

}  // namespace orvex
