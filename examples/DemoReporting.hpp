#pragma once

// The demo's side of reporting: the app data root, the backend (a base URL, or the loopback
// server started in this process), the API key and the kit's initialisation. After the workout
// it prints what the local backend received, with the key shown as "***", and each set it took
// with the labels it was signed for. A URL is printed without the credentials it may carry. A
// temporary data root (no --data-dir) is removed when the object goes.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Simulation/LoopbackBackend.hpp"

namespace demo {

class DemoReporting {
public:
    struct Choice {
        std::optional<std::string> backend;  // a base URL, or "local"
        std::optional<std::string> dataDir;
        std::optional<orvex::UsageReporting> usageReporting;
        std::optional<std::string> apiKey;  // from the environment
        bool collect = false;               // the client settings' raw data collection
        bool feedback = false;              // and feedback sheet
        bool readOnly = false;              // the run only reads the data root
    };

    // One set upload the local backend took: the labels its signed target was asked with and
    // the CSV the PUT stored, unpacked.
    struct ReceivedSet {
        orvex::Json labels;
        std::string objectPath;
        std::size_t storedBytes = 0;
        std::string csv;
    };

    // Chooses the data root and the backend before anything uses them, and prints both.
    // Nothing, with `error` set (one line), when the data root cannot be made or written, or the
    // kit would refuse the backend URL.
    static std::unique_ptr<DemoReporting> prepare(const Choice& choice, std::FILE* out, std::string& error);
    ~DemoReporting();
    DemoReporting(const DemoReporting&) = delete;
    DemoReporting& operator=(const DemoReporting&) = delete;

    // Initialises the kit with the key (on the installed driver); without a key says so and
    // reports nothing.
    void initialize();

    // The key requests carry: the environment's, or one made up for the local backend.
    const std::optional<std::string>& apiKey() const { return key_; }
    // The backend started in this process, if any.
    orvex::testing::LoopbackBackend* localBackend() const { return local_.get(); }

    // How many requests the finished workout of `sets` sets should bring to the local backend.
    std::size_t expectedRequests(int64_t sets) const;
    // Requests the local backend has received so far (0 without one).
    std::size_t receivedRequests() const;
    // One line per request the local backend received (a PUT by its size), then one per set
    // upload: rest token, user verdict and what was stored.
    void printReceived() const;
    // The set uploads the local backend took, in the order it signed them.
    std::vector<ReceivedSet> receivedSets() const;
    // Writes each received set to `dir` (which must exist) as set-<n>.csv with set-<n>.labels.json;
    // returns how many sets were written and how many were not.
    struct Written {
        std::size_t sets = 0;
        std::size_t failed = 0;
    };
    Written writeReceivedSets(const std::filesystem::path& dir) const;
    // The data root in use, and whether it is a temporary one of this run.
    const std::filesystem::path& dataRoot() const { return root_; }
    bool temporaryDataRoot() const { return !choice_.dataDir; }

private:
    DemoReporting() = default;

    std::FILE* out_ = stdout;
    Choice choice_;
    std::optional<std::string> key_;
    std::unique_ptr<orvex::testing::LoopbackBackend> local_;
    std::filesystem::path root_;
};

// Why nothing can be written into the directory `dir`, or nothing when a file can be made there.
std::optional<std::string> cannotWriteInto(const std::filesystem::path& dir);

// `url` without the user name and password its authority may carry.
std::string withoutCredentials(const std::string& url);

}  // namespace demo
