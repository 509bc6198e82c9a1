#include "DemoReporting.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace demo {

using namespace orvex;

namespace {

// Answers with the chosen reporting mode for the client "local".
class ChosenSettings : public ClientRecordSource {
public:
    explicit ChosenSettings(UsageReporting mode) : mode_(mode) {}
    void fetchClientRecord(const std::string&, Delivery deliver) override {
        deliver(Settings{OrvexAnalytics::localClientId, OrvexClientSettings{mode_, false, false}});
    }

private:
    UsageReporting mode_;
};

std::optional<std::filesystem::path> freshTemporaryDirectory() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvex-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

std::unique_ptr<DemoReporting> DemoReporting::prepare(const Choice& choice, std::FILE* out, std::string& error) {
    auto reporting = std::unique_ptr<DemoReporting>(new DemoReporting());
    reporting->out_ = out;
    reporting->choice_ = choice;

    std::filesystem::path root;
    if (choice.dataDir) {
        root = *choice.dataDir;
        if (auto failed = Files::createDirectories(root)) {
            error = "--data-dir: cannot create " + failed->description();
            return nullptr;
        }
    } else if (auto fresh = freshTemporaryDirectory()) {
        root = *fresh;
    } else {
        error = "cannot create a temporary data directory";
        return nullptr;
    }
    Files::setDocumentsDirectory(root);
    std::fprintf(out, "data: %s\n", root.c_str());

    reporting->key_ = choice.apiKey;
    if (choice.backend == "local") {
        if (!reporting->key_) reporting->key_ = "local-" + makeUUIDString();
        reporting->local_ = std::make_unique<testing::LoopbackBackend>(*reporting->key_);
        SDKBackendClient::setDefaultBaseURL(reporting->local_->baseURL());
        std::fprintf(out, "backend: %s (in this process)\n", reporting->local_->baseURL().c_str());
    } else if (choice.backend) {
        SDKBackendClient::setDefaultBaseURL(*choice.backend);
        std::fprintf(out, "backend: %s\n", choice.backend->c_str());
    }
    return reporting;
}

void DemoReporting::initialize() {
    if (!key_) {
        std::fprintf(out_, "reporting: no API key (set ORVEX_API_KEY): nothing is reported\n");
        return;
    }
    if (choice_.usageReporting) {
        OrvexAnalytics::shared()->setClientRecordSource(std::make_shared<ChosenSettings>(*choice_.usageReporting));
    }
    OrvexSDK::initialize(*key_, OrvexWatchSessionOwnership::sdkOwned, [this](bool ok, std::exception_ptr error) {
        if (ok) {
            std::fprintf(out_, "reporting: %s to %s\n",
                         std::string(rawValue(OrvexAnalytics::shared()->usageReporting())).c_str(),
                         SDKBackendClient::shared()->baseURL().c_str());
        } else {
            std::fprintf(out_, "reporting: set-up failed: %s\n", localizedDescription(error).c_str());
        }
    });
}

std::size_t DemoReporting::expectedRequests() const {
    if (!key_) return 0;
    return choice_.usageReporting.value_or(UsageReporting::mau) == UsageReporting::none ? 0 : 1;
}

std::size_t DemoReporting::receivedRequests() const { return local_ ? local_->requests().size() : 0; }

void DemoReporting::printReceived() const {
    if (!local_) return;
    const auto requests = local_->requests();
    std::fprintf(out_, "backend received %zu request%s\n", requests.size(), requests.size() == 1 ? "" : "s");
    for (const auto& r : requests) {
        const bool keyed = r.header("X-API-Key").has_value();
        std::fprintf(out_, "%s %s%s %s\n", r.method.c_str(), r.function.c_str(), keyed ? " X-API-Key: ***" : "",
                     r.body.c_str());
    }
}

}  // namespace demo
