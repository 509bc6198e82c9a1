#pragma once

// A data-collection manager of its own per test, with an upload queue whose backend refuses
// every request before sending, so what the manager hands off stays queued on disk for the
// test to read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/Gunzip.hpp"

namespace orvex::collectiontest {

class CountingUploader : public RawSetUploader {
public:
    using RawSetUploader::RawSetUploader;
    void drain() override {
        ++drains;
        RawSetUploader::drain();
    }
    int drains = 0;
};

// One queued set as the upload queue stored it.
struct Queued {
    PendingUpload description;
    std::string csv;
};

class CollectionTest : public ::testing::Test {
protected:
    CollectionTest() {
        OrvexLogger::setLogLevel(OrvexLogLevel::verbose);
        OrvexLogger::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(linesMutex);
            lines.push_back(line);
        });
    }
    ~CollectionTest() override {
        OrvexLogger::setSink(nullptr);
        OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    }

    void enable(bool feedback, bool collect = true) {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        dc->serverEnabled = collect;
        dc->deviceId = "device-1";
        dc->feedbackSheetServerEnabled = feedback;
    }

    // `seconds` of still head motion at 50 Hz, from `t0` on the recorder's clock.
    void feedAirPods(double t0, double seconds) {
        auto recorder = dc->activeRecorder();
        ASSERT_TRUE(recorder);
        for (int i = 0; i < static_cast<int>(seconds * 50.0); ++i) {
            DeviceMotion m;
            m.timestamp = t0 + i / 50.0;
            m.gravity = {0.0, -1.0, 0.0};
            recorder->appendAirPodsSample(m);
        }
    }
    void feedWatch(double t0, double seconds) {
        auto recorder = dc->activeRecorder();
        ASSERT_TRUE(recorder);
        for (int i = 0; i < static_cast<int>(seconds * 50.0); ++i) {
            recorder->appendWatchSample(t0 + i / 50.0, {0, 0, 0}, {0, 0, 0}, {0, 0, -1}, {}, {1, 0, 0, 0}, {}, 0.0);
        }
    }

    // What the upload queue holds, oldest first.
    std::vector<Queued> queued() {
        env.runUntilIdle();
        std::vector<Queued> out;
        auto listing = Files::listDirectory(uploader->pendingDir());
        if (!listing) return out;
        for (const auto& file : listing.value()) {
            if (file.extension() != ".json") continue;
            auto text = Files::readFile(file);
            if (!text) continue;
            Queued q;
            from_json(json::parse(std::string(text.value().begin(), text.value().end())), q.description);
            auto payload = Files::readFile(uploader->pendingDir() / q.description.payloadFile);
            if (payload) q.csv = testing::gunzip(payload.value()).data;
            out.push_back(std::move(q));
        }
        std::stable_sort(out.begin(), out.end(), [](const Queued& a, const Queued& b) {
            if (a.description.createdAt != b.description.createdAt) return a.description.createdAt < b.description.createdAt;
            return a.description.setIndex < b.description.setIndex;
        });
        return out;
    }

    // The messages of the lines written so far (what follows " - "), in order.
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(linesMutex);
        std::vector<std::string> out;
        for (const auto& line : lines) {
            const auto at = line.find(" - ");
            out.push_back(at == std::string::npos ? line : line.substr(at + 3));
        }
        return out;
    }
    bool logged(const std::string& message) {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Lines whose message starts with `prefix`.
    std::vector<std::string> messagesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        }
        return out;
    }

    std::string uuidOfOpenWorkout() {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        return dc->workoutUUID.value_or("");
    }
    bool pending(int64_t index) {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        return dc->pendingSets.count(index) == 1;
    }
    DataCollectionManager::PendingSet record(int64_t index) {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        return dc->pendingSets.at(index);
    }

    TestEnvironment env;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
    // A base URL the client refuses to send to: every drain stops at its first item.
    std::shared_ptr<CountingUploader> uploader =
        std::make_shared<CountingUploader>(std::make_shared<SDKBackendClient>("http://upload.invalid"));
    std::shared_ptr<DataCollectionManager> dc =
        std::make_shared<DataCollectionManager>(DataCollectionManager::Collaborators{uploader, services});
};

}  // namespace orvex::collectiontest
