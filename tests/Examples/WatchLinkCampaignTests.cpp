// The example host's watch paths under single seeded link faults: every run ends with the
// counts the watch user ended each set at or confirmed. The seeds are ones where a late count,
// an end of set that overtook the last repetitions, or a fallback that left after newer events
// once cost the result repetitions.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Examples/DemoProgramRun.hpp"

namespace {

using namespace orvex;

struct WatchPath {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const WatchPath& path, std::ostream* os) { *os << path.name; }

// For each set the user ended early: the counts its review showed and the user confirmed.
std::map<int64_t, std::set<int64_t>> userCounts(const std::string& text) {
    std::map<int64_t, std::set<int64_t>> counts;
    static const std::regex said(R"(watch  (?:review of set (\d+) shows|user confirms set (\d+):) (\d+) reps)");
    for (std::sregex_iterator it(text.begin(), text.end(), said), end; it != end; ++it) {
        const auto& m = *it;
        const int64_t set = std::stoll(m[1].matched ? m[1].str() : m[2].str());
        counts[set].insert(std::stoll(m[3].str()));
    }
    return counts;
}

class WatchLinkCampaignTest : public ::testing::TestWithParam<WatchPath> {};

TEST_P(WatchLinkCampaignTest, EveryRunEndsWithTheCountsTheWatchUserEndedAtOrConfirmed) {
    for (const char* faults : {"seed=1,reorder=0.5", "seed=1,delay=0.5", "seed=12,healthData.drop=0.5",
                               "seed=28,healthData.drop=0.5"}) {
        SCOPED_TRACE(faults);
        TestEnvironment env;
        std::vector<std::string> args{"--device", "watch", "--data-dir", env.documentsDirectory().string(),
                                      "--link-faults", faults};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        const auto run = orvex::testing::runProgram(args);
        const std::string& text = run.text;
        ASSERT_EQ(run.status, 0) << run.refused << text;

        const size_t at = text.rfind("\n{\n");
        ASSERT_NE(at, std::string::npos) << text;
        const auto result = json::parse(text.substr(at + 1)).get<WorkoutResult>();
        ASSERT_EQ(result.sets.size(), static_cast<size_t>(result.targetSets)) << text;
        const auto said = userCounts(text);
        for (const WorkoutSet& set : result.sets) {
            const auto it = said.find(set.setNumber);
            // A set the user did not end early was lifted to its target.
            const std::set<int64_t> allowed = it == said.end() ? std::set<int64_t>{result.targetRepsPerSet} : it->second;
            EXPECT_TRUE(allowed.count(set.repsCompleted))
                << "set " << set.setNumber << " counted " << set.repsCompleted << "\n" << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WatchLinkCampaignTest,
                         ::testing::Values(WatchPath{"engine", {}}, WatchPath{"workout", {"--api", "workout"}},
                                           WatchPath{"screen", {"--screen"}},
                                           WatchPath{"watchStart", {"--watch-start"}},
                                           WatchPath{"presenter", {"--presenter"}}),
                         [](const ::testing::TestParamInfo<WatchPath>& info) { return std::string(info.param.name); });

}  // namespace
