/*
 * Checks how workout counts are stored, sent and settled. Recording adds to a tally in
 * UserDefaults; a flush sends the tally, and a confirmed answer subtracts what was sent instead of
 * clearing everything. Counts therefore survive failed flushes, and workouts recorded in the
 * meantime are kept. One flush may run at a time, marked by beginFlush and endFlush, which some
 * tests call directly to reach the settling step without a server.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "BackendTestSupport.hpp"
#include "OrvexCore/DataCollection/UsageMeter.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

using namespace orvex;
using namespace orvex::backendtest;
using Answer = LoopbackBackend::Answer;

namespace {

class UsageMeterTest : public BackendTest {
protected:
    // Reads the stored text past the meter, so a test sees what was really written. With no entry
    // the result is a null JSON value.
    nlohmann::json stored() const {
        auto bytes = UserDefaults::standard()->string(UsageMeter::defaultsKey);
        return bytes ? unordered(*bytes) : nlohmann::json();
    }
    void record(const std::string& type, int times) {
        for (int i = 0; i < times; ++i) meter->recordWorkout(type);
    }
    std::shared_ptr<UsageMeter> meter =
        std::make_shared<UsageMeter>(std::make_shared<SDKBackendClient>(backend.baseURL()));
};

}  // namespace

TEST_F(UsageMeterTest, RecordingsAreStoredAndAConfirmedFlushTakesThemAway) {
    record("squat", 3);
    record("deadlift", 1);
    EXPECT_EQ(stored(), unordered(R"({"counts":{"deadlift":1,"squat":3}})"));
    // The pending number is the total over all types: 3 squat and 1 deadlift make 4.
    EXPECT_NE(lines().back().find("Usage tally: +1 deadlift (pending 4)"), std::string::npos);

    meter->flush(kTestKey);
    ASSERT_EQ(backend.requests("submitSDKUsage").size(), 1u);
    EXPECT_EQ(unordered(backend.requests()[0].body), unordered(R"({"counts":{"squat":3,"deadlift":1}})"));
    EXPECT_EQ(backend.requests()[0].header("X-API-Key"), kTestKey);
    EXPECT_EQ(stored(), unordered(R"({"counts":{}})"));
    EXPECT_NE(lines().back().find("Usage flush ok (sent 4, pending 0)"), std::string::npos);

    // With an empty tally a flush makes no request, so the server still counts one.
    meter->flush(kTestKey);
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(UsageMeterTest, AWorkoutRecordedDuringTheFlushStaysAndASecondFlushSendsNothing) {
    record("squat", 3);
    backend.onRequest([this](const LoopbackBackend::Request&) {
        meter->recordWorkout("squat");  // while the first flush waits for its answer
        meter->flush(kTestKey);         // returns at once: one is under way
    });
    meter->flush(kTestKey);
    EXPECT_EQ(backend.requests().size(), 1u);
    // Three were sent and the tally had grown to four, so one remains.
    EXPECT_EQ(stored(), unordered(R"({"counts":{"squat":1}})"));
    // Without this the callback would record yet another workout during the next flush.
    backend.onRequest(nullptr);
    meter->flush(kTestKey);
    EXPECT_EQ(unordered(backend.requests().back().body), unordered(R"({"counts":{"squat":1}})"));
}

TEST_F(UsageMeterTest, AFailedFlushKeepsEveryCountForTheNext) {
    record("squat", 2);
    for (auto answer : {Answer::reply(500), Answer::reply(401), Answer::reply(429), Answer::truncated("{\"ok\":1}", 2),
                        Answer::closedConnection()}) {
        backend.script("submitSDKUsage", answer);
        clearLines();
        meter->flush(kTestKey);
        EXPECT_EQ(stored(), unordered(R"({"counts":{"squat":2}})"));
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_NE(lines()[0].find("Usage flush deferred (offline/transient): "), std::string::npos);
    }
    backend.clearScripts();
    meter->flush(kTestKey);  // not blocked by a flag left set
    // Five failed attempts and the one that succeeded.
    EXPECT_EQ(backend.requests().size(), 6u);
    EXPECT_EQ(stored(), unordered(R"({"counts":{}})"));
}

TEST_F(UsageMeterTest, SettlingSubtractsWhatWasSentAndNeverStoresACountBelowOne) {
    meter->saveTally({{{"squat", 3}, {"deadlift", 1}, {"benchpress", 2}}});
    ASSERT_TRUE(meter->beginFlush());
    // squat goes from 3 to 1. deadlift would be 1 - 5 = -4 and is dropped. benchpress was not sent
    // and stays at 2, and bicep_curl, which the tally does not hold, is not created.
    meter->endFlush({{"squat", 2}, {"deadlift", 5}, {"bicep_curl", 1}}, true);
    EXPECT_EQ(meter->loadTally().counts, (UsageMeter::Counts{{"squat", 1}, {"benchpress", 2}}));
    ASSERT_TRUE(meter->beginFlush());
    EXPECT_FALSE(meter->beginFlush());
    // An unconfirmed end subtracts nothing but still gives up the flush, which is why the last
    // beginFlush succeeds.
    meter->endFlush({{"squat", 1}}, false);
    EXPECT_EQ(meter->loadTally().counts, (UsageMeter::Counts{{"squat", 1}, {"benchpress", 2}}));
    EXPECT_TRUE(meter->beginFlush());
}

TEST_F(UsageMeterTest, UnreadableStoredDataIsAnEmptyTally) {
    for (const char* bad : {"not json", "[]", R"({"counts":[1]})", R"({"counts":{"squat":"3"}})", R"({"tally":{}})"}) {
        SCOPED_TRACE(bad);
        UserDefaults::standard()->setString(UsageMeter::defaultsKey, bad);
        EXPECT_TRUE(meter->loadTally().counts.empty());
        meter->flush(kTestKey);
        EXPECT_TRUE(backend.requests().empty());
    }
    // Recording starts again from the empty tally and replaces the unreadable entry.
    meter->recordWorkout("squat");
    EXPECT_EQ(stored(), unordered(R"({"counts":{"squat":1}})"));
}

TEST_F(UsageMeterTest, AProcessKilledWhileSettlingLeavesTheStoredTallyAsItWas) {
    record("squat", 2);
    // Throws once the temporary file is synced, to stand for a process that dies before the new
    // tally has taken the old one's place.
    Files::setAtomicWriteHook([](Files::AtomicWriteStep step) {
        if (step == Files::AtomicWriteStep::temporarySynced) throw std::runtime_error("killed");
    });
    EXPECT_THROW(meter->flush(kTestKey), std::runtime_error);
    Files::setAtomicWriteHook(nullptr);
    // The server had already received the counts when the write failed, so the flush below
    // delivers them a second time: counts may be repeated but are not lost.
    EXPECT_EQ(backend.requests().size(), 1u);
    // The next launch sends the same counts again.
    UsageMeter relaunched(std::make_shared<SDKBackendClient>(backend.baseURL()));
    EXPECT_EQ(relaunched.loadTally().counts, (UsageMeter::Counts{{"squat", 2}}));
    relaunched.flush(kTestKey);
    EXPECT_EQ(unordered(backend.requests().back().body), unordered(R"({"counts":{"squat":2}})"));
}

TEST_F(UsageMeterTest, TalliesNearTheLimitsStopThereInsteadOfWrapping) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // squat is already at the limit and stays there, while deadlift reaches it with one more. The
    // pending total, the sum of both, also stops at the limit.
    meter->saveTally(UsageTally{{{"squat", max}, {"deadlift", max - 1}}});
    meter->recordWorkout("squat");
    meter->recordWorkout("deadlift");
    EXPECT_EQ(meter->loadTally(), (UsageTally{{{"squat", max}, {"deadlift", max}}}));
    EXPECT_NE(lines().back().find("(pending " + std::to_string(max) + ")"), std::string::npos) << lines().back();

    // A damaged tally with counts far below zero: what was sent comes off without wrapping.
    meter->saveTally(UsageTally{{{"squat", min}, {"deadlift", -5}}});
    // Both subtractions would pass below the minimum: min - 1, and -5 - max. They stop there, and
    // being below one, both entries are dropped. The sent total, 1 + max, is held at max.
    meter->endFlush({{"squat", 1}, {"deadlift", max}}, true);
    EXPECT_TRUE(meter->loadTally().counts.empty());
    EXPECT_NE(lines().back().find("Usage flush ok (sent " + std::to_string(max) + ", pending 0)"), std::string::npos)
        << lines().back();
    meter->saveTally(UsageTally{{{"squat", max}}});
    // Subtracting a negative amount adds: max - min would overflow upwards, so the count stays at
    // max.
    meter->endFlush({{"squat", min}}, true);
    EXPECT_EQ(meter->loadTally(), (UsageTally{{{"squat", max}}}));
}
