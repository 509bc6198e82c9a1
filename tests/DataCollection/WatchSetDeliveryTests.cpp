// A watch set's CSV arriving from the watch: attached to its pending set, or uploaded alone.

#include <optional>
#include <string>
#include <vector>

#include "CollectionTestSupport.hpp"

namespace orvex::collectiontest {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(WatchTokenTest, TokensBecomeRestVerdicts) {
    struct Case {
        std::string token;
        int64_t extra;
        RestVerdict expected;
    };
    for (const auto& c : {Case{"extra", 0, RestVerdict::extra(1)}, Case{"extra5", 2, RestVerdict::extra(2)},
                          Case{"extraordinary", -4, RestVerdict::extra(1)}, Case{"mixed", 3, RestVerdict::mixed()},
                          Case{"none", 0, RestVerdict::none()}, Case{"quiet", 2, RestVerdict::quiet()},
                          Case{"", 0, RestVerdict::quiet()}, Case{"Mixed", 0, RestVerdict::quiet()}}) {
        EXPECT_EQ(DataCollectionManager::restVerdictFromToken(c.token, c.extra), c.expected) << c.token;
    }
}

class WatchDeliveryTest : public CollectionTest {
protected:
    WatchDeliveryTest() {
        enable(false);
        dc->startWorkout("squat", "apple_watch");
    }
};

TEST_F(WatchDeliveryTest, FirstDeliveryAttachesLaterOnesOnlyReplaceTheVerdict) {
    dc->setEnded(8, false, std::nullopt, std::nullopt);
    EXPECT_TRUE(logged("DataCollection: set 1 is watch — awaiting transferFile from watch"));
    EXPECT_EQ(record(1).restVerdict, RestVerdict::quiet());
    env.advanceBy(20.0);
    EXPECT_TRUE(pending(1));  // no phone analysis for a watch set
    EXPECT_TRUE(messagesStartingWith("RestAnalyzer").empty());

    // Resolve later: the set waits for its verdict after the CSV arrives.
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->pendingSets.at(1).verdictResolved = false;
    }
    dc->deliverWatchSetCSV(1, bytesOf("watch-csv\n"), "extra", 0, std::string("squat"), 8);
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 1 attached (10 bytes, restVerdict=extra1)"));
    lines.clear();
    dc->deliverWatchSetCSV(1, bytesOf("second\n"), "mixed", 0, std::string("squat"), 8);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(record(1).csv, "watch-csv\n");
    EXPECT_EQ(record(1).restVerdict, RestVerdict::mixed());
    dc->resolveVerdict(1, UserVerdict::ok());
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].csv, "watch-csv\n");
    EXPECT_EQ(q[0].description.restVerdictToken, "mixed");
    EXPECT_EQ(q[0].description.workoutUUID, uuidOfOpenWorkout());
}

TEST_F(WatchDeliveryTest, NoPendingSetMakesAnOrphan) {
    dc->endWorkout();
    dc->deliverWatchSetCSV(3, bytesOf("a,b\n"), "extra", 0, std::nullopt, -2);
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 3 arrived with no pending entry — uploading as ORPHAN "
                       "(4 bytes, exercise=unknown, reps=-2)"));
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    const auto& d = q[0].description;
    EXPECT_EQ(d.workoutUUID.rfind("orphan-", 0), 0u);
    EXPECT_EQ(d.workoutUUID.size(), 7u + 36u);
    EXPECT_EQ(d.exercise, "unknown");
    EXPECT_EQ(d.device, "apple_watch");
    EXPECT_EQ(d.setIndex, 3);
    EXPECT_EQ(d.reps, 0);
    EXPECT_EQ(d.userVerdict, "skip");
    EXPECT_EQ(d.restVerdictToken, "extra1");
    EXPECT_EQ(d.restExtraReps, 0);  // as the watch sent it
    EXPECT_EQ(d.setEndedEarly, false);
    EXPECT_EQ(d.sdkVersion, 77);
    EXPECT_EQ(q[0].csv, "a,b\n");
}

// The watch sends a set it ends itself at once, and its file may cross the link ahead of the
// set's end: it waits for that end, and goes up alone only if the set never ends.
TEST_F(WatchDeliveryTest, AFileAheadOfItsSetWaitsForTheSetsEnd) {
    dc->deliverWatchSetCSV(1, bytesOf("first\n"), "quiet", 0, std::string("squat"), 5);
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 1 arrived before set 1 ended — holding it (6 bytes, "
                       "restVerdict=quiet)"));
    lines.clear();
    dc->deliverWatchSetCSV(1, bytesOf("copy\n"), "mixed", 0, std::string("squat"), 5);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(queued().empty());

    dc->setEnded(6, true, std::nullopt, std::nullopt);
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 1 attached (6 bytes, restVerdict=mixed)"));
    auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].csv, "first\n");
    EXPECT_EQ(q[0].description.workoutUUID, uuidOfOpenWorkout());
    EXPECT_EQ(q[0].description.setIndex, 1);
    EXPECT_EQ(q[0].description.reps, 6);
    EXPECT_EQ(q[0].description.setEndedEarly, true);
    EXPECT_EQ(q[0].description.restVerdictToken, "mixed");

    // A set already ended has its file go up alone at once; one whose end never comes goes
    // up alone when the workout ends. (Later, so the queue's order is the deliveries'.)
    env.advanceBy(1.0);
    dc->deliverWatchSetCSV(1, bytesOf("late\n"), "quiet", 0, std::string("squat"), 5);
    dc->deliverWatchSetCSV(2, bytesOf("never\n"), "extra", 3, std::string("squat"), 4);
    q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].csv, "late\n");
    EXPECT_EQ(q[1].description.workoutUUID.rfind("orphan-", 0), 0u);
    dc->endWorkout();
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 2 arrived with no pending entry — uploading as ORPHAN "
                       "(6 bytes, exercise=squat, reps=4)"));
    q = queued();
    ASSERT_EQ(q.size(), 3u);
    const auto& d = q[2].description;
    EXPECT_EQ(q[2].csv, "never\n");
    EXPECT_EQ(d.workoutUUID.rfind("orphan-", 0), 0u);
    EXPECT_EQ(d.setIndex, 2);
    EXPECT_EQ(d.userVerdict, "skip");
    EXPECT_EQ(d.restVerdictToken, "extra3");
    EXPECT_EQ(d.setEndedEarly, false);
}

TEST_F(WatchDeliveryTest, BytesThatAreNotUTF8ChangeNothing) {
    dc->setEnded(8, false, std::nullopt, std::nullopt);
    const std::vector<Bytes> bad{
        {0x61, 0x80},              // stray continuation byte
        {0xC3},                    // cut short
        {0xC0, 0xAF},              // overlong
        {0xE0, 0x80, 0xAF},        // overlong
        {0xED, 0xA0, 0x80},        // surrogate
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {0xFF},
    };
    for (const auto& bytes : bad) dc->deliverWatchSetCSV(1, bytes, "extra", 2, std::nullopt, 8);
    EXPECT_EQ(messagesStartingWith("DataCollection: watch CSV for set 1 is not valid UTF-8 — discarding").size(),
              bad.size());
    EXPECT_FALSE(record(1).csv.has_value());
    EXPECT_EQ(record(1).restVerdict, RestVerdict::quiet());
    // Well-formed multi-byte text is taken.
    dc->deliverWatchSetCSV(1, bytesOf("t,\xC3\xA9,\xE2\x82\xAC,\xF0\x9F\x8F\x8B\n"), "quiet", 0, std::nullopt, 8);
    EXPECT_TRUE(queued().size() == 1);
}

TEST_F(WatchDeliveryTest, DisabledCollectionDropsTheCSVSilently) {
    enable(false, false);
    lines.clear();
    dc->deliverWatchSetCSV(1, bytesOf("x\n"), "quiet", 0, std::nullopt, 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace orvex::collectiontest
