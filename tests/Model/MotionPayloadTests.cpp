/*
 * Checks how one motion sample turns into JSON text and back. Seven fields are required and
 * sixteen are optional; an absent optional is left out of the text, and the order of the keys is
 * fixed. The tests start from one shared minimal sample, given both as text and as an object, and
 * change single fields to reach each decoding rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OrvexCore/Model/MotionPayload.hpp"

using namespace orvex;

namespace {

// Compared character for character with the dumped sample, so key order and number format matter
// here as well as the values.
const char* kRequiredOnly =
    R"({"timestamp":10.5,"accelerationX":0.1,"accelerationY":-0.2,"accelerationZ":0.98,)"
    R"("rotationX":1.0,"rotationY":2.0,"rotationZ":3.0})";

// Builds the object that matches kRequiredOnly. The sixteen empty arguments stand for the optional
// fields in constructor order, so a new optional parameter has to be added here too.
MotionPayload requiredOnly() {
    const auto no = std::nullopt;
    return MotionPayload(Date::fromTimeIntervalSinceReferenceDate(10.5), 0.1, -0.2, 0.98, 1.0, 2.0, 3.0, no, no,
                         no, no, no, no, no, no, no, no, no, no, no, no, no, no);
}

}  // namespace

TEST(MotionPayload, RequiredFieldsOnly) {
    auto sample = requiredOnly();
    Json j = sample;
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(json::dump(j), kRequiredOnly);
    auto back = json::parse(kRequiredOnly).get<MotionPayload>();
    EXPECT_EQ(back, sample);
    // The optionals are tested for presence, not value: a stored 0.0 would also count as present
    // and fail this check.
    EXPECT_FALSE(back.gravityX || back.pitch || back.quatW || back.magX || back.magAccuracy || back.heading ||
                 back.sensorTimestamp);
}

TEST(MotionPayload, AllKeysInFieldOrderAndRoundTrip) {
    auto sample = requiredOnly();
    sample.gravityX = 0.01, sample.gravityY = 0.02, sample.gravityZ = -1.0;
    sample.pitch = 0.3, sample.roll = -0.4, sample.yaw = 1.5;
    sample.quatW = 0.9, sample.quatX = 0.1, sample.quatY = 0.2, sample.quatZ = 0.3;
    sample.magX = 12.5, sample.magY = -3.25, sample.magZ = 40.0;
    sample.magAccuracy = 2;
    sample.heading = 270.0;
    sample.sensorTimestamp = 12345.678;
    Json j = sample;
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "timestamp", "accelerationX", "accelerationY", "accelerationZ", "rotationX", "rotationY",
                        "rotationZ", "gravityX", "gravityY", "gravityZ", "pitch", "roll", "yaw", "quatW", "quatX",
                        "quatY", "quatZ", "magX", "magY", "magZ", "magAccuracy", "heading", "sensorTimestamp"}));
    // The accuracy must stay an integer in the JSON (2, not 2.0), because decoding rejects a
    // fraction such as 2.5.
    EXPECT_TRUE(j["magAccuracy"].is_number_integer());
    EXPECT_EQ(json::parse(json::dump(j)).get<MotionPayload>(), sample);

    // Some present, some absent: both survive.
    auto partial = requiredOnly();
    partial.roll = 0.5;
    // Zero is a real reading and must come back as 0, not as absent.
    partial.magAccuracy = 0;
    auto back = json::parse(json::dump(Json(partial))).get<MotionPayload>();
    EXPECT_EQ(back, partial);
    EXPECT_EQ(back.pitch, std::nullopt);
}

TEST(MotionPayload, DecodingRules) {
    auto j = json::parse(kRequiredOnly);
    j["magAccuracy"] = 2;
    j["heading"] = 90;  // an integer number reads as a double
    j["unknown"] = "ignored";
    auto sample = j.get<MotionPayload>();
    EXPECT_EQ(sample.magAccuracy, 2);
    EXPECT_EQ(sample.heading, 90.0);

    auto noRotation = json::parse(kRequiredOnly);
    noRotation.erase("rotationZ");
    try {
        (void)noRotation.get<MotionPayload>();
        // Reached only if nothing was thrown; without it a decoder that accepts the missing key
        // would pass unnoticed.
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "No value associated with key \"rotationZ\".");
    }
    auto fraction = json::parse(kRequiredOnly);
    fraction["magAccuracy"] = 2.5;
    EXPECT_THROW((void)fraction.get<MotionPayload>(), DecodingError);
    auto text = json::parse(kRequiredOnly);
    text["gravityX"] = "0.1";
    EXPECT_THROW((void)text.get<MotionPayload>(), DecodingError);
    EXPECT_THROW((void)json::parse("[1,2]").get<MotionPayload>(), DecodingError);
}

TEST(MotionPayload, NonFiniteValuesHaveADefinedTextForm) {
    auto sample = requiredOnly();
    // NaN has no JSON number, so it is written as null. In a required field that null cannot be
    // read back, so such a sample can be written but not decoded.
    sample.accelerationX = std::nan("");
    sample.heading = std::numeric_limits<double>::infinity();
    auto text = json::dump(Json(sample));
    EXPECT_NE(text.find(R"("accelerationX":null)"), std::string::npos) << text;
    EXPECT_THROW((void)json::parse(text).get<MotionPayload>(), DecodingError);

    // With the required field finite again, decoding succeeds and shows the optional case: an
    // infinite heading is lost and comes back as absent.
    sample.accelerationX = 0.0;
    auto back = json::parse(json::dump(Json(sample))).get<MotionPayload>();
    EXPECT_EQ(back.heading, std::nullopt);
}
