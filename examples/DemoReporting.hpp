#pragma once

// The demo's side of reporting: the app data root, the backend (a base URL, or the loopback
// server started in this process), the API key and the kit's initialisation. After the workout
// it prints what the local backend received, with the key shown as "***".

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"
#include "support/LoopbackBackend.hpp"

namespace demo {

class DemoReporting {
public:
    struct Choice {
        std::optional<std::string> backend;  // a base URL, or "local"
        std::optional<std::string> dataDir;
        std::optional<orvex::UsageReporting> usageReporting;
        std::optional<std::string> apiKey;  // from the environment
    };

    // Chooses the data root and the backend before anything uses them, and prints both.
    // Nothing, with `error` set, when the data root cannot be made.
    static std::unique_ptr<DemoReporting> prepare(const Choice& choice, std::FILE* out, std::string& error);

    // Initialises the kit with the key (on the installed driver); without a key says so and
    // reports nothing.
    void initialize();

    // The key requests carry: the environment's, or one made up for the local backend.
    const std::optional<std::string>& apiKey() const { return key_; }
    // The backend started in this process, if any.
    orvex::testing::LoopbackBackend* localBackend() const { return local_.get(); }

    // How many requests the finished workout should bring to the local backend.
    std::size_t expectedRequests() const;
    // Requests the local backend has received so far (0 without one).
    std::size_t receivedRequests() const;
    // One line per request the local backend received.
    void printReceived() const;

private:
    std::FILE* out_ = stdout;
    Choice choice_;
    std::optional<std::string> key_;
    std::unique_ptr<orvex::testing::LoopbackBackend> local_;
};

}  // namespace demo
