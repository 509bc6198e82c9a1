// The child of the upload crash test: queues three sets and drains them against a loopback
// backend of its own, reporting each step on stdout as one line and then waiting for one byte
// on stdin, so the parent can kill it with SIGKILL right after any step. At end of input it
// stops waiting.
//
//     upload_crash_helper DATA_DIR
//
// Lines: "write <step>" for each step of an atomic write, "post" when the signature request
// arrives, "put-received <md5>" when a PUT arrives and "put-answered <status> <md5>" once its
// answer has been written (MD5 of the PUT body, Base64), "remove description" and "remove
// payload" after each removal of a queued file, then "done".

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/MD5.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"
#include "Upload/UploadSets.hpp"
#include "Simulation/LoopbackBackend.hpp"

namespace {

std::mutex reportMutex;
bool parentListening = true;

// The next signature request, or the removal after a PUT, can come before the PUT's answer hook
// has run (they are on other threads): they wait, so the reports keep one order.
std::mutex answerMutex;
std::condition_variable answerReported;
bool answerPending = false;

void waitForPutAnswer() {
    std::unique_lock<std::mutex> lock(answerMutex);
    answerReported.wait(lock, [] { return !answerPending; });
}

void report(const std::string& line, bool wait = true) {
    std::lock_guard<std::mutex> guard(reportMutex);
    const std::string out = line + "\n";
    if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) parentListening = false;
    if (!wait || !parentListening) return;
    char ack = 0;
    if (::read(STDIN_FILENO, &ack, 1) != 1) parentListening = false;
}

const char* stepName(orvex::Files::AtomicWriteStep step) {
    using S = orvex::Files::AtomicWriteStep;
    switch (step) {
        case S::temporaryCreated: return "temporaryCreated";
        case S::dataWritten: return "dataWritten";
        case S::temporarySynced: return "temporarySynced";
        case S::renamed: return "renamed";
        case S::directorySynced: return "directorySynced";
    }
    return "?";
}

std::string md5Of(const std::string& body) {
    return orvex::md5Base64({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvex;
    if (argc != 2) {
        std::fprintf(stderr, "usage: upload_crash_helper DATA_DIR\n");
        return 2;
    }
    Files::setDocumentsDirectory(argv[1]);
    auto scheduler = std::make_shared<VirtualScheduler>();
    RuntimeDriver::install(scheduler);

    testing::LoopbackBackend backend("crash-key");
    backend.onRequest([](const testing::LoopbackBackend::Request& r) {
        if (r.function == "getSDKMotionUploadURL") {
            waitForPutAnswer();
            report("post");
        }
        if (r.method == "PUT") {
            {
                std::lock_guard<std::mutex> guard(answerMutex);
                answerPending = true;
            }
            report("put-received " + md5Of(r.body));
        }
    });
    backend.onAnswered([](const testing::LoopbackBackend::Request& r, int status) {
        if (r.method != "PUT") return;
        report("put-answered " + std::to_string(status) + " " + md5Of(r.body));
        {
            std::lock_guard<std::mutex> guard(answerMutex);
            answerPending = false;
        }
        answerReported.notify_all();
    });
    Files::setAtomicWriteHook([](Files::AtomicWriteStep step) { report(std::string("write ") + stepName(step)); });
    // A removal follows the PUT's answer on the client's side: it waits for the answer's report.
    Files::setRemoveHook([](const std::filesystem::path& file, bool removed) {
        if (!removed) {
            waitForPutAnswer();
            return;
        }
        report(file.extension() == ".json" ? "remove description" : "remove payload");
    });

    auto client = std::make_shared<SDKBackendClient>(backend.baseURL());
    client->setApiKey("crash-key");
    auto uploader = std::make_shared<RawSetUploader>(client);
    for (int64_t set = 1; set <= 3; ++set) uploader->enqueue(testing::csvFor(set), testing::labelsFor(set), "crash-device");
    scheduler->runUntilIdle();
    report("done", false);
    return 0;
}
