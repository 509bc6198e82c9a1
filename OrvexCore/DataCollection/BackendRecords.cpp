#include "OrvexCore/DataCollection/BackendRecords.hpp"

namespace orvex {

namespace {

std::vector<std::string> stringList(const Json& object, std::string_view key) {
    const Json& list = json::requireKey(object, key);
    if (!list.is_array()) {
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            std::string("Expected to decode Array<String> but found ") + json::typeName(list) +
                                " instead for key \"" + std::string(key) + "\".");
    }
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(json::asString(item, key));
    return out;
}

}  // namespace

void to_json(Json& j, const WorkoutSubmission& value) {
    j = Json::object();
    j["clientId"] = value.clientId;
    j["deviceId"] = value.deviceId;
    j["workout"] = value.workout;
    j["timestamp"] = json::encodeDate(value.timestamp);
}

void from_json(const Json& j, WorkoutSubmission& value) {
    json::requireObject(j);
    value.clientId = json::requireString(j, "clientId");
    value.deviceId = json::requireString(j, "deviceId");
    value.workout = json::requireKey(j, "workout").get<WorkoutResult>();
    value.timestamp = json::requireDate(j, "timestamp");
}

void to_json(Json& j, const AirPodsModelList& value) {
    j = Json::object();
    j["pro"] = value.pro;
    j["max"] = value.max;
    j["inEar"] = value.inEar;
}

void from_json(const Json& j, AirPodsModelList& value) {
    json::requireObject(j);
    value.pro = stringList(j, "pro");
    value.max = stringList(j, "max");
    value.inEar = stringList(j, "inEar");
}

void to_json(Json& j, const ClientInfo& value) {
    j = Json::object();
    j["clientId"] = value.clientId;
    j["name"] = value.name;
    json::putOptional(j, "dataCollectionEnabled", value.dataCollectionEnabled);
    json::putOptional(j, "feedbackSheetEnabled", value.feedbackSheetEnabled);
    if (value.airpodsModels) j["airpodsModels"] = *value.airpodsModels;
}

void from_json(const Json& j, ClientInfo& value) {
    json::requireObject(j);
    value.clientId = json::requireString(j, "clientId");
    value.name = json::requireString(j, "name");
    value.dataCollectionEnabled = json::optionalBool(j, "dataCollectionEnabled");
    value.feedbackSheetEnabled = json::optionalBool(j, "feedbackSheetEnabled");
    value.airpodsModels.reset();
    if (const Json* models = json::findKey(j, "airpodsModels"); models && !models->is_null()) {
        value.airpodsModels = models->get<AirPodsModelList>();
    }
}

}  // namespace orvex
