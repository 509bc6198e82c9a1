/*
 * Checks how a raw set becomes a queued upload, from its labels to the files on disk. The first
 * tests pin the JSON form of a pending upload: its exact text, the keys that may be absent and the
 * payload names that are refused. The enqueue tests then run the fixture's uploader against its
 * loopback backend and look into the pending folder, using the atomic write hook to see the order
 * in which files appear. A failed enqueue starts no drain, so the failure test calls drain itself
 * to reach the listing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Upload/UploadFixture.hpp"
#include "Simulation/Gunzip.hpp"

namespace orvex::testing {
namespace {

TEST(UserVerdictTest, TokensAndActualReps) {
    EXPECT_EQ(UserVerdict::actual(9).token(), "actual");
    EXPECT_EQ(UserVerdict::actual(9).userActualReps(), 9);
    for (const auto& [verdict, token] : std::vector<std::pair<UserVerdict, std::string>>{
             {UserVerdict::ok(), "ok"}, {UserVerdict::wrong(), "wrong"}, {UserVerdict::skip(), "skip"}}) {
        EXPECT_EQ(verdict.token(), token);
        EXPECT_EQ(verdict.userActualReps(), 0);
    }
    EXPECT_NE(UserVerdict::actual(9), UserVerdict::actual(8));
}

TEST(PendingUploadTest, CodesEveryKeyAndReadsOlderFiles) {
    // Fixing the clock at 60 seconds makes createdAt come out as 60.0 in the text below.
    TestEnvironment env(Date::fromTimeIntervalSinceReferenceDate(60.0));
    const auto pending = PendingUpload::make(labelsFor(3), "dev", "A.csv.gz", env.now());
    const Json j = pending;
    // The whole text is compared, so a changed key order fails here too; reps is 8 + 3 = 11 from
    // labelsFor(3).
    EXPECT_EQ(json::dump(j),
              R"({"workoutUUID":"W-1","exercise":"squat","device":"airpods_pro","setIndex":3,"reps":11,)"
              R"("schemaVersion":2,"deviceId":"dev","payloadFile":"A.csv.gz","createdAt":60.0,)"
              R"("userVerdict":"actual","userActualReps":7,"restVerdictToken":"extra2","restExtraReps":2,)"
              R"("setEndedEarly":true,"sdkVersion":12})");
    EXPECT_EQ(j.get<PendingUpload>(), pending);

    // Files without these two keys must still load, with the fields left empty rather than false
    // or 0.
    Json older = j;
    older.erase("setEndedEarly");
    older.erase("sdkVersion");
    const auto read = older.get<PendingUpload>();
    EXPECT_FALSE(read.setEndedEarly.has_value());
    EXPECT_FALSE(read.sdkVersion.has_value());

    for (const char* key : {"workoutUUID", "setIndex", "payloadFile", "createdAt", "userActualReps"}) {
        Json missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<PendingUpload>(), DecodingError) << key;
    }
    Json wrongType = j;
    wrongType["reps"] = "11";
    EXPECT_THROW(wrongType.get<PendingUpload>(), DecodingError);
}

TEST(PendingUploadTest, PayloadFileMustBeABareName) {
    const Json good = PendingUpload::make(labelsFor(1), "dev", "A.csv.gz", Date());
    // The explicit length 9 keeps the bytes after the NUL; without it the last string would end at
    // "A", which is a bare name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../outside.csv.gz", "/etc/passwd", "sub/A.csv.gz",
                                   std::string("A\0.csv.gz", 9)}) {
        Json j = good;
        j["payloadFile"] = name;
        EXPECT_THROW(j.get<PendingUpload>(), DecodingError) << name;
    }
    Json dotted = good;
    // Two leading dots still make one path component, so the check cannot be a plain prefix test.
    dotted["payloadFile"] = "..A.csv.gz";
    EXPECT_NO_THROW(dotted.get<PendingUpload>());
}

using EnqueueTest = UploadTest;

TEST_F(EnqueueTest, WritesThePayloadBeforeItsDescriptionUnderOneFreshStem) {
    // The 500 stops the drain at its first signature request, so all four files stay in the folder
    // to be inspected.
    backend.script("getSDKMotionUploadURL", LoopbackBackend::Answer::reply(500));
    std::vector<std::set<std::string>> atRename;
    Files::setAtomicWriteHook([&](Files::AtomicWriteStep step) {
        if (step == Files::AtomicWriteStep::renamed) atRename.push_back(pendingNames());
    });
    uploader->enqueue(csvFor(1), labelsFor(1), "device-1");
    uploader->enqueue(csvFor(2), labelsFor(2), "device-1");
    env.runUntilIdle();
    // The hook holds atRename by reference and a failing ASSERT returns early, so it is cleared
    // before the first one.
    Files::setAtomicWriteHook(nullptr);

    const auto names = pendingNames();
    ASSERT_EQ(names.size(), 4u);
    ASSERT_EQ(atRename.size(), 4u);
    // After the first rename only the payload is there.
    ASSERT_EQ(atRename[0].size(), 1u);
    const std::string payload = *atRename[0].begin();
    ASSERT_EQ(payload.size(), 36u + 7u);
    EXPECT_EQ(payload.substr(36), ".csv.gz");
    const std::string stem = payload.substr(0, 36);
    EXPECT_EQ(atRename[1], (std::set<std::string>{payload, stem + ".json"}));
    EXPECT_TRUE(names.count(stem + ".json"));

    const auto description = Files::readFile(uploader->pendingDir() / (stem + ".json"));
    ASSERT_TRUE(description.ok());
    const auto pending = json::parse(textOf(description.value())).get<PendingUpload>();
    EXPECT_EQ(pending, PendingUpload::make(labelsFor(1), "device-1", payload, env.now()));
    const auto gz = Files::readFile(uploader->pendingDir() / payload);
    ASSERT_TRUE(gz.ok());
    const auto inflated = gunzip(gz.value());
    EXPECT_TRUE(inflated.ok);
    EXPECT_EQ(inflated.data, csvFor(1));

    // One drain ran, started by the first enqueue, and stopped at the first failure.
    EXPECT_EQ(backend.requests("getSDKMotionUploadURL").size(), 1u);
    EXPECT_FALSE(uploader->isDraining());
}

TEST_F(EnqueueTest, AFailedWriteIsLoggedAndStartsNoDrain) {
    // A regular file in the folder's place makes the writes below it fail.
    std::filesystem::remove_all(uploader->pendingDir());
    ASSERT_FALSE(Files::writeAtomically(uploader->pendingDir(), std::string_view("not a directory")).has_value());
    uploader->enqueue(csvFor(1), labelsFor(1), "device-1");
    env.runUntilIdle();
    EXPECT_EQ(log.containing("RawSetUploader enqueue failed: "), 1u);
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_FALSE(uploader->isDraining());

    uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(log.containing("RawSetUploader list failed: "), 1u);
}

}  // namespace
}  // namespace orvex::testing
