#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Upload/UploadFixture.hpp"

namespace orvex::testing {
namespace {

using Answer = LoopbackBackend::Answer;
using QueueMendTest = UploadTest;

std::string contentOf(const std::filesystem::path& file) {
    auto bytes = Files::readFile(file);
    return bytes.ok() ? textOf(bytes.value()) : std::string("<missing>");
}

TEST_F(QueueMendTest, ItemsThatCanNeverUploadMoveAsideAndTheDrainGoesOn) {
    const std::string corrupt = "00000000-0000-4000-8000-000000000001";
    const std::string orphan = "00000000-0000-4000-8000-000000000002";
    const std::string broken = "00000000-0000-4000-8000-000000000003";
    writePending(corrupt + ".json", "{\"workoutUUID\":");
    writePending(corrupt + ".csv.gz", "the corrupt one's payload");
    const std::string orphanText =
        json::dump(Json(PendingUpload::make(labelsFor(4), "device-1", orphan + ".csv.gz", env.now())));
    writePending(orphan + ".json", orphanText);
    stagePair(broken, 5);
    writePending(broken + ".csv.gz", "not gzip at all");
    // Three good sets; their fresh stems sort after the ones above.
    enqueueAndRun(3);

    EXPECT_EQ(backend.storedObjects().size(), 3u);
    EXPECT_TRUE(pendingNames().empty());
    const auto rejected = uploader->rejectedDir();
    EXPECT_EQ(namesIn(rejected), (std::set<std::string>{corrupt + ".json", corrupt + ".csv.gz", orphan + ".json",
                                                         broken + ".json", broken + ".csv.gz"}));
    EXPECT_EQ(contentOf(rejected / (corrupt + ".json")), "{\"workoutUUID\":");
    EXPECT_EQ(contentOf(rejected / (orphan + ".json")), orphanText);
    EXPECT_EQ(contentOf(rejected / (broken + ".csv.gz")), "not gzip at all");
    for (const auto& stem : {corrupt, orphan, broken}) {
        EXPECT_EQ(log.containing("RawSetUploader rejecting " + stem + ".json: "), 1u) << stem;
    }
    EXPECT_EQ(log.containing("will retry later"), 0u);
    // Rejected items are never listed again.
    uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(backend.requests("getSDKMotionUploadURL").size(), 3u);
}

TEST_F(QueueMendTest, APayloadPathOutsideTheQueueIsNeverReadOrRemoved) {
    backend.script("getSDKMotionUploadURL", Answer::reply(413));
    const auto outside = uploader->pendingDir().parent_path() / "outside.csv.gz";
    ASSERT_FALSE(Files::writeAtomically(outside, MotionUploadGzip::gzip(std::string_view(csvFor(1)))).has_value());
    const auto before = contentOf(outside);
    auto pending = PendingUpload::make(labelsFor(1), "device-1", "x.csv.gz", env.now());
    Json j = pending;
    j["payloadFile"] = "../outside.csv.gz";
    writePending("A0000000-0000-4000-8000-000000000000.json", json::dump(j));

    uploader->drain();
    env.runUntilIdle();
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(contentOf(outside), before);
    EXPECT_EQ(namesIn(uploader->rejectedDir()), (std::set<std::string>{"A0000000-0000-4000-8000-000000000000.json"}));

    // Nor by the removal after a refusal for good.
    writePending("B0000000-0000-4000-8000-000000000000.json", json::dump(j));
    uploader->removePendingFiles(uploader->pendingDir() / "B0000000-0000-4000-8000-000000000000.json");
    EXPECT_EQ(contentOf(outside), before);
    EXPECT_TRUE(pendingNames().empty());
}

TEST_F(QueueMendTest, AnUnsafeSignedTargetIsABadAnswerAndSendsNothing) {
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
    for (const auto& r : backend.requests()) EXPECT_FALSE(r.header("X-Injected").has_value());

    // The same target over plain http is fine while the backend itself is on loopback http.
    backend.clearScripts();
    uploader->drain();
    env.runUntilIdle();
    EXPECT_EQ(puts().size(), 1u);
    EXPECT_TRUE(pendingNames().empty());
}

}  // namespace
}  // namespace orvex::testing
