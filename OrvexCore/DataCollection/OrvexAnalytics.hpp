#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/BackendRecords.hpp"
#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

class SDKBackendClient;
class UsageMeter;
class DataCollectionManager;
class RawSetUploader;
class UserDefaults;
class AppServices;

// Where the set-up takes the client's identity and choices from. It answers once, before
// fetchClientRecord returns or later from any thread, with the client id and settings, the
// client's full record, or a failure (whose error may be null).
class ClientRecordSource {
public:
    struct Settings {
        std::string clientId;
        OrvexClientSettings settings;
    };
    struct Failure {
        std::exception_ptr error;
    };
    using Record = std::variant<Settings, ClientInfo, Failure>;
    using Delivery = std::function<void(Record)>;

    virtual ~ClientRecordSource() = default;
    virtual void fetchClientRecord(const std::string& apiKey, Delivery deliver) = 0;
};

// The kit's state of initialisation and the reporter of finished workouts: each one is
// submitted with the device id ("mau"), counted on the device ("aggregate") or dropped
// ("none"). Reports run on a serial queue of their own, since backend requests block.
// Create it with std::make_shared: a report keeps the object alive until it has run.
class OrvexAnalytics : public std::enable_shared_from_this<OrvexAnalytics> {
public:
    using Completion = std::function<void(bool success, std::exception_ptr error)>;

    // Null members mean the shared services; no client-record source means the defaults with
    // the client id "local".
    struct Collaborators {
        std::shared_ptr<SDKBackendClient> backendClient;
        std::shared_ptr<UsageMeter> usageMeter;
        std::shared_ptr<DataCollectionManager> dataCollection;
        std::shared_ptr<RawSetUploader> uploader;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<AppServices> appServices;
        std::shared_ptr<ClientRecordSource> clientRecordSource;
    };

    static constexpr const char* airpodsModelsKey = "com.orvex.sdk.airpodsModels.v1";
    static constexpr const char* localClientId = "local";

    static std::shared_ptr<OrvexAnalytics> shared();

    OrvexAnalytics();
    explicit OrvexAnalytics(Collaborators collaborators);
    virtual ~OrvexAnalytics() = default;

    std::optional<std::string> apiKey() const;
    bool isInitialized() const;
    std::optional<std::string> clientId() const;
    std::optional<std::string> deviceId() const;
    UsageReporting usageReporting() const;
    std::optional<AirPodsModelList> airpodsModels() const;

    // Where the next set-up takes the client's record from (null: the defaults).
    void setClientRecordSource(std::shared_ptr<ClientRecordSource> source);

    virtual void initialize(const std::string& apiKey, Completion completion);
    virtual void applyClientInfo(const ClientInfo& info);
    // Returns at once; the report runs on the reports queue.
    virtual void trackWorkoutCompletion(const WorkoutResult& result);
    // Blocks while the request is under way; never throws.
    virtual void submitWorkout(const WorkoutResult& result, const std::string& clientId, const std::string& deviceId);

    // Base64 of the bundle identifier (or "unknown"), "_" and the vendor UUID (or a new one).
    std::string makeDeviceId();
    std::optional<AirPodsModelList> loadCachedAirPodsModels();
    void cacheAirPodsModels(const AirPodsModelList& models);

private:
    void finishSetUp(ClientRecordSource::Record record, const std::string& apiKey, const Completion& completion);
    void setDataCollectionSwitches(bool serverEnabled, bool feedbackSheet);
    void report(std::function<void(OrvexAnalytics&)> work);

    std::shared_ptr<SDKBackendClient> backend() const;
    std::shared_ptr<UsageMeter> meter() const;
    std::shared_ptr<DataCollectionManager> dataCollection() const;
    std::shared_ptr<RawSetUploader> uploader() const;
    std::shared_ptr<UserDefaults> defaults() const;
    std::shared_ptr<AppServices> appServices() const;

    Collaborators collaborators_;
    SerialQueue reports_{"com.orvex.OrvexAnalytics.reports"};

    // Written by the set-up and read by the reports, which may run on other threads.
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
    bool isInitialized_ = false;
    std::optional<std::string> clientId_;
    std::optional<std::string> deviceId_;
    UsageReporting usageReporting_ = UsageReporting::mau;
    std::optional<AirPodsModelList> airpodsModels_;
};

}  // namespace orvex
