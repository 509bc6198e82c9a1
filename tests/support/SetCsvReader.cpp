/*
 * Turns the text of a set CSV into recorder samples and replays samples through a head-motion
 * detector. The reader checks the text as a whole, lets the header line choose the schema, then
 * splits and parses each later line into one sample, stopping at the first error. Replay takes a
 * plain sample vector, so it also works on samples that were not read from a file.
 */
#include "support/SetCsvReader.hpp"

#include <charconv>
#include <utility>
#include <cstdint>
#include <optional>

#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"

namespace orvex::testing {
namespace {

template <class T>
std::optional<T> parse(std::string_view field) {
    T value{};
    const char* end = field.data() + field.size();
    auto [ptr, ec] = std::from_chars(field.data(), end, value);
    // from_chars stops at the first character it can't use, so "1.5x" yields 1.5 with ptr at the
    // x; comparing ptr with end rejects such partial matches.
    if (ec != std::errc() || ptr != end || field.empty()) return std::nullopt;
    return value;
}

// The views point into the caller's text, which must outlive them. N commas give N + 1 fields:
// "a,,b" gives three with an empty middle one, and an empty line gives one empty field.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

}  // namespace

std::variant<SetCsv, std::string> readSetCsv(std::string_view text) {
    if (text.find('\r') != std::string_view::npos) return std::string("carriage return in the text");
    // The loop below relies on this: with a final line feed, find() succeeds for every line and
    // eol is never npos.
    if (text.empty() || text.back() != '\n') return std::string("the text does not end with a line feed");
    SetCsv csv;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        const std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (lineNumber == 1) {
            if (line == RawSetRecorder::Schema(RawSetRecorder::Schema::watch22).header()) {
                csv.schema = RawSetRecorder::Schema::watch22;
            } else if (line != RawSetRecorder::Schema(RawSetRecorder::Schema::airpods13).header()) {
                return where + "unknown header";
            }
            continue;
        }
        const auto fields = split(line);
        // Must come before the indexed reads and writes below, which trust the field count. A
        // blank line counts as one field and is rejected here.
        if (static_cast<int64_t>(fields.size()) != csv.schema.rawValue())
            return where + std::to_string(fields.size()) + " fields, expected " + std::to_string(csv.schema.rawValue());
        double v[22] = {};
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k == 20) continue;  // mag_accuracy, an integer
            auto number = parse<double>(fields[k]);
            if (!number) return where + "field " + std::to_string(k + 1) + " is not a number";
            v[k] = *number;
        }
        RawSetRecorder::Sample s;
        s.t = v[0];
        s.ax = v[1], s.ay = v[2], s.az = v[3], s.rx = v[4], s.ry = v[5], s.rz = v[6];
        s.gx = v[7], s.gy = v[8], s.gz = v[9], s.pitch = v[10], s.roll = v[11], s.yaw = v[12];
        if (csv.schema == RawSetRecorder::Schema::watch22) {
            // Integer parsing stops at a decimal point, so "2.0" is refused here though it would
            // pass as a double.
            auto accuracy = parse<int64_t>(fields[20]);
            if (!accuracy) return where + "field 21 is not an integer";
            s.qw = v[13], s.qx = v[14], s.qy = v[15], s.qz = v[16];
            s.mx = v[17], s.my = v[18], s.mz = v[19], s.magAcc = *accuracy, s.heading = v[21];
        }
        csv.samples.push_back(s);
    }
    if (lineNumber == 0) return std::string("no header line");
    return csv;
}

int64_t replayHeadMotion(const std::vector<RawSetRecorder::Sample>& samples, const std::string& workoutType,
                         std::optional<std::string> earbudModel) {
    IncrementalBatchDetector detector(workoutType, std::move(earbudModel), std::nullopt);
    for (const auto& s : samples) {
        // The counter and the four buffers grow together, one entry per sample, before the batch
        // check, so a batch includes the current sample.
        detector.nSamples += 1;
        detector.accelBuf.push_back({s.ax, s.ay, s.az});
        detector.rotBuf.push_back({s.rx, s.ry, s.rz});
        detector.gravBuf.push_back({s.gx, s.gy, s.gz});
        detector.pitchBuf.push_back(s.pitch);
        if (detector.nSamples - detector.lastBatchSample >= 25) detector.runBatch();
    }
    return detector.flush();
}

}  // namespace orvex::testing
