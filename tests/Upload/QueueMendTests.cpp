/*
 * Checks how a drain puts the queue folder in order and what it refuses to act on. Damaged or
 * incomplete items are planted in the pending folder, often beside good ones, and a drain is run
 * until idle. Afterwards an item has either been uploaded, moved to the rejected folder with a
 * logged reason, or kept for a later try when only the backend's answer was bad. The tests compare
 * the names in both folders with the requests received, so an item that is lost or sent twice
 * shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Upload/UploadFixture.hpp"

namespace orvex::testing {
namespace {

using Answer = LoopbackBackend::Answer;
using QueueMendTest = UploadTest;

// A file that cannot be read gives a marker text, so a comparison fails with a readable message
// instead of calling value() on a failed result.
std::string contentOf(const std::filesystem::path& file) {
    auto bytes = Files::readFile(file);
    return bytes.ok() ? textOf(bytes.value()) : std::string("<missing>");
}

// Plants three kinds of hopeless item: a description cut off in its JSON, one without a payload,
// and a pair whose payload is not gzip. They must be set aside unchanged, without stopping the
// drain before the good sets.
TEST_F(QueueMendTest, ItemsThatCanNeverUploadMoveAsideAndTheDrainGoesOn) {
    const std::string corrupt = "00000000-0000-4000-8000-000000000001";
    const std::string orphan = "00000000-0000-4000-8000-000000000002";
    const std::string broken = "00000000-0000-4000-8000-000000000003";
    writePending(corrupt + ".json", "{\"workoutUUID\":");
    writePending(corrupt + ".csv.gz", "the corrupt one's payload");
    // The text is kept so that the moved file can be compared with it in full.
    const std::string orphanText =
        json::dump(Json(PendingUpload::make(labelsFor(4), "device-1", orphan + ".csv.gz", env.now())));
    writePending(orphan + ".json", orphanText);
    stagePair(broken, 5);
    // Overwrites the good payload that stagePair has just written; the description stays valid.
    writePending(broken + ".csv.gz", "not gzip at all");
    // Three good sets; their fresh stems sort after the ones above.
    enqueueAndRun(3);

    EXPECT_EQ(backend.storedObjects().size(), 3u);
    EXPECT_TRUE(pendingNames().empty());
    const auto rejected = uploader->rejectedDir();
    // Five names, not six, because the orphan never had a payload. The corrupt item's payload is
    // moved as well, although its description cannot be read.
    EXPECT_EQ(namesIn(rejected), (std::set<std::string>{corrupt + ".json", corrupt + ".csv.gz", orphan + ".json",
                                                         broken + ".json", broken + ".csv.gz"}));
    EXPECT_EQ(contentOf(rejected / (corrupt + ".json")), "{\"workoutUUID\":");
    EXPECT_EQ(contentOf(rejected / (orphan + ".json")), orphanText);
    EXPECT_EQ(contentOf(rejected / (broken + ".csv.gz")), "not gzip at all");
    for (const auto& stem : {corrupt, orphan, broken}) {
        EXPECT_EQ(log.containing("RawSetUploader rejecting " + stem + ".json: "), 1u) << stem;
    }
    // A rejection does not count as a failed upload, which would have stopped the drain with this
    // message.
    EXPECT_EQ(log.containing("will retry later"), 0u);
    // Rejected items are never listed again.
    uploader->drain();
    env.runUntilIdle();
    // Still the three requests of the good sets, so the second drain asked for nothing.
    EXPECT_EQ(backend.requests("getSDKMotionUploadURL").size(), 3u);
}

// Each case changes one label in an otherwise good pair, so the logged reason can only come from
// that label.
TEST_F(QueueMendTest, DamagedLabelsSendTheItemAsideWithItsReason) {
    struct Case {
        const char* key;
        Json value;
        const char* reason;
    };
    const Case cases[] = {
        {"userVerdict", "maybe", "unknown user verdict \"maybe\""},
        {"userVerdict", "", "unknown user verdict \"\""},
        {"restVerdictToken", "extra", "unknown rest verdict \"extra\""},
        {"restVerdictToken", "extra-1", "unknown rest verdict \"extra-1\""},
        {"restVerdictToken", "loud", "unknown rest verdict \"loud\""},
        {"workoutUUID", "", "the workout id is empty"},
        {"setIndex", 0, "the set index 0 is below 1"},
        {"setIndex", -3, "the set index -3 is below 1"},
    };
    std::set<std::string> damaged;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The loop index fills the eighth digit of the stem, which gives each case its own files
        // and lets its log line be found. This keeps the stem's length for up to ten cases.
        const std::string stem = "0000000" + std::to_string(i) + "-0000-4000-8000-000000000000";
        stagePair(stem, 1);
        Json j = json::parse(contentOf(uploader->pendingDir() / (stem + ".json")));
        j[cases[i].key] = cases[i].value;
        writePending(stem + ".json", json::dump(j));
        damaged.insert(stem + ".json");
        damaged.insert(stem + ".csv.gz");
    }
    // Every token a set can carry still goes up.
    const char* good[][2] = {{"ok", "quiet"}, {"wrong", "mixed"}, {"skip", "none"}, {"actual", "extra12"}};
    for (std::size_t i = 0; i < std::size(good); ++i) {
        // These stems begin with A and sort after the damaged ones, so their uploads show that the
        // drain got past all eight rejections.
        const std::string stem = "A000000" + std::to_string(i) + "-0000-4000-8000-000000000000";
        stagePair(stem, 1);
        Json j = json::parse(contentOf(uploader->pendingDir() / (stem + ".json")));
        // "extra12" shows that the count after "extra" may have two digits, while a bare "extra"
        // and "extra-1" are refused above.
        j["userVerdict"] = good[i][0];
        j["restVerdictToken"] = good[i][1];
        writePending(stem + ".json", json::dump(j));
    }

    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(pendingNames().empty());
    EXPECT_EQ(namesIn(uploader->rejectedDir()), damaged);
    EXPECT_EQ(backend.storedObjects().size(), std::size(good));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(log.count("RawSetUploader rejecting 0000000" + std::to_string(i) +
                            "-0000-4000-8000-000000000000.json: unusable labels: " + cases[i].reason),
                  1u)
            << cases[i].reason;
    }
}

// Recreates the states that a write broken off midway can leave behind, each under its own stem,
// and lets a single drain sort them out. A description is rescued only when it is whole and its
// payload is there.
TEST_F(QueueMendTest, ADrainFirstCompletesWholeTemporaryDescriptionsAndClearsWhatInterruptedWritesLeft) {
    const auto dir = uploader->pendingDir();
    const auto description = [&](const std::string& stem, int64_t set) {
        return json::dump(Json(PendingUpload::make(labelsFor(set), "device-1", stem + ".csv.gz", env.now())));
    };
    const auto payload = [&](const std::string& stem, int64_t set) {
        // ASSERT needs a function that returns void, which this lambda does; a failure leaves the
        // lambda only, not the test.
        ASSERT_FALSE(Files::writeAtomically(dir / (stem + ".csv.gz"), MotionUploadGzip::gzip(std::string_view(csvFor(set))))
                         .has_value());
    };
    // Whole in its temporary file, with its payload: completed and uploaded.
    const std::string whole = "10000000-0000-4000-8000-000000000000";
    payload(whole, 1);
    // A temporary file is named with a leading dot, the final name, six more characters and .tmp,
    // so the final name can be read back from it.
    writePending("." + whole + ".json.a1B2c3.tmp", description(whole, 1));
    // Cut short: removed, and its payload has no description.
    const std::string cut = "20000000-0000-4000-8000-000000000000";
    payload(cut, 2);
    const std::string cutText = description(cut, 2);
    // Half of the text is no longer valid JSON, which is how a cut description differs from a
    // whole one.
    writePending("." + cut + ".json.d4E5f6.tmp", cutText.substr(0, cutText.size() / 2));
    // Whole, but its payload never arrived: removed.
    const std::string payloadless = "30000000-0000-4000-8000-000000000000";
    writePending("." + payloadless + ".json.g7H8i9.tmp", description(payloadless, 3));
    // A payload's temporary file, and a payload alone.
    writePending(".40000000-0000-4000-8000-000000000000.csv.gz.j1K2l3.tmp", "half a payload");
    const std::string alone = "50000000-0000-4000-8000-000000000000";
    payload(alone, 5);
    // A pair in order is untouched by the mending.
    stagePair("60000000-0000-4000-8000-000000000000", 6);

    uploader->drain();
    env.runUntilIdle();
    // The streamed name is evaluated only when the check fails, and then the set has a first
    // element to read.
    EXPECT_TRUE(pendingNames().empty()) << *pendingNames().begin();
    EXPECT_EQ(namesIn(uploader->rejectedDir()), (std::set<std::string>{cut + ".csv.gz", alone + ".csv.gz"}));
    std::set<int64_t> uploaded;
    for (const auto& post : backend.requests("getSDKMotionUploadURL")) {
        uploaded.insert(nlohmann::json::parse(post.body).at("setIndex").get<int64_t>());
    }
    // Only the rescued set 1 and the untouched set 6 are sent; sets 2, 3 and 5 each lack a usable
    // half.
    EXPECT_EQ(uploaded, (std::set<int64_t>{1, 6}));
    EXPECT_EQ(log.count("RawSetUploader completed " + whole + ".json from an interrupted write"), 1u);
    for (const auto& stem : {cut, alone}) {
        EXPECT_EQ(log.count("RawSetUploader moved " + stem + ".csv.gz to rejected/: no description names it"), 1u);
    }
    // The four are those of whole, cut and payloadless and the half payload. The rescued
    // description's temporary file is counted too.
    EXPECT_EQ(log.containing("RawSetUploader removed the temporary file "), 4u);
}

// The payload name in a description is data from disk and must not lead out of the pending folder,
// neither when the payload is read nor when files are removed.
TEST_F(QueueMendTest, APayloadPathOutsideTheQueueIsNeverReadOrRemoved) {
    // With 413 scripted, a path that was followed would end in a permanent refusal and the removal
    // of the outside file, so the test would notice.
    backend.script("getSDKMotionUploadURL", Answer::reply(413));
    // The outside file is real gzip, so its location is the only reason left to reject the item.
    const auto outside = uploader->pendingDir().parent_path() / "outside.csv.gz";
    ASSERT_FALSE(Files::writeAtomically(outside, MotionUploadGzip::gzip(std::string_view(csvFor(1)))).has_value());
    const auto before = contentOf(outside);
    auto pending = PendingUpload::make(labelsFor(1), "device-1", "x.csv.gz", env.now());
    Json j = pending;
    // Written into the JSON directly, after make() was given a plain name.
    j["payloadFile"] = "../outside.csv.gz";
    writePending("A0000000-0000-4000-8000-000000000000.json", json::dump(j));

    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(contentOf(outside), before);
    EXPECT_EQ(namesIn(uploader->rejectedDir()), (std::set<std::string>{"A0000000-0000-4000-8000-000000000000.json"}));

    // Nor by the removal after a refusal for good.
    writePending("B0000000-0000-4000-8000-000000000000.json", json::dump(j));
    // Calls the removal on its own, since the drain above rejects such an item before it gets that
    // far. The description goes and the outside file stays.
    uploader->removePendingFiles(uploader->pendingDir() / "B0000000-0000-4000-8000-000000000000.json");
    EXPECT_EQ(contentOf(outside), before);
    EXPECT_TRUE(pendingNames().empty());
}

// Each case returns an answer that is well-formed JSON but has an unacceptable URL or header. It
// is handled as a failed signature request: the pair stays for a later try and no PUT is made.
TEST_F(QueueMendTest, AnUnsafeSignedTargetIsABadAnswerAndSendsNothing) {
    // A file target points here, so the file would exist afterwards if the URL had been followed.
    const auto sink = env.documentsDirectory() / "sink.csv.gz";
    const std::string base = backend.baseURL() + "/upload/1";
    struct Case {
        const char* name;
        std::string uploadURL;
        std::string headers;
    };
    const Case cases[] = {
        {"file target", "file://" + sink.string(), "{}"},
        {"ftp target", "ftp://127.0.0.1/x.csv.gz", "{}"},
        {"header value with CRLF", base, R"({"Content-Type":"application/gzip\r\nX-API-Key: stolen"})"},
        {"header value with LF", base, R"({"X-A":"a\nX-Injected: 1"})"},
        {"header value with NUL", base, R"({"X-A":"a\u0000b"})"},
        {"header name with space", base, R"({"X Injected":"1"})"},
        {"header name with colon", base, R"({"X-Injected:":"1"})"},
        {"empty header name", base, R"({"":"1"})"},
    };
    stagePair("A0000000-0000-4000-8000-000000000000", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.script("getSDKMotionUploadURL",
                       Answer::reply(200, R"({"uploadURL":")" + c.uploadURL +
                                              R"(","objectPath":"p","expiresAt":"2030-01-01T00:00:00Z","requiredHeaders":)" +
                                              c.headers + "}"));
        log.clear();
        uploader->drain();
        env.runUntilIdle();
        EXPECT_EQ(log.containing("RawSetUploader upload failed (will retry later): "), 1u);
        EXPECT_EQ(pendingNames().size(), 2u);
    }
    EXPECT_TRUE(puts().empty());
    EXPECT_FALSE(std::filesystem::exists(sink));
    // Looks through all requests of the test, so a header smuggled in by a line break would be
    // found wherever it was sent.
    for (const auto& r : backend.requests()) EXPECT_FALSE(r.header("X-Injected").has_value());

    // The same target over plain http is fine while the backend itself is on loopback http.
    backend.clearScripts();
    uploader->drain();
    env.runUntilIdle();
    // The count covers the whole test, so this is the first PUT made, and it uses the pair that
    // outlived every bad answer.
    EXPECT_EQ(puts().size(), 1u);
    EXPECT_TRUE(pendingNames().empty());
}

}  // namespace
}  // namespace orvex::testing
