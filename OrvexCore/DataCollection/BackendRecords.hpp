#pragma once

// The records that travel over the backend requests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// The body of "submitSDKWorkout". `timestamp` is when the submission was built.
struct WorkoutSubmission {
    std::string clientId;
    std::string deviceId;
    WorkoutResult workout;
    Date timestamp;

    bool operator==(const WorkoutSubmission&) const = default;
};
void to_json(Json& j, const WorkoutSubmission& value);
void from_json(const Json& j, WorkoutSubmission& value);

// AirPods model names by kind; every key is required when decoding.
struct AirPodsModelList {
    std::vector<std::string> pro;
    std::vector<std::string> max;
    std::vector<std::string> inEar;

    bool operator==(const AirPodsModelList&) const = default;
};
void to_json(Json& j, const AirPodsModelList& value);
void from_json(const Json& j, AirPodsModelList& value);

// The client's record: identity, data-collection switches and AirPods model list. Absent
// optional fields are left out when encoding.
struct ClientInfo {
    std::string clientId;
    std::string name;
    std::optional<bool> dataCollectionEnabled;
    std::optional<bool> feedbackSheetEnabled;
    std::optional<AirPodsModelList> airpodsModels;

    bool operator==(const ClientInfo&) const = default;
};
void to_json(Json& j, const ClientInfo& value);
void from_json(const Json& j, ClientInfo& value);

// Where and how one upload goes, made from the answer to "getSDKMotionUploadURL".
struct MotionUploadSignature {
    URL uploadURL;
    std::string objectPath;
    Date expiresAt;
    std::map<std::string, std::string> requiredHeaders;
};

}  // namespace orvex
