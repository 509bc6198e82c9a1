#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Upload/UploadSets.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/LoopbackBackend.hpp"

namespace orvex::testing {

inline std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A keyed backend client on a loopback server, an uploader over it, and every log line.
class UploadTest : public ::testing::Test {
protected:
    UploadTest() { client->setApiKey(backend.apiKey()); }

    // File names in `dir` (not descending), directories included.
    static std::set<std::string> namesIn(const std::filesystem::path& dir) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
        return names;
    }
    std::set<std::string> pendingNames() const {
        auto names = namesIn(uploader->pendingDir());
        names.erase(RawSetUploader::rejectedFolderName);
        return names;
    }

    // Enqueues sets 1...n at once and runs everything: the first enqueue's drain takes them all.
    void enqueueAndRun(int64_t n) {
        for (int64_t i = 1; i <= n; ++i) uploader->enqueue(csvFor(i), labelsFor(i), "device-1");
        env.runUntilIdle();
    }

    // A queued pair as enqueue would leave it, under a stem of the test's choosing.
    void stagePair(const std::string& stem, int64_t setIndex) const {
        const Bytes payload = MotionUploadGzip::gzip(std::string_view(csvFor(setIndex)));
        ASSERT_FALSE(Files::writeAtomically(uploader->pendingDir() / (stem + ".csv.gz"), payload).has_value());
        const auto pending = PendingUpload::make(labelsFor(setIndex), "device-1", stem + ".csv.gz", env.now());
        writePending(stem + ".json", json::dump(Json(pending)));
    }

    void writePending(const std::string& name, const std::string& content) const {
        ASSERT_FALSE(Files::writeAtomically(uploader->pendingDir() / name, content).has_value());
    }

    std::vector<LoopbackBackend::Request> puts() const {
        std::vector<LoopbackBackend::Request> out;
        for (const auto& r : backend.requests()) {
            if (r.method == "PUT") out.push_back(r);
        }
        return out;
    }

    TestEnvironment env;
    LogCapture log;
    LoopbackBackend backend;
    std::shared_ptr<SDKBackendClient> client = std::make_shared<SDKBackendClient>(backend.baseURL());
    std::shared_ptr<RawSetUploader> uploader = std::make_shared<RawSetUploader>(client);
};

}  // namespace orvex::testing
