#pragma once

// Reads a set CSV back into recorder samples, so tests can replay a recording.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"

namespace orvex::testing {

struct SetCsv {
    RawSetRecorder::Schema schema = RawSetRecorder::Schema::airpods13;
    // `t` is the CSV's relative time; a 13-column file leaves the optional fields absent.
    std::vector<RawSetRecorder::Sample> samples;
};

// The schema comes from the header line. Malformed text (unknown header, wrong column count,
// a field that is not a number, a missing final line feed, a carriage return) gives an error
// naming the line.
std::variant<SetCsv, std::string> readSetCsv(std::string_view text);

// Feeds recorded head-motion samples to a fresh IncrementalBatchDetector the way the motion
// processor does (a batch every 25 samples), then flushes it: the count the set would get live.
int64_t replayHeadMotion(const std::vector<RawSetRecorder::Sample>& samples, const std::string& workoutType,
                         std::optional<std::string> earbudModel);

}  // namespace orvex::testing
