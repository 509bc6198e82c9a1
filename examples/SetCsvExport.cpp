/*
 * Splits a stream of motion samples into one recording per workout set and writes each as a plain
 * and a gzip file. Every sample is first checked for a newly active set; when one begins, what the
 * recorder holds is written under the old set's number. The last set has no successor to trigger
 * this, so finish() has to follow the last sample.
 */
#include "SetCsvExport.hpp"

#include <string>
#include <utility>

#include "OrvexCore/DataCollection/MotionUploadGzip.hpp"
#include "Platform/Foundation/Files.hpp"

namespace demo {

using namespace orvex;

SetCsvExport::SetCsvExport(std::filesystem::path dir, std::FILE* out) : dir_(std::move(dir)), out_(out) {}

void SetCsvExport::record(const WorkoutSession& session, const DeviceMotion& sample) {
    // Only an active state opens a set, so rest samples stay with the set before them, whatever
    // number the session shows meanwhile.
    if (session.state.is<WorkoutState::Active>() && session.currentSetNumber() != set_) {
        writeOpenSet();
        set_ = session.currentSetNumber();
        marked_ = false;
    }
    if (!set_) return;
    // With set 2 open, two completed counts mean it is over.
    if (!marked_ && static_cast<int64_t>(session.completedReps.size()) >= *set_) {
        // From here the recorder keeps the 12 s rest window and drops the rest.
        recorder_.markActiveEnd();
        marked_ = true;
    }
    recorder_.appendAirPodsSample(sample);
}

void SetCsvExport::finish() { writeOpenSet(); }

void SetCsvExport::writeOpenSet() {
    if (!set_) return;
    const auto csv = recorder_.snapshotAndReset();
    if (!csv) return;
    const std::string stem = "set-" + std::to_string(*set_) + ".csv";
    if (auto error = Files::writeAtomically(dir_ / stem, *csv)) {
        std::fprintf(out_, "  host: cannot write %s\n", error->description().c_str());
        failed_ += 1;
        return;
    }
    try {
        if (auto error = Files::writeAtomically(dir_ / (stem + ".gz"), MotionUploadGzip::gzip(*csv))) {
            std::fprintf(out_, "  host: cannot write %s\n", error->description().c_str());
            failed_ += 1;
            return;
        }
    } catch (const MotionUploadGzip::GzipError& error) {
        std::fprintf(out_, "  host: %s not compressed: %s\n", stem.c_str(), error.what());
        failed_ += 1;
        return;
    }
    written_ += 1;
    std::fprintf(out_, "  host: wrote %s and %s.gz\n", (dir_ / stem).c_str(), (dir_ / stem).c_str());
}

}  // namespace demo
