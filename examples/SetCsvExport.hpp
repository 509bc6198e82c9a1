#pragma once

// The demo's own recording of the head motion it streams (--csv-dir): each set, with the rest
// window after it, becomes set-<n>.csv in the kit's set CSV format, with set-<n>.csv.gz from the
// kit's gzip writer beside it. A set's files are written when the next set starts, or at
// finish() for the last one.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "Platform/Devices/DeviceMotion.hpp"

namespace demo {

class SetCsvExport {
public:
    // `dir` must exist. Make it after the runtime driver is installed (the recorder's queue
    // runs on it).
    SetCsvExport(std::filesystem::path dir, std::FILE* out);

    // One streamed sample, with the workout's state when it was streamed. Recording starts
    // with the first active set; a set's end is marked once the workout has finished it.
    void record(const orvex::WorkoutSession& session, const orvex::DeviceMotion& sample);
    // Writes the set still open.
    void finish();
    // Sets whose two files were written, and sets that could not be.
    int64_t setsWritten() const { return written_; }
    int64_t setsFailed() const { return failed_; }

private:
    void writeOpenSet();

    std::filesystem::path dir_;
    std::FILE* out_;
    orvex::RawSetRecorder recorder_{orvex::RawSetRecorder::Schema::airpods13};
    std::optional<int64_t> set_;  // the set being recorded
    bool marked_ = false;
    int64_t written_ = 0;
    int64_t failed_ = 0;
};

}  // namespace demo
