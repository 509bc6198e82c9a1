/*
 * Checks the connectivity layer from outside by comparing exact JSON text, decoded values and
 * thrown errors. The message tests go both ways, value to text and text to value, so a renamed key
 * or reordered field fails even where a plain round trip would still succeed. The link tests cover
 * typed readers that take one field out of a dictionary and give nothing when its value has
 * another kind. The wire tests cover the envelopes put around events and the sorting of incoming
 * dictionaries into forms. Apart from the squat() helper the tests share nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexConnectivity/Watch/WatchMessage.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

WorkoutConfig squat() { return WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, true, DeviceType::watch); }

TEST(WatchMessage, EveryCaseCodesAsOneMemberNamedAfterItAndReadsBack) {
    // Whole doubles keep their fraction (60.0) while integers print bare (60), so the text also
    // pins the number type of each field. Field order counts too, because the dumps are compared
    // as strings.
    const std::vector<std::pair<WatchMessage, std::string>> cases{
        {{WatchMessage::LaunchWatchUI{}}, R"({"launchWatchUI":{}})"},
        {{WatchMessage::RepCompleted{3, 2}}, R"({"repCompleted":{"rep":3,"inSet":2}})"},
        {{WatchMessage::RestTimerUpdate{30, 60}}, R"({"restTimerUpdate":{"remaining":30,"total":60}})"},
        {{WatchMessage::RestTimerStarted{1.5, 60.0, true}},
         R"({"restTimerStarted":{"startTimestamp":1.5,"duration":60.0,"autoStartLift":true}})"},
        {{WatchMessage::RestTimerPaused{2.0, 10.5}}, R"({"restTimerPaused":{"pauseTimestamp":2.0,"remainingTime":10.5}})"},
        {{WatchMessage::RestTimerResumed{3.0, 9.5}}, R"({"restTimerResumed":{"resumeTimestamp":3.0,"remainingTime":9.5}})"},
        {{WatchMessage::RestTimerSkipped{}}, R"({"restTimerSkipped":{}})"},
        {{WatchMessage::RestTimerCompleted{}}, R"({"restTimerCompleted":{}})"},
        {{WatchMessage::WorkoutEnded{}}, R"({"workoutEnded":{}})"},
        {{WatchMessage::WatchReady{}}, R"({"watchReady":{}})"},
        {{WatchMessage::WatchError{"sensor \"x\" lost"}}, R"({"watchError":{"_0":"sensor \"x\" lost"}})"},
        {{WatchMessage::PauseRestRequest{4.25}}, R"({"pauseRestRequest":{"timestamp":4.25}})"},
        {{WatchMessage::ResumeRestRequest{5.0}}, R"({"resumeRestRequest":{"timestamp":5.0}})"},
        {{WatchMessage::SkipRestRequest{}}, R"({"skipRestRequest":{}})"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(json::dump(Json(message)), text);
        EXPECT_EQ(WatchMessage::decode(json::parse(text)), message) << text;
    }
    // The cases that carry a config or a result are checked by a round trip through encoded()
    // alone, without fixed text.
    const WatchMessage started{WatchMessage::WorkoutStarted{squat()}};
    EXPECT_EQ(WatchMessage::decode(started.encoded()), started);
    TestEnvironment env;
    WorkoutSession session(squat());
    session.completedReps = {10};
    const auto result = WorkoutResult::from(session, env.now(), WorkoutStatus::completed());
    const WatchMessage ended{WatchMessage::WorkoutEnded{result}};
    EXPECT_EQ(WatchMessage::decode(ended.encoded()), ended);
}

TEST(WatchMessage, DecodingTakesTheOneCaseNameAndFailsOtherwise) {
    // Keys that are no case name are skipped, so "hello" does not count towards the one expected
    // key, and the unknown "x" inside the payload does no harm.
    EXPECT_EQ(WatchMessage::decode(json::parse(R"({"hello":1,"watchReady":{"x":1}})")),
              (WatchMessage{WatchMessage::WatchReady{}}));
    // A null result reads the same as an absent one.
    EXPECT_EQ(WatchMessage::decode(json::parse(R"({"workoutEnded":{"result":null}})")),
              (WatchMessage{WatchMessage::WorkoutEnded{}}));
    // No case name, two of them, and one with a wrong capital: the last counts as zero, since
    // names are matched by exact spelling.
    for (const char* text : {"{}", R"({"watchReady":{},"skipRestRequest":{}})", R"({"WatchReady":{}})"}) {
        try {
            WatchMessage::decode(json::parse(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.") << text;
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
        }
    }
    // In order: a missing field, a wrong key, text for a number, an array as payload, an
    // incomplete config, an array at the top and broken JSON. The raw bytes go in here, so a parse
    // failure must also surface as DecodingError.
    for (const char* text : {R"({"restTimerStarted":{"startTimestamp":1,"duration":60}})",
                             R"({"watchError":{"message":"x"}})", R"({"repCompleted":{"rep":"3","inSet":1}})",
                             R"({"repCompleted":[]})", R"({"workoutStarted":{"config":{"sets":3}}})", "[1]", "nul"}) {
        EXPECT_THROW(WatchMessage::decode(Bytes(text, text + std::strlen(text))), DecodingError) << text;
    }
}

TEST(WatchWorkoutState, SnapshotsTheSessionAndNeedsEveryField) {
    TestEnvironment env;
    WorkoutSession session(squat());
    // Two finished sets make the current one number 3. The totalReps of 10 matches the config's
    // reps per set, not the 22 done so far (10 + 8 + 4).
    session.completedReps = {10, 8};
    session.currentSetRepsCompleted = 4;
    session.state = WorkoutState::resting(20, 60);
    const WatchWorkoutState state(session);
    EXPECT_EQ(json::dump(Json(state)), R"({"currentSetNumber":3,"totalSets":3,"currentSetRepsCompleted":4,)"
                                       R"("totalReps":10,"isResting":true,"isPaused":false})");
    EXPECT_EQ(WatchWorkoutState::decode(Json(state)), state);
    // Erasing one key from a valid snapshot shows that a missing flag is an error and does not
    // default to false.
    Json partial = Json(state);
    partial.erase("isPaused");
    EXPECT_THROW(WatchWorkoutState::decode(partial), DecodingError);
    EXPECT_STREQ(ConnectivityInfo::version, "1.0.0");
}

TEST(LinkValues, AValueOfAnotherKindANonFiniteNumberOrAnOverflowIsMissing) {
    Json d = Json::object();
    d["int"] = 7;
    d["whole"] = 7.0;
    d["half"] = 7.5;
    // Both this and 9.3e18 lie above the largest signed 64-bit integer, about 9.22e18, so readInt
    // must refuse them instead of wrapping or clamping.
    d["huge"] = std::numeric_limits<uint64_t>::max();
    d["big"] = 9.3e18;
    d["inf"] = std::numeric_limits<double>::infinity();
    d["nan"] = std::nan("");
    d["flag"] = true;
    d["text"] = "7";
    d["dict"] = Json{{"a", 1}};
    d["data"] = Json::binary({1, 2});
    EXPECT_EQ(link::readInt(d, "int"), 7);
    EXPECT_EQ(link::readInt(d, "whole"), 7);
    // A double passes as an integer when it is whole and in range: 7.0 reads as 7, 7.5 does not.
    // Booleans and numeric text are not converted.
    for (const char* k : {"half", "huge", "big", "inf", "nan", "flag", "text", "absent"}) EXPECT_FALSE(link::readInt(d, k)) << k;
    EXPECT_EQ(link::readDouble(d, "int"), 7.0);
    EXPECT_EQ(link::readDouble(d, "half"), 7.5);
    for (const char* k : {"inf", "nan", "flag", "text"}) EXPECT_FALSE(link::readDouble(d, k)) << k;
    EXPECT_EQ(link::readBool(d, "flag"), true);
    EXPECT_FALSE(link::readBool(d, "int"));
    EXPECT_EQ(link::readString(d, "text"), "7");
    EXPECT_FALSE(link::readString(d, "int"));
    EXPECT_TRUE(link::readDictionary(d, "dict"));
    EXPECT_FALSE(link::readDictionary(d, "data"));
    EXPECT_EQ(link::readData(d, "data"), (Bytes{1, 2}));
    // A container that is not a dictionary gives nothing instead of throwing.
    EXPECT_FALSE(link::readData(Json::array(), "data"));
}

TEST(WatchWire, EnvelopesNameTheirEventAndCarryAnId) {
    // The payload arrives with an event of its own, and the name passed as argument replaces it:
    // "other" becomes "lifting".
    Json e = wire::eventEnvelope("lifting", Json{{"event", "other"}, {"workoutType", "squat"}});
    EXPECT_EQ(json::dump(e), R"({"compressed":false,"type":"event","payload":{"event":"lifting","workoutType":"squat"}})");
    wire::stampMessageId(e);
    const std::string id = e[wire::kMessageIdKey];
    EXPECT_EQ(id.size(), 36u);
    // A second stamp must leave the existing id alone, so one envelope keeps one identity.
    wire::stampMessageId(e);
    EXPECT_EQ(e[wire::kMessageIdKey], id);
    EXPECT_EQ(json::dump(wire::startingEnvelope("host")),
              R"({"type":"event","payload":{"event":"workoutStarting","sessionMode":"host"}})");
    const auto info = wire::readWatchEnvelope(wire::watchInfoEnvelope("W", "M", "11"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "watchInfo");
    // Binary data and NaN have no JSON form, so serialize gives nothing for the whole dictionary.
    EXPECT_FALSE(wire::serialize(Json{{"d", Json::binary({1})}}));
    EXPECT_FALSE(wire::serialize(Json{{"n", std::nan("")}}));
}

TEST(WatchWire, PhoneDictionariesAreReadInTheirThreeForms) {
    struct Case {
        const char* text;
        std::string expected;  // "flat <event dump>", "legacy", "unknown"
    };
    // Inside a payload eventType wins over event and comes out under the key event. A payload
    // naming no event falls back to a top-level event, and then the whole dictionary is the flat
    // event. At the top level eventType does not count, the event must be text, and the legacy
    // form needs all four of its fields.
    const std::vector<Case> cases{
        {R"({"type":"event","payload":{"eventType":"start","event":"x","k":1}})", R"(flat {"event":"start","k":1})"},
        {R"({"type":"event","payload":{"event":"finished"},"compressed":true})", R"(flat {"event":"finished"})"},
        {R"({"type":"event","payload":{},"event":"repCompleted","rep":2})",
         R"(flat {"type":"event","payload":{},"event":"repCompleted","rep":2})"},
        {R"({"type":"event","payload":{"k":1}})", "unknown"},
        {R"({"eventType":"start"})", "unknown"},
        {R"({"event":3})", "unknown"},
        {R"({"workout":"squat","sets":3,"reps":10,"restTime":60})", "legacy"},
        {R"({"workout":"squat","sets":3,"reps":10})", "unknown"},
        {R"({})", "unknown"},
    };
    for (const auto& c : cases) {
        const auto form = wire::readPhoneMessage(json::parse(c.text));
        std::string got = "unknown";
        if (auto* f = std::get_if<wire::FlatEvent>(&form)) got = "flat " + json::dump(f->event);
        if (std::holds_alternative<wire::LegacyConfig>(form)) got = "legacy";
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace orvex
