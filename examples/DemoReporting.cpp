/*
 * Sets up where a demo run keeps its data and which backend it reports to, starts the kit, and
 * afterwards lists or saves what the in-process backend took. prepare() has to come first: it
 * fixes the data root, the key and the base URL that initialize() then relies on. After the
 * workout, printReceived() and writeReceivedSets() both read the uploads through receivedSets(),
 * which joins each stored CSV to the labels of its signing request. Without a local backend these
 * readers find nothing. The destructor removes the data root only when it is a temporary one.
 */
#include "DemoReporting.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>
#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Foundation/ErrorDescription.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Simulation/Gunzip.hpp"

namespace demo {

using namespace orvex;

namespace {

// Answers with the chosen settings for the client "local".
class ChosenSettings : public ClientRecordSource {
public:
    explicit ChosenSettings(OrvexClientSettings settings) : settings_(settings) {}
    void fetchClientRecord(const std::string&, Delivery deliver) override {
        // Delivers before the call returns, with the same settings whatever client id was asked
        // for.
        deliver(Settings{OrvexAnalytics::localClientId, settings_});
    }

private:
    OrvexClientSettings settings_;
};

// Falls back to /tmp when the system names no temporary directory. mkdtemp makes the directory and
// writes its unique name over the six X's in place, so the pattern has to be a writable string
// that ends with them.
std::optional<std::filesystem::path> freshTemporaryDirectory() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvex-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

// Tests by really making a file, since permission bits alone would not reveal a full or read-only
// file system. mkstemp picks an unused name, so no existing file is touched, and the probe is
// deleted again at once.
std::optional<std::string> cannotWriteInto(const std::filesystem::path& dir) {
    std::string probe = (dir / ".orvex-demo-write-check-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    // errno is read right here, before another library call can change it.
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

std::string withoutCredentials(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// A directory named by the caller is never deleted. root_ is also empty when prepare() gave up
// early, and then there is nothing to remove. The error_code overload keeps a failed removal from
// throwing out of the destructor.
DemoReporting::~DemoReporting() {
    local_.reset();
    if (choice_.dataDir || root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::unique_ptr<DemoReporting> DemoReporting::prepare(const Choice& choice, std::FILE* out, std::string& error) {
    // The constructor is private, so std::make_unique could not reach it.
    auto reporting = std::unique_ptr<DemoReporting>(new DemoReporting());
    reporting->out_ = out;
    reporting->choice_ = choice;

    // The kit would refuse the URL only at its first request, after the workout.
    if (choice.backend && choice.backend != "local" && !SDKBackendClient(*choice.backend).isBaseURLAllowed()) {
        // This refusal comes before any directory is made, so a bad URL leaves nothing on disk.
        error = "--backend: the kit takes an https URL, or http to this machine, not \"" +
                withoutCredentials(*choice.backend) + "\"";
        return nullptr;
    }
    std::filesystem::path root;
    if (choice.dataDir) {
        root = *choice.dataDir;
        if (auto failed = Files::createDirectories(root)) {
            error = "--data-dir: cannot create " + failed->description();
            return nullptr;
        }
        // The kit would only find out set by set, after the workout, and lose the sets.
        if (auto why = choice.readOnly ? std::nullopt : cannotWriteInto(root)) {
            error = "--data-dir: cannot write into " + root.string() + ": " + *why;
            return nullptr;
        }
    } else if (auto fresh = freshTemporaryDirectory()) {
        root = *fresh;
    } else {
        error = "cannot create a temporary data directory";
        return nullptr;
    }
    // Set only after the root has passed its checks; from here on the destructor is responsible
    // for a temporary one.
    reporting->root_ = root;
    Files::setDocumentsDirectory(root);
    std::fprintf(out, "data: %s%s\n", root.c_str(), choice.dataDir ? "" : " (temporary, removed at the end)");

    // The key has to be settled before the loopback server is built, because the server is
    // constructed with it. A key from the caller wins; only the local backend gets a made-up one,
    // so a remote backend without a key leaves key_ empty and initialize() reports nothing.
    reporting->key_ = choice.apiKey;
    if (choice.backend == "local") {
        if (!reporting->key_) reporting->key_ = "local-" + makeUUIDString();
        reporting->local_ = std::make_unique<testing::LoopbackBackend>(*reporting->key_);
        SDKBackendClient::setDefaultBaseURL(reporting->local_->baseURL());
        std::fprintf(out, "backend: %s (in this process)\n", reporting->local_->baseURL().c_str());
    } else if (choice.backend) {
        SDKBackendClient::setDefaultBaseURL(*choice.backend);
        std::fprintf(out, "backend: %s\n", withoutCredentials(*choice.backend).c_str());
    }
    return reporting;
}

void DemoReporting::initialize() {
    if (!key_) {
        std::fprintf(out_, "reporting: no API key (set ORVEX_API_KEY): nothing is reported\n");
        return;
    }
    // The settings source is replaced only when at least one option was chosen, and before the kit
    // is initialised. Asking for collection alone gives mau reporting, collection on and feedback
    // off.
    if (choice_.usageReporting || choice_.collect || choice_.feedback) {
        OrvexAnalytics::shared()->setClientRecordSource(std::make_shared<ChosenSettings>(OrvexClientSettings{
            choice_.usageReporting.value_or(UsageReporting::mau), choice_.collect, choice_.feedback}));
    }
    // The completion captures a bare this, so the object must still exist when it runs.
    OrvexSDK::initialize(*key_, OrvexWatchSessionOwnership::sdkOwned, [this](bool ok, std::exception_ptr error) {
        if (ok) {
            std::fprintf(out_, "reporting: %s to %s\n",
                         std::string(rawValue(OrvexAnalytics::shared()->usageReporting())).c_str(),
                         withoutCredentials(SDKBackendClient::shared()->baseURL()).c_str());
        } else {
            std::fprintf(out_, "reporting: set-up failed: %s\n", localizedDescription(error).c_str());
        }
    });
}

// Uses the same mau default as initialize(). With collection on, 4 sets give 1 + 2 * 4 = 9
// requests, or 8 when usage reporting is none; with collection off the set count plays no part. A
// negative count is taken as 0, so the cast to an unsigned type cannot wrap.
std::size_t DemoReporting::expectedRequests(int64_t sets) const {
    if (!key_) return 0;
    const std::size_t report = choice_.usageReporting.value_or(UsageReporting::mau) == UsageReporting::none ? 0 : 1;
    // Each set: its signed target, then the PUT.
    return report + (choice_.collect ? 2 * static_cast<std::size_t>(std::max<int64_t>(sets, 0)) : 0);
}

std::size_t DemoReporting::receivedRequests() const { return local_ ? local_->requests().size() : 0; }

void DemoReporting::printReceived() const {
    if (!local_) return;
    const auto requests = local_->requests();
    std::fprintf(out_, "backend received %zu request%s\n", requests.size(), requests.size() == 1 ? "" : "s");
    for (const auto& r : requests) {
        // Only the presence of the header is kept, so the key itself never reaches the output.
        const bool keyed = r.header("X-API-Key").has_value();
        // A PUT carries a set's gzip payload: its size says enough.
        const std::string body = r.method == "PUT" ? "(" + std::to_string(r.body.size()) + " bytes)" : r.body;
        std::fprintf(out_, "%s %s%s %s\n", r.method.c_str(), r.function.c_str(), keyed ? " X-API-Key: ***" : "",
                     body.c_str());
    }
    for (const auto& set : receivedSets()) {
        const Json& l = set.labels;
        std::string verdict = l.value("userVerdict", std::string("?"));
        // Only the verdict "actual" has a count added, so 8 corrected repetitions print as "actual
        // 8".
        if (verdict == "actual") verdict += " " + std::to_string(l.value("userActualReps", int64_t{0}));
        std::string rest = l.value("restVerdict", std::string("?"));
        // rfind with position 0 is a prefix test: any rest token that starts with "extra" gets its
        // number of extra repetitions.
        if (rest.rfind("extra", 0) == 0) rest += " (" + std::to_string(l.value("restExtraReps", int64_t{0})) + " extra)";
        // Counts line ends and takes one off for the header line: 501 line ends print as 500 rows,
        // and an empty CSV as 0.
        const auto rows = std::count(set.csv.begin(), set.csv.end(), '\n');
        std::fprintf(out_, "set %lld of %s: rest %s, verdict %s; backend stored %s (%zu bytes, %lld rows)\n",
                     static_cast<long long>(l.value("setIndex", int64_t{0})),
                     l.value("workoutUUID", std::string("?")).c_str(), rest.c_str(), verdict.c_str(),
                     set.objectPath.c_str(), set.storedBytes, static_cast<long long>(rows > 0 ? rows - 1 : 0));
    }
}

std::vector<DemoReporting::ReceivedSet> DemoReporting::receivedSets() const {
    std::vector<ReceivedSet> sets;
    if (!local_ || !key_) return sets;
    // The backend names the k-th target it signs "motion/k.csv.gz"; refused requests sign none.
    std::vector<Json> signedLabels;
    for (const auto& r : local_->requests("getSDKMotionUploadURL")) {
        // key_ is known to be set here, so a request without the header compares unequal and is
        // skipped too. Counting a refused request would shift the labels of every later upload.
        if (r.header("X-API-Key") != key_) continue;
        Json labels;
        try {
            labels = json::parse(r.body);
        } catch (const std::exception&) {
        }
        // A body that does not parse, or is not an object, still takes its place as an empty
        // object, so the numbering holds and value() can be called on it later.
        signedLabels.push_back(labels.is_object() ? labels : Json::object());
    }
    for (const auto& stored : local_->storedObjects()) {
        ReceivedSet set;
        set.objectPath = stored.objectPath;
        set.storedBytes = stored.body.size();
        set.csv = testing::gunzip(Bytes(stored.body.begin(), stored.body.end())).data;
        const std::string number = stored.objectPath.substr(std::string("motion/").size());
        // strtoul stops at the first non-digit: "motion/3.csv.gz" leaves "3.csv.gz", which gives 3
        // and so signedLabels[2]. A name without a number gives 0, which the range check below
        // turns into empty labels.
        const std::size_t k = std::strtoul(number.c_str(), nullptr, 10);
        set.labels = k >= 1 && k <= signedLabels.size() ? signedLabels[k - 1] : Json::object();
        sets.push_back(std::move(set));
    }
    return sets;
}

// Goes on to the next set after a failure, so one bad write does not cost the rest. A set counts
// as written only when both its files are.
DemoReporting::Written DemoReporting::writeReceivedSets(const std::filesystem::path& dir) const {
    Written written;
    std::set<std::string> taken;
    for (const auto& set : receivedSets()) {
        // Sets of an earlier run uploaded now may share an index with this run's.
        std::string stem = "set-" + std::to_string(set.labels.value("setIndex", int64_t{0}));
        // The first set with an index keeps the short name. A second one with index 2 becomes, for
        // a workout UUID starting "1a2b3c4d", "set-2-1a2b3c4d".
        if (!taken.insert(stem).second) {
            stem += "-" + set.labels.value("workoutUUID", std::string("unknown")).substr(0, 8);
            taken.insert(stem);
        }
        bool whole = true;
        for (const auto& [name, text] : {std::pair{stem + ".csv", set.csv}, std::pair{stem + ".labels.json", set.labels.dump(2) + "\n"}}) {
            if (auto error = Files::writeAtomically(dir / name, std::string_view(text))) {
                std::fprintf(out_, "cannot write %s\n", error->description().c_str());
                whole = false;
                break;
            }
        }
        if (!whole) {
            written.failed += 1;
            continue;
        }
        written.sets += 1;
        std::fprintf(out_, "wrote %s.csv and %s.labels.json\n", (dir / stem).c_str(), (dir / stem).c_str());
    }
    return written;
}

}  // namespace demo
