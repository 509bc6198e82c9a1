/*
 * Feeds damaged and senseless input to both ends of the simulated pair and checks that each piece
 * is logged, changes nothing and leaves the link usable. The fixture first opens a workout
 * session, so that its data channel exists at both ends, and gives the watch a known config. Tests
 * pass their sends to expectRejected, which compares the state before and after, and finish with
 * expectStillWorking, which shows that good messages still apply. The bad inputs come from shared
 * builders, and the random ones are seeded so that a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Dictionaries no reader of either end should act on.
std::vector<Json> badDictionaries() {
    // Several entries are one step away from a valid message: "Squat" is wrong only in its
    // capital, "1" and "3" are text where a number belongs, and true stands in for a set index.
    // 1e30 and 1e300 are numbers, but too large for a 64-bit integer.
    return {
        Json::object(),
        Json{{"type", "event"}},
        Json{{"type", "event"}, {"payload", "incrementRep"}},
        Json{{"type", "event"}, {"payload", Json::object()}},
        Json{{"type", "event"}, {"payload", Json{{"event", 5}}}},
        Json{{"type", 5}, {"payload", Json{{"event", "incrementRep"}}}},
        Json{{"type", "event"}, {"payload", Json{{"event", "watchRepDetected"}, {"count", 1e30}}}},
        Json{{"type", "event"}, {"payload", Json{{"event", "reviewVerdict"}, {"setIndex", true}, {"verdict", "actual"}}}},
        Json{{"type", "event"}, {"payload", Json{{"event", "pauseRestTimer"}, {"pauseTimeStamp", "soon"}}}},
        Json{{"event", Json::array({"config"})}},
        Json{{"event", "config"}, {"v", "1"}, {"workoutType", "squat"}, {"sets", 3}, {"reps", 10}},
        Json{{"event", "config"}, {"v", 1}, {"workoutType", "Squat"}, {"sets", 3}, {"reps", 10}},
        Json{{"event", "config"}, {"v", 1e300}, {"workoutType", "squat"}, {"sets", 3}, {"reps", 10}},
        Json{{"event", "config"}, {"v", 2}, {"workoutType", "squat"}, {"sets", Json::binary({3})}, {"reps", 10}},
        Json{{"event", "noSuchEvent"}},
        Json{{"workout", "squat"}, {"sets", "3"}, {"reps", 10}, {"restTime", 60}},
        Json{{"watchReady", Json::object()}, {"skipRestRequest", Json::object()}},
        Json{{"repCompleted", Json{{"rep", "x"}}}},
        Json{{"pauseRestRequest", 4}},
    };
}

// Bytes that are no usable dictionary: fixed oddities, seeded garbage, and seeded cuts of a
// good envelope (a strict prefix of an object is never a whole object).
std::vector<Bytes> badData(uint64_t seed) {
    // A list, a string, null and 7 are valid JSON but not dictionaries. The 5000 nested brackets
    // are well formed too, so they try how a parser copes with depth rather than its syntax
    // checks.
    std::vector<Bytes> out{bytes(""), bytes("{"), bytes("[1,2]"), bytes("\"text\""), bytes("null"), bytes("7"),
                           Bytes{0xff, 0xfe, 0x7b}, bytes("{\"a\":"), bytes(std::string(5000, '[') + std::string(5000, ']')),
                           bytes(R"({"type":"event","payload":{"event":"incrementRep")")};
    LinkFaultDice dice(seed);
    const std::string good = R"({"compressed":false,"type":"event","payload":{"event":"incrementRep"},"messageId":"X"})";
    // Each round adds one cut and one block of noise, so 24 entries join the ten fixed ones for 34
    // in all. Both draw from the same dice, so an added or moved draw changes the later inputs of
    // a seed.
    for (int i = 0; i < 12; ++i) {
        // Scaling by the size minus one keeps the closing brace out of the cut, even for a draw
        // close to 1. A cut of length zero can occur and is bad data as well.
        out.push_back(bytes(good.substr(0, static_cast<size_t>(dice.next() * static_cast<double>(good.size() - 1)))));
        Bytes garbage(1 + static_cast<size_t>(dice.next() * 48));
        for (auto& b : garbage) b = static_cast<uint8_t>(dice.next() * 256);
        out.push_back(std::move(garbage));
    }
    return out;
}

// {"x":{"x":...1...}} `levels` deep, as text.
std::string nestedText(size_t levels) {
    std::string text;
    // A level takes five characters to open and one to close, and the innermost 1 adds one more.
    // Two levels give {"x":{"x":1}}, which is 2 * 6 + 1 = 13 characters.
    text.reserve(levels * 6 + 1);
    for (size_t i = 0; i < levels; ++i) text += "{\"x\":";
    text += '1';
    text.append(levels, '}');
    return text;
}

// The same as a value, built without recursion.
Json nestedValue(size_t levels) {
    Json value = 1;
    // Wraps from the inside out and moves the value at each step, so the levels built so far are
    // not copied again.
    for (size_t i = 0; i < levels; ++i) {
        Json outer = Json::object();
        outer["x"] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

// `dictionary` with one more key holding `nested` (text of a JSON value).
Bytes withNested(const Json& dictionary, const std::string& nested) {
    // Joins text, so the deep part never has to be built as a value. pop_back takes off the
    // closing brace to make room for the new key. The dictionary needs at least one key already,
    // or the added comma would make the text invalid for a reason other than its depth.
    std::string text = json::dump(dictionary);
    text.pop_back();
    return bytes(text + ",\"x\":" + nested + "}");
}

// A rejection the reader wrote down: a warning or error, or one of the quiet lines that name
// what was ignored.
size_t rejections(const LogCapture& log) {
    // Matches are added up over the markers, so one line can count more than once. That does no
    // harm, as the caller only asks whether the sum has grown.
    size_t n = 0;
    for (const char* marker : {"⚠️ Orvex [", "❌ Orvex [", "missing timestamp", "ignoring keys", "Failed to decode workout config"}) {
        n += log.containing(marker);
    }
    return n;
}

struct MalformedInput : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};
    // The config version the watch should hold at any moment; expectStillWorking raises it with
    // the good config it sends.
    int64_t version = 100;

    void SetUp() override {
        // So both ends have their workout-session data channel; started as a workout's start does.
        pair.watch()->workoutState = WorkoutState::communicating();
        pair.watch()->startWorkoutSession();
        pair.settle(1.0);
        // Puts the watch back into the ready state that expectRejected demands. The mirrored
        // session has to survive this, which the next line asserts, because the tests send session
        // data through it.
        pair.watch()->resetToReady();
        ASSERT_TRUE(pair.phone()->mirroredSession());
        // Gives the watch something to lose: a bad input that cleared or replaced this config
        // would show up in the checks.
        pair.phone()->sendVersionedConfigEvent(VersionedConfig(version, WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, true, DeviceType::watch)));
        pair.settle();
        ASSERT_EQ(pair.watch()->configVersion(), version);
    }

    // Sends one bad input, then checks it changed nothing and was written down.
    void expectRejected(const std::string& what, const std::function<void()>& send) {
        SCOPED_TRACE(what);
        // Taken anew for each input, so that a change is pinned on the input that caused it.
        const auto before = pair.watch()->config.get();
        const size_t logged = rejections(log);
        pair.phoneEvents.clear();
        send();
        pair.settle();
        // Asks for more log lines than before and not for exactly one, as a reader may write
        // several for the same input.
        EXPECT_GT(rejections(log), logged);
        EXPECT_EQ(pair.watch()->configVersion(), version);
        EXPECT_EQ(pair.watch()->config.get(), before);
        EXPECT_EQ(pair.watch()->workoutState.get(), WorkoutState::ready());
        EXPECT_TRUE(pair.phoneEvents.empty());
    }

    // The next good message on each end still applies.
    void expectStillWorking() {
        // The version goes up by one and the exercise differs, so this counts as a newer config,
        // and the version check below proves that it was taken.
        pair.phone()->sendVersionedConfigEvent(VersionedConfig(++version, WorkoutConfig(WorkoutType::deadlift, 2, 5, 60, 3, true, DeviceType::watch)));
        pair.watchLink()->sendSimpleEvent("incrementRep", Json::object());
        pair.settle();
        EXPECT_EQ(pair.watch()->configVersion(), version);
        EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"incrementRep"});
    }
};

TEST_F(MalformedInput, TheWatchsCarriersRejectEachBadInputAndKeepWorking) {
    auto phoneSession = WatchSession::defaultSession();
    auto mirror = pair.phone()->mirroredSession();
    // Raised for each context with a numeric stamp, so none can be passed over as older than the
    // last. The 34 inputs of badData bring it to 44, and the fixed contexts after the loop carry
    // on with 99 and 100.
    double stamp = 10.0;
    for (const Json& d : badDictionaries()) {
        // The same dictionary goes out once as a value and twice as JSON text, so both ways of
        // reading it are covered.
        expectRejected("message " + json::dump(d), [&] { phoneSession->sendMessage(d, nullptr, nullptr); });
        expectRejected("session data " + json::dump(d), [&] { mirror->sendDataToRemoteWorkoutSession(bytes(json::dump(d)), nullptr); });
        expectRejected("message data " + json::dump(d), [&] { phoneSession->sendMessageData(bytes(json::dump(d)), nullptr, nullptr); });
    }
    for (const Bytes& b : badData(24)) {
        const std::string what = std::to_string(b.size()) + " bytes";
        expectRejected("message data " + what, [&] { phoneSession->sendMessageData(b, nullptr, nullptr); });
        expectRejected("session data " + what, [&] { mirror->sendDataToRemoteWorkoutSession(b, nullptr); });
        expectRejected("context config " + what, [&] {
            phoneSession->updateApplicationContext(Json{{"timestamp", stamp += 1.0}, {"versionedConfig", Json::binary(b)}});
        });
        // The stamp is text here, so this context lacks a usable time as well as a usable config.
        expectRejected("context fallback " + what, [&] {
            phoneSession->updateApplicationContext(Json{{"timestamp", "late"}, {"workoutConfig", Json::binary(b)}});
        });
    }
    for (const Json& c : {Json::object(), Json{{"timestamp", std::numeric_limits<double>::infinity()}},
                          Json{{"timestamp", 99.0}, {"versionedConfig", "not data"}}, Json{{"timestamp", 100.0}, {"workout", 7}}}) {
        expectRejected("context " + json::dump(c), [&] { phoneSession->updateApplicationContext(c); });
    }
    expectStillWorking();
}

TEST_F(MalformedInput, ThePhonesCarriersRejectEachBadInputAndKeepWorking) {
    auto watchSession = WatchSession::watchDefaultSession();
    auto own = pair.watch()->currentWorkoutSession();
    const auto file = temporaryDirectory(LinkSide::watch) / "watch_set_1_00000000.csv";
    // The file itself is sound, so a refusal can only be due to the metadata sent with it.
    ASSERT_FALSE(Files::writeAtomically(file, std::string_view("h\nr")));
    for (const Json& d : badDictionaries()) {
        expectRejected("message " + json::dump(d), [&] { watchSession->sendMessage(d, nullptr, nullptr); });
        // Messages with a reply handler arrive through a delegate method of their own, so the
        // plain send above doesn't cover them.
        expectRejected("message with reply " + json::dump(d), [&] { watchSession->sendMessage(d, [](const Json&) {}, nullptr); });
        expectRejected("user info " + json::dump(d), [&] { watchSession->transferUserInfo(d); });
        expectRejected("message data " + json::dump(d), [&] { watchSession->sendMessageData(bytes(json::dump(d)), nullptr, nullptr); });
        expectRejected("session data " + json::dump(d), [&] { own->sendDataToRemoteWorkoutSession(bytes(json::dump(d)), nullptr); });
        expectRejected("file metadata " + json::dump(d), [&] { watchSession->transferFile(file, d); });
    }
    // Another seed than in the watch's test, so the phone meets other cuts and other noise.
    for (const Bytes& b : badData(42)) {
        const std::string what = std::to_string(b.size()) + " bytes";
        expectRejected("message data " + what, [&] { watchSession->sendMessageData(b, nullptr, nullptr); });
        expectRejected("session data " + what, [&] { own->sendDataToRemoteWorkoutSession(b, nullptr); });
    }
    expectStillWorking();
}

// Data nested far deeper than any message: every carrier of both ends logs it as malformed
// and drops it, even where the rest of the message would apply.
TEST_F(MalformedInput, DeeplyNestedDataIsDroppedOnEveryCarrierOfBothEnds) {
    const std::string deep = nestedText(200000);
    // Version 150 is newer than the 100 the watch holds, and the other fields are valid. Without
    // the deep key this config would apply, so a rejection can't be put down to a stale version.
    const Json config{{"event", "config"}, {"v", version + 50}, {"workoutType", "deadlift"}, {"sets", 2}, {"reps", 5}};
    const Json watchEvent = Json{{"compressed", false}, {"type", "event"}, {"payload", Json{{"event", "incrementRep"}}}};
    const WorkoutConfig deadlift(WorkoutType::deadlift, 2, 5, 60, 3, true, DeviceType::watch);
    auto phoneSession = WatchSession::defaultSession();
    auto watchSession = WatchSession::watchDefaultSession();
    auto mirror = pair.phone()->mirroredSession();
    auto own = pair.watch()->currentWorkoutSession();
    double stamp = 10.0;
    expectRejected("watch: message data", [&] { phoneSession->sendMessageData(withNested(config, deep), nullptr, nullptr); });
    expectRejected("watch: session data", [&] { mirror->sendDataToRemoteWorkoutSession(withNested(config, deep), nullptr); });
    // The context dictionary itself is shallow. The depth sits inside the encoded config, so it is
    // met only when those bytes are decoded.
    expectRejected("watch: context config", [&] {
        phoneSession->updateApplicationContext(
            Json{{"timestamp", stamp += 1.0},
                 {"versionedConfig", Json::binary(withNested(Json(VersionedConfig(version + 50, deadlift)), deep))}});
    });
    expectRejected("watch: context fallback", [&] {
        phoneSession->updateApplicationContext(
            Json{{"timestamp", stamp += 1.0}, {"workoutConfig", Json::binary(withNested(Json(deadlift), deep))}});
    });
    expectRejected("phone: message data", [&] { watchSession->sendMessageData(withNested(watchEvent, deep), nullptr, nullptr); });
    expectRejected("phone: session data", [&] { own->sendDataToRemoteWorkoutSession(withNested(watchEvent, deep), nullptr); });

    // The dictionary carriers take values; in this process the link copies them, so these are
    // only a thousand levels deep, still far past any message.
    Json deepConfig = config;
    deepConfig["x"] = nestedValue(1000);
    Json deepEvent = watchEvent;
    // Placed inside the payload and not beside it, so looking at the top level alone would miss
    // the depth.
    deepEvent["payload"]["x"] = nestedValue(1000);
    expectRejected("watch: message", [&] { phoneSession->sendMessage(deepConfig, nullptr, nullptr); });
    expectRejected("watch: user info", [&] { phoneSession->transferUserInfo(deepConfig); });
    expectRejected("watch: context", [&] {
        phoneSession->updateApplicationContext(Json{{"timestamp", stamp += 1.0}, {"workout", "deadlift"}, {"sets", 2},
                                                    {"reps", 5}, {"restTime", 60}, {"x", nestedValue(1000)}});
    });
    expectRejected("phone: message", [&] { watchSession->sendMessage(deepEvent, [](const Json&) {}, nullptr); });
    expectRejected("phone: user info", [&] { watchSession->transferUserInfo(deepEvent); });
    const auto file = temporaryDirectory(LinkSide::watch) / "watch_set_1_00000000.csv";
    ASSERT_FALSE(Files::writeAtomically(file, std::string_view("h\nr")));
    // These fields are the ones a set file needs, with valid types, so the deep key added next is
    // the only thing wrong.
    Json metadata{{"type", "watchSetCSV"}, {"setIndex", 1}, {"reps", 9}, {"restVerdict", "quiet"}, {"restExtraReps", 0}};
    metadata["x"] = nestedValue(1000);
    expectRejected("phone: file metadata", [&] { watchSession->transferFile(file, metadata); });
    // Matches the six sends of encoded bytes: message data and session data to each end, plus the
    // two contexts with an encoded config. The sends that carry values are covered by
    // expectRejected alone.
    EXPECT_EQ(log.containing("nested deeper than 64 levels"), 6u);
    expectStillWorking();
}

}  // namespace
}  // namespace orvex
