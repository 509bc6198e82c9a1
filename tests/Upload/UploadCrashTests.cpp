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

// A report without the MD5 that ends the PUT lines.
std::string kindOf(const std::string& report) {
    if (report.rfind("put-", 0) != 0) return report;
    return report.substr(0, report.rfind(' '));
}

using UploadCrashTest = UploadTest;

// What a run killed after some step had done to each set (1...3), read from its reports.
struct KilledRun {
    // The helper writes set 1's payload and description, then set 2's, then set 3's: five
    // steps each.
    std::map<int64_t, bool> payloadInPlace, descriptionWritten, descriptionInPlace;
    std::set<std::string> received, answered;  // MD5s of PUT bodies; answered means 2xx
    std::set<std::string> descriptionOnlyRemoved;  // uploaded, and the kill came between its removals
    std::string lastAnswered;

    void note(const std::string& line, std::size_t& writes) {
        if (line.rfind("write ", 0) == 0) {
            const int64_t set = static_cast<int64_t>(writes / 10) + 1;
            const std::size_t step = writes % 10;
            if (step == 3) payloadInPlace[set] = true;
            if (step == 6) descriptionWritten[set] = true;
            if (step == 8) descriptionInPlace[set] = true;
            ++writes;
        }
        if (line.rfind("put-received ", 0) == 0) received.insert(line.substr(13));
        if (line.rfind("put-answered 200 ", 0) == 0) answered.insert(lastAnswered = line.substr(17));
        if (line == "remove description") descriptionOnlyRemoved.insert(lastAnswered);
        if (line == "remove payload") descriptionOnlyRemoved.erase(lastAnswered);
    }
};

TEST_F(UploadCrashTest, AKillAtAnyStepLeavesEverySetUploadedOrRejectedWithItsReasonAndNothingElse) {
    // The payload of set i, as the helper queues it.
    std::map<std::string, int64_t> setOfPayload;
    std::map<int64_t, std::string> payloadOfSet;
    for (int64_t set = 1; set <= 3; ++set) {
        const auto md5 = md5Of(MotionUploadGzip::gzip(std::string_view(csvFor(set))));
        setOfPayload[md5] = set;
        payloadOfSet[set] = md5;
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
    // Three sets: two atomic writes of five steps each, then a signature request, a PUT, its
    // answer and the removal of both files.
    ASSERT_EQ(steps.size(), 3u * (2 * 5 + 5));

    int reuploads = 0, rejectedBeforeUpload = 0, rejectedAfterUpload = 0;
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "killed after step " << k << ": " << steps[k - 1]);
        const auto dataDir = env.documentsDirectory() / std::to_string(k);
        KilledRun run;
        {
            Child child(dataDir);
            std::size_t writes = 0;
            for (std::size_t i = 1; i <= k; ++i) {
                const auto line = child.next();
                ASSERT_TRUE(line.has_value());
                // Stems are random, so the sets may go up in another order: compare kinds.
                ASSERT_EQ(kindOf(*line), kindOf(steps[i - 1]));
                run.note(*line, writes);
                if (i < k) child.proceed();
            }
            child.finish(true);
        }

        // A restart drains, and first puts the queue in order.
        Files::setDocumentsDirectory(dataDir);
        log.clear();
        LoopbackBackend restarted;
        auto restartedClient = std::make_shared<SDKBackendClient>(restarted.baseURL());
        restartedClient->setApiKey(restarted.apiKey());
        auto again = std::make_shared<RawSetUploader>(restartedClient);
        again->drain();
        env.runUntilIdle();

        // Nothing is left but what was moved aside, each file with its reason.
        auto left = namesIn(again->pendingDir());
        left.erase(RawSetUploader::rejectedFolderName);
        EXPECT_TRUE(left.empty()) << *left.begin();
        std::set<int64_t> rejectedSets;
        for (const auto& name : namesIn(again->rejectedDir())) {
            EXPECT_EQ(log.containing("RawSetUploader moved " + name + " to rejected/: no description names it"), 1u)
                << name;
            rejectedSets.insert(setOfPayload.at(md5Of(Files::readFile(again->rejectedDir() / name).value())));
        }
        EXPECT_EQ(log.containing("rejecting"), 0u);

        std::size_t completions = 0;
        std::map<std::string, int> uploadedNow;
        for (const auto& stored : restarted.storedObjects()) ++uploadedNow[md5Of(stored.body)];
        for (int64_t set = 1; set <= 3; ++set) {
            SCOPED_TRACE(::testing::Message() << "set " << set);
            const std::string& md5 = payloadOfSet[set];
            const bool answeredBefore = run.answered.count(md5) > 0;
            const bool rejected = rejectedSets.count(set) > 0;
            EXPECT_LE(uploadedNow[md5], 1);
            if (run.descriptionInPlace[set]) {
                // Queued: it went up, before the kill or now; what went up and lost only its
                // description to the kill is moved aside rather than sent again.
                EXPECT_TRUE(answeredBefore || uploadedNow[md5] == 1);
                EXPECT_EQ(rejected, run.descriptionOnlyRemoved.count(md5) > 0);
                if (rejected) ++rejectedAfterUpload;
            } else if (run.payloadInPlace[set]) {
                // A whole description in its temporary file is completed; without one the
                // payload has no labels and is moved aside.
                EXPECT_EQ(uploadedNow[md5], run.descriptionWritten[set] ? 1 : 0);
                EXPECT_EQ(rejected, !run.descriptionWritten[set]);
                if (rejected) ++rejectedBeforeUpload;
                if (!rejected) ++completions;
            } else {
                // Never queued: nothing of it is kept.
                EXPECT_EQ(uploadedNow[md5], 0);
                EXPECT_FALSE(rejected);
            }
            // Bytes that reached the backend before the kill but whose description stayed go
            // up again: the device never learnt of their answer.
            if (run.received.count(md5) && uploadedNow[md5]) ++reuploads;
        }
        EXPECT_EQ(log.containing("RawSetUploader completed "), completions);
    }
    // Per set: a kill after the PUT arrived and after its answer; after the description went;
    // after the payload's rename, its directory sync and the description's temporary file.
    EXPECT_EQ(reuploads, 6);
    EXPECT_EQ(rejectedAfterUpload, 3);
    EXPECT_EQ(rejectedBeforeUpload, 9);
}

}  // namespace
}  // namespace orvex::testing
