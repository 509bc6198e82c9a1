/*
 * Exercises the uploader's drain against a loopback HTTP backend, from queued files to the stored
 * object. A set waits in the pending folder as a JSON description and a gzip payload; the drain
 * asks for a signed target, PUTs the payload there and then removes the pair. The tests stage
 * files or enqueue sets, script the backend's answers, start the drain and call env.runUntilIdle()
 * before they look at requests, log lines and file names. Requests, stored objects and scripts
 * live in the fixture's backend for the whole test, so loops compare against earlier counts and
 * clear the log between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Platform/Foundation/MD5.hpp"
#include "Upload/UploadFixture.hpp"
#include "Simulation/Gunzip.hpp"

namespace orvex::testing {
namespace {

using Answer = LoopbackBackend::Answer;
using DrainTest = UploadTest;

// parse() throws on a body that is not JSON, so a malformed request fails the calling test instead
// of yielding an empty object.
nlohmann::json bodyOf(const LoopbackBackend::Request& r) { return nlohmann::json::parse(r.body); }

// The span borrows the string's storage, so the string has to outlive every use of the result.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Covers the whole path for three sets. The i-th signature request is matched with the i-th stored
// object, which holds because a set is uploaded before the next one is asked for.
TEST_F(DrainTest, UploadsEverySetThroughItsSignedTargetAndEmptiesTheQueue) {
    enqueueAndRun(3);

    EXPECT_TRUE(pendingNames().empty());
    const auto posts = backend.requests("getSDKMotionUploadURL");
    const auto stored = backend.storedObjects();
    // These two checks are ASSERTs because the loop below indexes both vectors up to 2; with fewer
    // entries it would read past their ends.
    ASSERT_EQ(posts.size(), 3u);
    ASSERT_EQ(stored.size(), 3u);
    std::set<std::string> csvs;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto body = bodyOf(posts[i]);
        // The set number comes from the request itself, so the test does not depend on which fresh
        // set goes first. For set 2 the expected reps are 8 + 2 = 10 and the expected CSV is
        // csvFor(2).
        const int64_t set = body.at("setIndex").get<int64_t>();
        // The body describes the gzip file as stored, not the CSV inside it.
        EXPECT_EQ(body, nlohmann::json({{"deviceId", "device-1"},
                                        {"workoutUUID", "W-1"},
                                        {"exercise", "squat"},
                                        {"device", "airpods_pro"},
                                        {"setIndex", set},
                                        {"reps", 8 + set},
                                        {"contentLength", stored[i].body.size()},
                                        {"contentMD5", md5Base64(bytesOf(stored[i].body))},
                                        {"schemaVersion", 2},
                                        {"userVerdict", "actual"},
                                        {"userActualReps", 7},
                                        {"restVerdict", "extra2"},
                                        {"restExtraReps", 2},
                                        {"setEndedEarly", true},
                                        {"sdkVersion", 12}}));
        // Inflating what the backend stored closes the circle: the bytes that arrived must give
        // back the CSV that was enqueued, not merely match their own length and digest.
        const auto inflated = gunzip(Bytes(stored[i].body.begin(), stored[i].body.end()));
        EXPECT_TRUE(inflated.ok);
        EXPECT_EQ(inflated.data, csvFor(set));
        csvs.insert(inflated.data);
        EXPECT_EQ(log.count("Motion CSV uploaded: " + stored[i].objectPath), 1u);
    }
    // Identical texts collapse in a std::set, so three entries prove three different sets arrived.
    // One set sent twice in place of another would leave two.
    EXPECT_EQ(csvs.size(), 3u);

    // The PUT carries the listed header, never the key or anything the kit adds of its own.
    for (const auto& put : puts()) {
        EXPECT_EQ(put.header("Content-Type"), "application/gzip");
        EXPECT_FALSE(put.header("X-API-Key").has_value());
        EXPECT_FALSE(put.header("Content-MD5").has_value());
        EXPECT_EQ(put.body.find(backend.apiKey()), std::string::npos);
    }
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log.containing(backend.apiKey()), 0u);
}

// Two pairs are staged for each status, so the number of signature requests tells the reactions
// apart. A drop goes on to the second set: 2 requests and no files left. A stop leaves the second
// set unasked: 1 request and all 4 files kept.
TEST_F(DrainTest, RefusalsForGoodAreDroppedAndEveryOtherStatusStopsTheDrain) {
    struct Case {
        int status;
        bool permanent;
    };
    // Among these only 400 and 413 give a set up for good. The 302 and 204 rows show that a status
    // outside the 4xx and 5xx ranges stops the drain as well, unless it brings a usable answer.
    const Case cases[] = {{400, true},  {401, false}, {403, false}, {413, true}, {429, false},
                          {500, false}, {503, false}, {404, false}, {302, false}, {204, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A scripted answer stays in force for more than one request: in a permanent case both
        // sets receive it. The next case then replaces it.
        backend.script("getSDKMotionUploadURL", Answer::reply(c.status, "{}"));
        stagePair("A0000000-0000-4000-8000-000000000000", 1);
        stagePair("B0000000-0000-4000-8000-000000000000", 2);
        // The backend keeps the requests of earlier cases, so only the difference from this count
        // belongs to the current one.
        const auto before = backend.requests("getSDKMotionUploadURL").size();
        log.clear();
        uploader->drain();
        env.runUntilIdle();
        const auto asked = backend.requests("getSDKMotionUploadURL").size() - before;
        if (c.permanent) {
            EXPECT_EQ(asked, 2u);
            EXPECT_TRUE(pendingNames().empty());
            EXPECT_EQ(log.count("RawSetUploader dropping file (permanent error " + std::to_string(c.status) + ")"), 2u);
        } else {
            EXPECT_EQ(asked, 1u);
            EXPECT_EQ(pendingNames().size(), 4u);
            EXPECT_EQ(log.containing("RawSetUploader upload failed (will retry later): "), 1u);
        }
        EXPECT_TRUE(puts().empty());
        // A stopped drain keeps its four files; they are cleared here so that the next case starts
        // from an empty queue. After a permanent refusal there is nothing left to remove.
        for (const auto& name : pendingNames()) std::filesystem::remove(uploader->pendingDir() / name);
    }
}

// Drains the same three sets with three unusable keys in turn: one the backend refuses with 401,
// the right one met by a scripted 403, and one with a line break. None of them may cost a set, and
// the right key must then upload all three.
TEST_F(DrainTest, ARefusedOrMalformedKeyKeepsEverySetUntilTheKeyIsRight) {
    const std::string refused = "RawSetUploader upload failed (will retry later): The API key was refused by the backend.";
    // The loopback backend answers 401 to a key not its own; 403 is scripted.
    client->setApiKey("mistyped-key");
    // Enqueuing starts a drain by itself, so the first refusal happens here without a call to
    // drain().
    enqueueAndRun(3);
    backend.script("getSDKMotionUploadURL", Answer::reply(403));
    client->setApiKey(backend.apiKey());
    uploader->drain();
    env.runUntilIdle();
    // A key that would break its header line is never sent.
    const auto asked = backend.requests().size();
    client->setApiKey(backend.apiKey() + "\r\nX-Injected: yes");
    uploader->drain();
    env.runUntilIdle();
    // The count was taken after two refused drains, so equality shows that the third failed before
    // anything reached the network.
    EXPECT_EQ(backend.requests().size(), asked);

    EXPECT_EQ(asked, 2u);  // each drain stops at its first set
    EXPECT_EQ(pendingNames().size(), 6u);
    // One error line for each of the three drains: two name the refusal by the backend and one the
    // invalid header value.
    EXPECT_EQ(log.containing("❌ Orvex [") , 3u);
    EXPECT_EQ(log.containing(refused), 2u);
    EXPECT_EQ(log.containing("The API key is not a valid header value"), 1u);
    EXPECT_EQ(log.containing("dropping"), 0u);
    // The message about the invalid key must not repeat the key's text, or its line break would
    // split the log line too.
    EXPECT_EQ(log.containing("X-Injected"), 0u);

    // Without this the scripted 403 would go on refusing the key even though it is now right.
    backend.clearScripts();
    client->setApiKey(backend.apiKey());
    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(pendingNames().empty());
    EXPECT_EQ(backend.storedObjects().size(), 3u);
}

// An upload that succeeded must not be repeated because the cleanup after it failed. Each case
// blocks one of the first set's two files, drains three times, then lifts the block and expects
// the queue to finish.
TEST_F(DrainTest, AFileThatCannotBeRemovedAfterItsUploadStopsTheDrainAndNothingGoesUpTwice) {
    // A non-empty directory in place of a queued file: its removal fails whoever runs the test.
    const auto block = [&](const std::string& name) {
        // The regular file has to go first, since create_directories cannot make a directory where
        // a file of that name stands.
        std::filesystem::remove(uploader->pendingDir() / name);
        std::filesystem::create_directories(uploader->pendingDir() / name / "held");
    };
    struct Case {
        const char* name;
        std::string blocked;
    };
    const Case cases[] = {{"description", "A0000000-0000-4000-8000-000000000000.json"},
                          {"payload", "A0000000-0000-4000-8000-000000000000.csv.gz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stagePair("A0000000-0000-4000-8000-000000000000", 1);
        stagePair("B0000000-0000-4000-8000-000000000000", 2);
        // Stored objects add up over both cases, so the expectations below are relative to this
        // count.
        const auto stored = backend.storedObjects().size();
        log.clear();
        // Blocked once the first set has been read, while its signature is asked for.
        bool blocked = false;
        backend.onRequest([&](const LoopbackBackend::Request&) {
            // std::exchange returns the old flag, so the block is set up at the first request
            // only. A second run would throw, because remove() would meet the non-empty directory.
            if (!std::exchange(blocked, true)) block(c.blocked);
        });
        for (int drain = 0; drain < 3; ++drain) {
            uploader->drain();
            env.runUntilIdle();
        }
        // The callback refers to the local flag, which ends with this loop pass, so it is detached
        // before the flag goes away.
        backend.onRequest(nullptr);
        // Three drains give one stored object, one upload line and three failed removals: the
        // later drains retry the removal alone. The second set stays queued because each of them
        // stops at that failure.
        EXPECT_EQ(backend.storedObjects().size(), stored + 1);
        EXPECT_EQ(log.containing("Motion CSV uploaded: "), 1u);
        EXPECT_EQ(log.containing("RawSetUploader remove failed: " + (uploader->pendingDir() / c.blocked).string()), 3u);
        EXPECT_TRUE(pendingNames().count("B0000000-0000-4000-8000-000000000000.json"));

        // Once the file can go, it goes without a second upload and the drain goes on.
        std::filesystem::remove_all(uploader->pendingDir() / c.blocked);
        uploader->drain();
        env.runUntilIdle();
        EXPECT_TRUE(pendingNames().empty());
        // One more object than before is the second set; had the first gone up again, the count
        // would be stored + 3.
        EXPECT_EQ(backend.storedObjects().size(), stored + 2);
        // What the half-finished removal left behind must not be taken for a damaged item and
        // moved aside.
        EXPECT_FALSE(std::filesystem::exists(uploader->rejectedDir()));
    }
}

// Covers a queue folder that vanishes while the uploader lives: first one that can be made again,
// then one whose path is taken by a regular file, where the log has to give the system's own
// error.
TEST_F(DrainTest, AQueueFolderRemovedAfterStartIsMadeAgainByTheNextEnqueue) {
    std::filesystem::remove_all(uploader->pendingDir());
    enqueueAndRun(1);
    EXPECT_EQ(backend.storedObjects().size(), 1u);
    EXPECT_EQ(log.containing("enqueue failed"), 0u);
    // A folder that cannot be made is named with the real cause.
    std::filesystem::remove_all(uploader->pendingDir());
    // The result holds a value only when the write failed, so ASSERT_FALSE demands success here:
    // the folder's path is now a regular file.
    ASSERT_FALSE(Files::writeAtomically(uploader->pendingDir(), std::string_view("a file")).has_value());
    enqueueAndRun(1);
    EXPECT_EQ(log.count("RawSetUploader enqueue failed: " + uploader->pendingDir().string() + ": Not a directory"), 1u);
}

// A 403 on the PUT, unlike a 400 or 413 on the signature request, costs no set. The first drain
// stops after one PUT with all four files in place, and the second starts over with a new
// signature.
TEST_F(DrainTest, AFailedPutKeepsTheSetAndTheNextDrainAsksForANewTarget) {
    backend.script("upload", Answer::reply(403));
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    stagePair("B0000000-0000-4000-8000-000000000000", 2);
    uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(pendingNames().size(), 4u);
    EXPECT_EQ(log.count("RawSetUploader upload failed (will retry later): PUT failed status=403"), 1u);
    EXPECT_EQ(puts().size(), 1u);

    backend.clearScripts();
    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(pendingNames().empty());
    const auto posts = backend.requests("getSDKMotionUploadURL");
    // Three requests in all: the failed try of set 1, its second try, and set 2.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(bodyOf(posts[0]).at("setIndex"), 1);
    EXPECT_EQ(bodyOf(posts[1]).at("setIndex"), 1);
    // The second PUT goes to the second target handed out; using the first signature again would
    // show /upload/1 here.
    EXPECT_EQ(puts()[1].path, "/upload/2");
}

// The second uploader works on the same queue folder with a client that was given no key. Its
// single log line shows that it did find the staged set, so the empty request list is not due to
// an empty queue.
TEST_F(DrainTest, WithoutAKeyNothingIsSentAndEverythingStays) {
    auto keyless = std::make_shared<SDKBackendClient>(backend.baseURL());
    auto other = std::make_shared<RawSetUploader>(keyless);
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    other->drain();
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(pendingNames().size(), 2u);
    EXPECT_EQ(log.containing("RawSetUploader upload failed (will retry later): "), 1u);
}

TEST_F(DrainTest, BadAnswersToTheSignatureRequestAreLoggedAndKeepBothFiles) {
    // Complete, this answer would be usable, so in the truncated case the cut at half its length
    // is the only thing wrong.
    const std::string good = R"({"uploadURL":")" + backend.baseURL() +
                             R"(/upload/1","objectPath":"o","expiresAt":"x","requiredHeaders":{}})";
    struct Case {
        const char* name;
        Answer answer;
    };
    // The rows fail at different stages: the connection, the status, the JSON syntax, the types of
    // the members and the URL itself. Each has to end in the same retry message.
    const Case cases[] = {
        {"malformed", Answer::reply(200, "{\"uploadURL\":")},
        {"not JSON", Answer::reply(200, "<html>")},
        {"empty", Answer::reply(200, "")},
        {"truncated", Answer::truncated(good, good.size() / 2)},
        {"closed", Answer::closedConnection()},
        {"wrong type", Answer::reply(200, R"({"uploadURL":1,"objectPath":"o","expiresAt":"x","requiredHeaders":{}})")},
        {"headers not strings",
         Answer::reply(200, R"({"uploadURL":"http://127.0.0.1:1/u","objectPath":"o","expiresAt":"x","requiredHeaders":{"A":1}})")},
        {"missing key", Answer::reply(200, R"({"uploadURL":"http://127.0.0.1:1/u","objectPath":"o","expiresAt":"x"})")},
        {"array", Answer::reply(200, "[]")},
        {"not a URL", Answer::reply(200, R"({"uploadURL":"not a url","objectPath":"o","expiresAt":"x","requiredHeaders":{}})")},
        {"server error", Answer::reply(502, "oops")},
    };
    // Staged once for all cases, because each must leave the pair as it was; a case that lost a
    // file would also fail those after it.
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.script("getSDKMotionUploadURL", c.answer);
        log.clear();
        uploader->drain();
        env.runUntilIdle();
        EXPECT_EQ(log.containing("RawSetUploader upload failed (will retry later): "), 1u);
        for (const auto& line : log.lines) {
            const auto at = line.find("(will retry later): ");
            if (at != std::string::npos) {
                // The marker "(will retry later): " is 20 characters long, so a line longer than
                // at + 20 has at least one character of reason after it.
                EXPECT_GT(line.size(), at + 20) << line;
            }
        }
        EXPECT_EQ(pendingNames().size(), 2u);
    }
    EXPECT_TRUE(puts().empty());

    backend.stop();  // the connection is refused
    log.clear();
    uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(log.containing("RawSetUploader upload failed (will retry later): "), 1u);
    EXPECT_EQ(pendingNames().size(), 2u);
}

// Calls requestUploadSignature directly, without a drain, to see the parsed answer. An expiry that
// cannot be read is not an error: it falls back to 60 seconds from now.
TEST_F(DrainTest, ExpiryReadsWithOrWithoutFractionElseOneMinuteFromNow) {
    const auto payload = MotionUploadGzip::gzip(std::string_view(csvFor(1)));
    const auto pending = PendingUpload::make(labelsFor(1), "d", "A.csv.gz", env.now());
    const double y2030 = 1893456000.0;
    struct Case {
        const char* expiresAt;
        double expected;
    };
    // The fallback time is worked out before the requests and compared within 1e-6 seconds, so the
    // environment's clock must not move on in between.
    const Case cases[] = {{"2030-01-01T00:00:00.123Z", y2030 + 0.123},
                          {"2030-01-01T00:00:00Z", y2030},
                          {"soon", env.now().timeIntervalSince1970() + 60.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresAt);
        backend.script("getSDKMotionUploadURL",
                       Answer::reply(200, R"({"uploadURL":"https://up.example/x?sig=1","objectPath":"p","expiresAt":")" +
                                              std::string(c.expiresAt) + R"(","requiredHeaders":{"X-Goog-A":"b"}})"));
        const auto signature = uploader->requestUploadSignature(pending, payload);
        EXPECT_NEAR(signature.expiresAt.timeIntervalSince1970(), c.expected, 1e-6);
        EXPECT_EQ(signature.uploadURL.absoluteString(), "https://up.example/x?sig=1");
        EXPECT_EQ(signature.objectPath, "p");
        EXPECT_EQ(signature.requiredHeaders, (std::map<std::string, std::string>{{"X-Goog-A", "b"}}));
    }
}

// Descriptions written without the two newer keys must still upload. A missing setEndedEarly is
// sent as false, while a missing sdkVersion is left out rather than filled with a made-up number.
TEST_F(DrainTest, AnOlderDescriptionSendsFalseAndNoVersion) {
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    const auto path = uploader->pendingDir() / "A0000000-0000-4000-8000-000000000000.json";
    auto j = json::parse(textOf(Files::readFile(path).value()));
    j.erase("setEndedEarly");
    j.erase("sdkVersion");
    // Only the description is replaced; the payload staged with it stays and is what gets
    // uploaded.
    writePending(path.filename().string(), json::dump(j));
    uploader->drain();
    env.runUntilIdle();
    const auto posts = backend.requests("getSDKMotionUploadURL");
    ASSERT_EQ(posts.size(), 1u);
    const auto body = bodyOf(posts[0]);
    EXPECT_EQ(body.at("setEndedEarly"), false);
    EXPECT_FALSE(body.contains("sdkVersion"));
    // This key belongs to the description on disk. The request carries the verdict as restVerdict
    // and restExtraReps instead, as in "extra2" and 2.
    EXPECT_FALSE(body.contains("restVerdictToken"));
    EXPECT_TRUE(pendingNames().empty());
}

// Checks that drain() does nothing while a drain is running, and that a running drain keeps to the
// files it listed at its start.
TEST_F(DrainTest, OneDrainAtATimeAndItsListIsTakenOnce) {
    backend.script("getSDKMotionUploadURL", Answer::reply(500));
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    // The 500 ends the one drain at its first request. Had the other nine calls been queued up,
    // there would be ten requests.
    for (int i = 0; i < 10; ++i) uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(backend.requests("getSDKMotionUploadURL").size(), 1u);
    EXPECT_FALSE(uploader->isDraining());

    // A set enqueued while the drain runs is not part of it and starts no drain of its own.
    backend.clearScripts();
    bool enqueued = false;
    backend.onRequest([&](const LoopbackBackend::Request&) {
        // The flag limits this to the first request, so exactly one set joins the queue in the
        // middle of the drain.
        if (!enqueued) uploader->enqueue(csvFor(9), labelsFor(9), "device-1");
        enqueued = true;
    });
    uploader->drain();
    env.runUntilIdle();
    backend.onRequest(nullptr);
    // One request from the refused drain and one for set 1. Set 9 still has its two files, and
    // only the next explicit drain sends it.
    EXPECT_EQ(backend.requests("getSDKMotionUploadURL").size(), 2u);
    EXPECT_EQ(pendingNames().size(), 2u);
    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(pendingNames().empty());
    EXPECT_EQ(bodyOf(backend.requests("getSDKMotionUploadURL").back()).at("setIndex"), 9);
}

TEST_F(DrainTest, OnlyLowerCaseJsonFilesAreListed) {
    const Bytes payload = MotionUploadGzip::gzip(std::string_view(csvFor(1)));
    ASSERT_FALSE(Files::writeAtomically(uploader->pendingDir() / "LONE.csv.gz", payload).has_value());
    const auto pending = PendingUpload::make(labelsFor(1), "d", "LONE.csv.gz", env.now());
    // The description is valid and names the payload, so the case of its extension alone keeps it
    // from being listed.
    writePending("CAPS.JSON", json::dump(Json(pending)));
    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());
    // No description names the payload: it is moved aside, and the capitals stay untouched.
    EXPECT_EQ(pendingNames(), (std::set<std::string>{"CAPS.JSON"}));
    EXPECT_EQ(namesIn(uploader->rejectedDir()), (std::set<std::string>{"LONE.csv.gz"}));
}

}  // namespace
}  // namespace orvex::testing
