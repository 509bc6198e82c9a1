#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "Platform/Foundation/GzipMember.hpp"
#include "Platform/Foundation/MD5.hpp"
#include "Upload/UploadFixture.hpp"

extern char** environ;

namespace orvex::testing {
namespace {

// The helper, run to its k-th report (or to the end) and then killed with SIGKILL.
class Child {
public:
    explicit Child(const std::filesystem::path& dataDir) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        const std::string program = UPLOAD_CRASH_HELPER;
        const std::string dir = dataDir.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ack_ = in[1];
        reports_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        if (pid_ > 0) finish(true);
        if (reports_) std::fclose(reports_);
        if (ack_ >= 0) ::close(ack_);
    }

    // The next report, or nothing at the end of its output.
    std::optional<std::string> next() {
        char buffer[256];
        if (!std::fgets(buffer, sizeof buffer, reports_)) return std::nullopt;
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void proceed() { (void)!::write(ack_, "k", 1); }

    // Kills (or lets it end) and reaps it; true when it exited with 0.
    bool finish(bool kill) {
        if (kill) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int ack_ = -1;
    FILE* reports_ = nullptr;
};

std::string md5Of(const Bytes& b) { return md5Base64(b); }
std::string md5Of(const std::string& s) { return md5Of(Bytes(s.begin(), s.end())); }

bool isTemporaryName(const std::string& name) {
    return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// A report without the MD5 that ends the PUT lines.
std::string kindOf(const std::string& report) {
    if (report.rfind("put-", 0) != 0) return report;
    return report.substr(0, report.rfind(' '));
}

using UploadCrashTest = UploadTest;

TEST_F(UploadCrashTest, AKillAtAnyStepLosesNothingQueuedAndARestartUploadsEveryWholePair) {
    // The payload of set i, as the helper queues it.
    std::map<std::string, int64_t> setOfPayload;
    for (int64_t set = 1; set <= 3; ++set) {
        setOfPayload[md5Of(MotionUploadGzip::gzip(std::string_view(csvFor(set))))] = set;
    }

    // One run to the end gives the steps to kill at.
    std::vector<std::string> steps;
    {
        Child child(env.documentsDirectory() / "full");
        while (auto line = child.next()) {
            steps.push_back(*line);
            child.proceed();
        }
        ASSERT_TRUE(child.finish(false));
    }
    ASSERT_FALSE(steps.empty());
    ASSERT_EQ(steps.back(), "done");
    steps.pop_back();
    // Three sets: two atomic writes of five steps each, a signature request, a PUT and its answer.
    ASSERT_EQ(steps.size(), 3u * (2 * 5 + 3));

    int reuploads = 0;
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "killed after step " << k << ": " << steps[k - 1]);
        const auto dataDir = env.documentsDirectory() / std::to_string(k);
        std::size_t renames = 0;
        std::set<std::string> answered;  // PUTs answered 2xx before the kill
        std::optional<std::string> receivedLast;
        {
            Child child(dataDir);
            for (std::size_t i = 1; i <= k; ++i) {
                const auto line = child.next();
                ASSERT_TRUE(line.has_value());
                // Stems are random, so the sets may go up in another order: compare kinds.
                ASSERT_EQ(kindOf(*line), kindOf(steps[i - 1]));
                if (*line == "write renamed") ++renames;
                if (line->rfind("put-answered 200 ", 0) == 0) answered.insert(line->substr(17));
                if (i == k && line->rfind("put-received ", 0) == 0) receivedLast = line->substr(13);
                if (i < k) child.proceed();
            }
            child.finish(true);
        }

        // Only whole pairs, lone whole payloads and temporary files are left.
        const auto pendingDir = dataDir / "OrvexSDK" / "pendingMotionUploads";
        std::set<std::string> pairs;
        for (const auto& name : namesIn(pendingDir)) {
            const auto path = pendingDir / name;
            if (isTemporaryName(name)) continue;
            if (name.size() > 7 && name.substr(name.size() - 7) == ".csv.gz") {
                EXPECT_TRUE(isWholeGzipMember(Files::readFile(path).value())) << name;
                continue;
            }
            ASSERT_EQ(path.extension(), ".json") << name;
            const auto pending = json::parse(textOf(Files::readFile(path).value())).get<PendingUpload>();
            const auto payload = Files::readFile(pendingDir / pending.payloadFile);
            ASSERT_TRUE(payload.ok()) << name;
            ASSERT_TRUE(isWholeGzipMember(payload.value()));
            ASSERT_EQ(pending.setIndex, setOfPayload.at(md5Of(payload.value())));
            pairs.insert(md5Of(payload.value()));
        }

        // A restart drains every whole pair.
        Files::setDocumentsDirectory(dataDir);
        LoopbackBackend restarted;
        auto restartedClient = std::make_shared<SDKBackendClient>(restarted.baseURL());
        restartedClient->setApiKey(restarted.apiKey());
        auto again = std::make_shared<RawSetUploader>(restartedClient);
        again->drain();
        env.runUntilIdle();
        std::set<std::string> uploaded;
        for (const auto& stored : restarted.storedObjects()) uploaded.insert(md5Of(stored.body));
        EXPECT_EQ(uploaded, pairs);
        for (const auto& name : namesIn(again->pendingDir())) {
            EXPECT_NE(std::filesystem::path(name).extension(), ".json") << name;
        }

        // Every set whose description was in place before the kill reached a backend.
        const std::size_t queued = renames / 2;
        for (const auto& [md5, set] : setOfPayload) {
            if (static_cast<std::size_t>(set) > queued) continue;
            EXPECT_TRUE(uploaded.count(md5) || answered.count(md5)) << "set " << set;
        }
        // Bytes that reached the backend before the kill go up again: at least once.
        if (receivedLast) {
            EXPECT_TRUE(uploaded.count(*receivedLast));
            ++reuploads;
        }
    }
    EXPECT_EQ(reuploads, 3);
    EXPECT_EQ(log.containing("rejecting"), 0u);
}

}  // namespace
}  // namespace orvex::testing
