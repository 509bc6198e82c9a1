/*
 * Prints the upload queue as it lies on disk and, on request, drains it once and shows what became
 * of each set. The listing reads the uploader's pending and rejected directories. The outcomes of
 * a drain are read from the log: runQueueMode diverts the lines, runs the scheduler until idle and
 * pairs the first outcome with the first description by file name, the second with the second, and
 * so on. That pairing depends on the uploader's wording and order, so a change to either must be
 * matched here.
 */
#include "QueueMode.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KitLog.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

using namespace orvex;

namespace {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// "squat  set 1  reps 9  verdict actual 7  rest extra2  bytes 341", or what is wrong.
std::string describe(const std::filesystem::path& dir, const std::filesystem::path& description) {
    auto bytes = Files::readFile(description);
    // Failures come back as the text of the line, so one bad description does not stop the listing
    // of the others.
    if (!bytes) return "unreadable description: " + bytes.error().description();
    PendingUpload p;
    try {
        // Parsing and conversion share one try block, so text that is not JSON and JSON that does
        // not fit PendingUpload are reported alike.
        p = json::parse(textOf(bytes.value())).get<PendingUpload>();
    } catch (const std::exception& e) {
        return std::string("unreadable description: ") + e.what();
    }
    std::string line = p.exercise;
    line.append("  set ").append(std::to_string(p.setIndex));
    line.append("  reps ").append(std::to_string(p.reps));
    line.append("  verdict ").append(p.userVerdict);
    if (p.userVerdict == "actual") line.append(" ").append(std::to_string(p.userActualReps));
    line.append("  rest ").append(p.restVerdictToken);
    std::error_code ec;
    // The overload with an error code does not throw; any error in reading the size shows as a
    // missing payload.
    const auto size = std::filesystem::file_size(dir / p.payloadFile, ec);
    line.append(ec ? std::string("  payload missing") : "  bytes " + std::to_string(size));
    return line;
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
    auto listing = Files::listDirectory(dir);
    // A directory that cannot be listed counts as empty.
    return listing ? listing.value() : std::vector<std::filesystem::path>{};
}

std::vector<std::filesystem::path> descriptionsIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : entries(dir)) {
        // One description stands for one set, so payloads in the same directory are left out of
        // the count.
        if (e.extension() == ".json") found.push_back(e);
    }
    return found;
}

void listQueue(const RawSetUploader& uploader, std::FILE* out) {
    const auto pending = descriptionsIn(uploader.pendingDir());
    std::fprintf(out, "pending: %zu\n", pending.size());
    for (const auto& d : pending) {
        std::fprintf(out, "  %s  %s\n", d.stem().c_str(), describe(uploader.pendingDir(), d).c_str());
    }
    // Rejected sets by stem, with whichever of their files are there.
    std::map<std::string, std::vector<std::string>> rejected;
    for (const auto& e : entries(uploader.rejectedDir())) {
        const std::string name = e.filename().string();
        // The seven characters of ".csv.gz" are cut by hand because stem() removes only the last
        // extension. "a.csv.gz" would give "a.csv" while "a.json" gives "a", and the two files of
        // one set would be listed as two.
        const bool payload = name.size() > 7 && name.compare(name.size() - 7, 7, ".csv.gz") == 0;
        const std::string stem = payload ? name.substr(0, name.size() - 7) : e.stem().string();
        rejected[stem].push_back(payload ? "payload" : "description");
    }
    std::fprintf(out, "rejected: %zu\n", rejected.size());
    for (const auto& [stem, files] : rejected) {
        std::string which;
        for (const auto& f : files) {
            if (!which.empty()) which.append(" and ");
            which.append(f);
        }
        std::fprintf(out, "  %s  %s\n", stem.c_str(), which.c_str());
    }
}

// The outcome an upload log line tells, or nothing for other lines.
std::optional<std::string> outcomeOf(const std::string& line) {
    const struct {
        const char* marker;
        const char* outcome;
    } kinds[] = {
        {"Motion CSV uploaded: ", "uploaded as "},
        {"RawSetUploader dropping file ", "dropped by the backend "},
        {"RawSetUploader rejecting ", "moved to rejected/: "},
        {"RawSetUploader upload failed (will retry later): ", "kept for a later drain: "},
    };
    // The first marker found decides, and the text after it becomes the detail: "Motion CSV
    // uploaded: x" turns into "uploaded as x".
    for (const auto& k : kinds) {
        const auto at = line.find(k.marker);
        if (at == std::string::npos) continue;
        std::string detail = line.substr(at + std::char_traits<char>::length(k.marker));
        if (std::string(k.marker) == "RawSetUploader rejecting ") detail = detail.substr(detail.find(": ") + 2);
        std::string outcome(k.outcome);
        outcome.append(detail);
        return outcome;
    }
    return std::nullopt;
}

// The description a drain line says it completed from an interrupted write.
std::optional<std::string> completedDescription(const std::string& line) {
    constexpr std::string_view marker = "RawSetUploader completed ";
    constexpr std::string_view tail = " from an interrupted write";
    const auto at = line.find(marker);
    // The length test makes sure that marker and tail do not overlap, so the length computed for
    // the name below cannot drop below zero.
    if (at == std::string::npos || line.size() < at + marker.size() + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    return line.substr(at + marker.size(), line.size() - tail.size() - at - marker.size());
}

}  // namespace

void printQueue(std::FILE* out) { listQueue(*RawSetUploader::shared(), out); }

std::size_t pendingCount() { return descriptionsIn(RawSetUploader::shared()->pendingDir()).size(); }

int runQueueMode(const DemoReporting& reporting, bool drain, std::FILE* out) {
    auto uploader = RawSetUploader::shared();
    listQueue(*uploader, out);
    if (!drain) return 0;
    // Leaves before the log level or the uploader is touched, with status 0 because the listing
    // itself has succeeded.
    if (!reporting.apiKey()) {
        std::fprintf(out, "drain: no API key (set ORVEX_API_KEY): nothing is uploaded\n");
        return 0;
    }
    // The drain is waited for by running the scheduler until idle, which needs the virtual one;
    // with another driver the mode stops with status 1.
    auto scheduler = std::dynamic_pointer_cast<VirtualScheduler>(RuntimeDriver::installed());
    if (!scheduler) {
        std::fprintf(out, "drain: needs virtual time\n");
        return 1;
    }

    // The drain takes the descriptions in this order and logs one outcome for each it tries.
    const auto descriptions = descriptionsIn(uploader->pendingDir());
    std::vector<std::string> lines;
    const OrvexLogLevel level = OrvexLogger::logLevel();
    // Raised so that the outcome lines get written, whatever level the host runs at, and restored
    // after the drain.
    OrvexLogger::setLogLevel(OrvexLogLevel::verbose);
    {
        KitLog::Diversion diversion([&](const std::string& line) { lines.push_back(line); });
        SDKBackendClient::shared()->setApiKey(*reporting.apiKey());
        uploader->drain();
        // Has to happen inside the block: lines logged after the diversion ends would not be
        // collected.
        scheduler->runUntilIdle();
    }
    OrvexLogger::setLogLevel(level);

    // A description the drain completed from an interrupted write is taken in its place in the
    // order, so it gets an outcome of its own.
    std::vector<std::filesystem::path> taken = descriptions;
    for (const auto& line : lines) {
        if (auto completed = completedDescription(line)) taken.push_back(uploader->pendingDir() / *completed);
    }
    // Puts completed descriptions in their place by file name, which the pairing by index below
    // relies on.
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

    std::vector<std::string> outcomes;
    for (const auto& line : lines) {
        if (auto outcome = outcomeOf(line)) {
            outcomes.push_back(*outcome);
        } else if (line.find("RawSetUploader") != std::string::npos) {
            // Uploader lines that tell no outcome are shown as they are; lines from other parts of
            // the kit are dropped.
            std::fprintf(out, "drain: %s\n", line.c_str());
        }
    }
    std::fprintf(out, "drain:\n");
    // With three descriptions and two outcomes, the third is shown as not tried.
    for (std::size_t i = 0; i < taken.size(); ++i) {
        std::fprintf(out, "  %s  %s\n", taken[i].stem().c_str(),
                     i < outcomes.size() ? outcomes[i].c_str() : "not tried: the drain stopped before it");
    }
    listQueue(*uploader, out);
    return 0;
}

}  // namespace demo
