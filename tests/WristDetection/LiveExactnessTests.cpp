// The live wrist detectors against the plain re-running mechanism: a fresh analysis built from
// every kept sample at each batch. Both are fed the same generated sets sample by sample; every
// announcement (with the sample it came at), every batch's repetition starts and confirmed
// repetitions, and the final count must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"
#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"
#include "OrvexCore/WristDetection/RerunningWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"
#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/StreamingShoulderPressEndDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// The name, not the type, tells the last two table entries apart: both have type "shoulder_press",
// but "shoulder_press_end" makes live() and rerunning() build the dedicated press pair. Names also
// become test name suffixes, so they must stay unique and hold only letters, digits and
// underscores.
struct Exercise {
    WristExercise exercise;
    const char* type;
    double period;
    const char* name;  // the test's name; "shoulder_press_end" is the dedicated press wrapper
};

const Exercise exercises[] = {
    {WristExercise::squat, "squat", 2.6, "squat"},
    {WristExercise::deadlift, "deadlift", 3.0, "deadlift"},
    {WristExercise::benchPress, "benchpress", 2.5, "benchpress"},
    {WristExercise::shoulderPress, "shoulder_press", 2.5, "shoulder_press"},
    {WristExercise::bicepCurl, "bicep_curl", 2.0, "bicep_curl"},
    {WristExercise::shoulderPress, "shoulder_press", 2.5, "shoulder_press_end"},
};

enum class Scenario { plain, walkBeforeAndAfter, fidgetMidSet, slowWithPauses, noQuaternion, turn };

const Scenario scenarios[] = {Scenario::plain,          Scenario::walkBeforeAndAfter,
                              Scenario::fidgetMidSet,   Scenario::slowWithPauses,
                              Scenario::noQuaternion,   Scenario::turn};

// Kept even, because two scenarios split the set into equal halves around an interruption. The
// goals are derived from it too: with 8 the fixed goal is 8 and the range is 6 to 9.
constexpr int64_t repsPerSet = 8;

// Builds one set from the seed. The start posture is that of the exercise, so the opening hold and
// the first repetition join without a change of posture; the walking scenario returns to that
// posture explicitly before its repetitions.
WristMotionGenerator generatedSet(const Exercise& e, Scenario scenario, uint64_t seed) {
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(e.exercise);
    options.quaternion = scenario != Scenario::noQuaternion;
    WristMotionGenerator g(options);
    RepStyle style{e.period, 1.0, 0.08};
    const int64_t half = repsPerSet / 2;
    switch (scenario) {
    case Scenario::plain:
    case Scenario::noQuaternion:
        g.hold(2.0).reps(e.exercise, repsPerSet, style).hold(2.0);
        break;
    case Scenario::walkBeforeAndAfter:
        g.walk(4.0).hold(postureOf(e.exercise), 1.5).reps(e.exercise, repsPerSet, style);
        g.hold(WristPosture::armsDown, 1.0).walk(4.0);
        break;
    case Scenario::fidgetMidSet:
        g.hold(2.0).reps(e.exercise, half, style).fidget(3.0).reps(e.exercise, half, style);
        g.hold(2.0);
        break;
    case Scenario::slowWithPauses:
        // The squat's 2.6 s period becomes 4.16 s here, with a pause of 1.5 on top.
        style.period = e.period * 1.6;
        style.pause = 1.5;
        // Six full repetitions and one half-depth attempt, with no closing hold, so the flush has
        // to deal with data that stops right after the partial movement.
        g.hold(2.0).reps(e.exercise, repsPerSet - 2, style).partialRep(e.exercise, 0.5, style);
        break;
    case Scenario::turn:
        g.hold(2.0).reps(e.exercise, half, style).turn(1.4, 2.0).reps(e.exercise, half, style);
        g.hold(2.0);
        break;
    }
    return g;
}

// One announcement: the count it carried and how many samples had been fed by then, the current
// one included. Two runs that reach the same counts at different samples therefore compare
// unequal.
struct Call {
    int64_t count;
    int64_t atSample;
    bool operator==(const Call&) const = default;
};

// What a squat, deadlift or end-of-set wrapper shows after a batch; the batches' findings show
// in the positions and the confirmed repetitions.
struct BatchState {
    // run() fills this struct by position, so a new or moved field has to be matched in both of
    // its push_back calls. The defaulted comparison takes in each field, including those a given
    // wrapper leaves empty.
    int64_t displayCount = 0;
    std::vector<int64_t> positions;
    std::vector<IncrementalBatchWatchDetector::ConfirmedRep> confirmed;
    std::map<int64_t, int64_t> firstSeen;
    std::map<int64_t, int64_t> emitSample;
    std::optional<int64_t> multiStreakStart;
    std::vector<int64_t> confirmedSamples;
    bool operator==(const BatchState&) const = default;
};

struct LiveRun {
    std::vector<Call> calls;
    // Stays empty for a detector that is neither of the two wrapper types run() looks for; such a
    // pair is compared by announcements, display and final count alone.
    std::vector<BatchState> batches;  // one per 10 samples (squat, deadlift, end-of-set wrappers)
    std::vector<int64_t> display;     // displayCount after every sample
    int64_t final = 0;
};

// Feeds all samples to one detector, records what it shows on the way, then flushes it. The
// callback refers to locals of this function, so the detector must not be fed or flushed again
// once run() has returned.
LiveRun run(WatchRepDetector& d, const std::vector<WristSample>& samples) {
    LiveRun out;
    int64_t fed = 0;
    d.onRepDetected = [&](int64_t n) { out.calls.push_back({n, fed}); };
    // At most the matching pointer is set; a null one switches off the batch snapshots for that
    // kind of wrapper.
    auto* incremental = dynamic_cast<IncrementalBatchWatchDetector*>(&d);
    auto* endOfSet = dynamic_cast<StreamingEndOfSetWatchDetector*>(&d);
    for (const WristSample& s : samples) {
        // Counted before the sample is processed, so an announcement made while the tenth sample
        // is handled is recorded at 10, and one made by the flush at the total number of samples.
        ++fed;
        d.processSample(s);
        out.display.push_back(d.displayCount());
        // The snapshot is taken after processSample has returned, so it shows the state the batch
        // ending at this sample left behind: samples 10, 20, 30 and so on.
        if (incremental && fed % 10 == 0) {
            out.batches.push_back({incremental->displayCount(), incremental->prevPositions(),
                                   incremental->confirmedRepData(), incremental->firstSeen(),
                                   incremental->emitSample(), incremental->multiStreakStart(),
                                   {}});
        }
        if (endOfSet && fed % 10 == 0) {
            // This wrapper has no positions, confirmed repetition data, emit samples or streak
            // start to offer here, so those stay empty in both runs and compare equal; firstSeen
            // and the confirmed samples carry the comparison.
            out.batches.push_back({endOfSet->displayCount(), {}, {}, endOfSet->firstSeen(), {},
                                   std::nullopt, endOfSet->confirmed()});
        }
    }
    // Announcements raised by the flush still land in calls, whereas display ends with the value
    // after the last sample.
    out.final = d.flush();
    return out;
}

// Every announcement, every batch's state and the final count alike.
void expectSameRun(const LiveRun& got, const LiveRun& want) {
    EXPECT_EQ(got.calls, want.calls);
    EXPECT_EQ(got.display, want.display);
    EXPECT_EQ(got.final, want.final);
    // The sizes must agree before the loop, which indexes both vectors with the same k. Inside it
    // the first differing batch ends the helper, since later batches would mostly repeat that
    // difference; k = 0 is reported as the batch at 10.
    ASSERT_EQ(got.batches.size(), want.batches.size());
    for (size_t k = 0; k < got.batches.size(); ++k) {
        ASSERT_EQ(got.batches[k], want.batches[k]) << "batch at " << (k + 1) * 10;
    }
}

// An end-of-set detector seen only through the interface every such detector has, so the
// wrapper builds a fresh one and replays every sample into it at each batch.
class FreshEachBatch final : public EndOfSetWatchDetector {
public:
    explicit FreshEachBatch(std::shared_ptr<EndOfSetWatchDetector> inner)
        : inner_(std::move(inner)) {}
    using EndOfSetWatchDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override {
        // All sixteen values are passed on unchanged, with absent quaternion parts still absent,
        // so the inner detector sees the samples exactly as it would without this shell.
        inner_->processSample(accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                              pitch, roll, yaw, quatW, quatX, quatY, quatZ);
    }
    int64_t flush() override { return inner_->flush(); }
    int64_t repCount() const override { return inner_->repCount(); }
    std::vector<int64_t> repSamples() const override { return inner_->repSamples(); }
    std::vector<int64_t> completedSamples() const override { return inner_->completedSamples(); }

private:
    std::shared_ptr<EndOfSetWatchDetector> inner_;
};

// The curl and shoulder press wrappers as they were first built: a fresh detector over every
// kept row at each batch, its buffers filled directly with no pitch and no rotation.
class RerunningCurl final : public RerunningWatchDetector<CurlGravityRow> {
public:
    explicit RerunningCurl(std::optional<int64_t> expectedReps)
        : RerunningWatchDetector(expectedReps, 100) {}

private:
    // Only gravity is kept, so nothing else in a sample can influence the reference count.
    Row rowOf(const WristSample& s) const override { return Row{s.gravX, s.gravY, s.gravZ}; }
    // Each call starts with an empty detector and copies in all kept rows, so no state survives
    // from one batch to the next. That makes the result an independent yardstick for the live
    // detector, at a cost that grows with the length of the set.
    BicepCurlDetector rebuild() const {
        BicepCurlDetector detector(expectedReps());
        for (const auto& row : rows()) {
            detector.gx.push_back(row.gravX);
            detector.gy.push_back(row.gravY);
            detector.gz.push_back(row.gravZ);
            // One zero per row keeps this buffer as long as the gravity buffers.
            detector.rotMag.push_back(0.0);
        }
        // The flush has to come before the detector is handed back, because both callers read
        // their counts straight from it.
        detector.flush();
        return detector;
    }
    int64_t batchCount() override {
        const BicepCurlDetector d = rebuild();
        // While the set is running, the smaller of the two numbers counts: 8 repetitions with 7
        // confirmed bottoms give 7. The final count below takes the repetitions without that cap.
        return std::min(d.repCount(), static_cast<int64_t>(d.confirmedBottomSamples().size()));
    }
    int64_t finalCount() override { return rebuild().repCount(); }
};

// The press counterpart of the curl reference: it keeps acceleration as well as gravity, and caps
// the running count by the confirmed lowerings instead of the bottoms.
class RerunningPress final : public RerunningWatchDetector<PressMotionRow> {
public:
    explicit RerunningPress(std::optional<int64_t> expectedReps)
        : RerunningWatchDetector(expectedReps, 100) {}

private:
    Row rowOf(const WristSample& s) const override {
        return Row{s.accelX, s.accelY, s.accelZ, s.gravX, s.gravY, s.gravZ};
    }
    ShoulderPressDetector rebuild() const {
        ShoulderPressDetector detector(expectedReps());
        for (const auto& row : rows()) {
            detector.ax.push_back(row.accelX);
            detector.ay.push_back(row.accelY);
            detector.az.push_back(row.accelZ);
            detector.gx.push_back(row.gravX);
            detector.gy.push_back(row.gravY);
            detector.gz.push_back(row.gravZ);
            // Pitch and rotation are not among the kept columns; zeros stand in so that all eight
            // buffers have one entry per row.
            detector.pitchBuf.push_back(0.0);
            detector.rotMag.push_back(0.0);
        }
        detector.flush();
        return detector;
    }
    int64_t batchCount() override {
        const ShoulderPressDetector d = rebuild();
        return std::min(d.repCount(), static_cast<int64_t>(d.confirmedLoweringSamples().size()));
    }
    int64_t finalCount() override { return rebuild().repCount(); }
};

// Turns a goal into a count limit. Only a fixed goal of at least atLeast gives one: with atLeast
// 1, fixed 8 yields 8 while fixed 0 yields no limit. Passing the smallest int64_t lets any fixed
// count through, and the goals none, open and range never give a limit.
std::optional<int64_t> fixedLimit(const RepGoal& goal, int64_t atLeast) {
    if (const auto* fixed = std::get_if<RepGoal::Fixed>(&goal.value);
        fixed && fixed->count >= atLeast) {
        return fixed->count;
    }
    return std::nullopt;
}

// The live detector under test (the factory's, or the dedicated press wrapper).
std::shared_ptr<WatchRepDetector> live(const Exercise& e, const RepGoal& goal) {
    if (std::string(e.name) == "shoulder_press_end") {
        return std::make_shared<StreamingShoulderPressEndDetector>(
            fixedLimit(goal, std::numeric_limits<int64_t>::min()));
    }
    return WatchRepDetectorFactory::make(std::string(e.type), goal);
}

// The same detector re-running its analysis from scratch at every batch.
std::shared_ptr<WatchRepDetector> rerunning(const Exercise& e, const RepGoal& goal) {
    const std::string type = e.type;
    // Must come before the checks on type, since this entry also has type "shoulder_press" and
    // would otherwise be given the end-of-set reference further down.
    if (std::string(e.name) == "shoulder_press_end") {
        return std::make_shared<RerunningPress>(
            fixedLimit(goal, std::numeric_limits<int64_t>::min()));
    }
    if (type == "squat" || type == "deadlift") {
        // Type and goal are captured by value because the analyzer is used long after this
        // function has returned.
        auto analyzer = [type, goal](const std::vector<WristSample>& rows, bool final) {
            return IncrementalBatchWatchDetector::rerunAnalysis(type, goal, rows, final);
        };
        return std::make_shared<IncrementalBatchWatchDetector>(type, goal, analyzer);
    }
    if (type == "benchpress") {
        // The limit offered by the wrapper is ignored: the bench press detector gets the whole
        // goal instead, and the wrapper itself is given the goal's cap. The press maker below does
        // pass its limit on.
        auto maker = [goal](std::optional<int64_t>) -> std::shared_ptr<EndOfSetWatchDetector> {
            return std::make_shared<FreshEachBatch>(std::make_shared<BenchpressDetector>(goal));
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(maker, goal.cap(), true);
    }
    if (type == "shoulder_press") {
        auto maker = [](std::optional<int64_t> n) -> std::shared_ptr<EndOfSetWatchDetector> {
            return std::make_shared<FreshEachBatch>(std::make_shared<ShoulderPressDetector>(n));
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(
            maker, fixedLimit(goal, std::numeric_limits<int64_t>::min()), false);
    }
    // Reached by whatever matched no branch above, which with the present table is the curl alone.
    // An exercise added to the table needs its own branch, or it would be measured against the
    // curl reference.
    return std::make_shared<RerunningCurl>(fixedLimit(goal, 1));
}

}  // namespace

// One exercise (or wrapper) per test, so their sets run side by side.
class LiveWristExactness : public ::testing::TestWithParam<size_t> {};

// Runs each combination of scenario, seed and goal through a live detector and its reference. The
// samples are generated once per scenario and seed, so all four goals and both detectors see
// identical input, while the detectors are built anew for each goal.
TEST_P(LiveWristExactness, LiveCountingMatchesAFreshAnalysisAtEveryBatch) {
    const Exercise& e = exercises[GetParam()];
    const std::pair<const char*, RepGoal> goals[] = {
        {"none", RepGoal::none()},
        {"fixed", RepGoal::fixed(repsPerSet)},
        {"range", RepGoal::range(repsPerSet - 2, repsPerSet + 1)},
        {"open", RepGoal::open()}};
    int64_t sets = 0;
    // Two detectors that never count anything would agree as well, so this tally shows that the
    // comparison had repetitions to work on.
    int64_t counting = 0;  // sets the reference counted repetitions in
    {
        for (Scenario scenario : scenarios) {
            for (uint64_t seed : {11u, 12u}) {
                const WristMotionGenerator g = generatedSet(e, scenario, seed);
                for (const auto& [goalName, goal] : goals) {
                    SCOPED_TRACE(std::string(e.name) + " scenario " +
                                 std::to_string(static_cast<int>(scenario)) + " seed " +
                                 std::to_string(seed) + " goal " + goalName);
                    auto detector = live(e, goal);
                    auto reference = rerunning(e, goal);
                    const LiveRun got = run(*detector, g.samples());
                    const LiveRun want = run(*reference, g.samples());
                    expectSameRun(got, want);
                    ++sets;
                    if (want.final > 0) ++counting;
                }
            }
        }
    }
    // 6 scenarios times 2 seeds times 4 goals. Adding to any of these lists changes the number,
    // and at least half of the sets, 24 here, must have been counted in.
    EXPECT_EQ(sets, 48);
    EXPECT_GE(counting, sets / 2);
}

INSTANTIATE_TEST_SUITE_P(Exercises, LiveWristExactness, ::testing::Range<size_t>(0, std::size(exercises)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(exercises[info.param].name);
                         });

namespace {

// A long set the way a forgotten stop or a long headless session makes one: runs of
// repetitions with a breather, a fidget or a short walk between them, until `seconds`.
WristMotionGenerator longSet(const Exercise& e, double seconds, uint64_t seed) {
    // Alternates runs of 16 repetitions with three kinds of break in turn, then fills the
    // remaining time with a shorter run and a closing hold, so the length comes out close to the
    // one asked for.
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
    options.startPosture = postureOf(e.exercise);
    WristMotionGenerator g(options);
    const RepStyle style{e.period, 1.0, 0.08};
    g.hold(2.0);
    // Sample counts are divided by 50 to get seconds. Blocks stop starting once a minute or less
    // is left, which leaves room for the longest one: 16 deadlifts of 3.0 s plus a 4.5 s break
    // take about 52.5 s.
    for (int64_t block = 0; static_cast<double>(g.sampleCount()) / 50.0 < seconds - 60.0; ++block) {
        g.reps(e.exercise, 16, style);
        switch (block % 3) {
        case 0: g.hold(3.0); break;
        case 1: g.fidget(2.0).hold(postureOf(e.exercise), 1.0); break;
        default: g.walk(3.0).hold(postureOf(e.exercise), 1.5); break;
        }
    }
    const double left = seconds - static_cast<double>(g.sampleCount()) / 50.0;
    // Two seconds are set aside for the closing hold and the rest is rounded down to whole
    // repetitions: with 20 s left, squats of 2.6 s give 18 / 2.6, so 6. Too little time gives zero
    // or less, and the run is skipped.
    const auto reps = static_cast<int64_t>((left - 2.0) / e.period);
    if (reps > 0) g.reps(e.exercise, reps, style);
    g.hold(2.0);
    return g;
}

struct LongCase {
    size_t exercise;
    int64_t seconds;
    uint64_t seed;
};

// Three sets per table entry, 18 in all. The seed also selects the goal, so both 31 cases run
// without one and the 32 case runs with a range.
std::vector<LongCase> longCases() {
    std::vector<LongCase> cases;
    for (size_t e = 0; e < std::size(exercises); ++e) {
        cases.push_back({e, 600, 31});
        cases.push_back({e, 600, 32});
        cases.push_back({e, 1200, 31});
    }
    return cases;
}

}  // namespace

// Long sets, one per test so they run side by side: odd seeds without a goal, even ones with a
// range no set reaches.
class LongWristExactness : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongWristExactness, LiveCountingMatchesAFreshAnalysisAtEveryBatch) {
    const LongCase& c = GetParam();
    const Exercise& e = exercises[c.exercise];
    const WristMotionGenerator g = longSet(e, static_cast<double>(c.seconds), c.seed);
    // Even the fastest exercise, 2.0 s a curl, fits only about 300 repetitions into the 600 s of
    // an even-seeded set, far below the upper end of 1000.
    const RepGoal goal = c.seed % 2 == 1 ? RepGoal::none() : RepGoal::range(10, 1000);
    auto detector = live(e, goal);
    auto reference = rerunning(e, goal);
    const LiveRun got = run(*detector, g.samples());
    const LiveRun want = run(*reference, g.samples());
    expectSameRun(got, want);
    // Guards against a match in which neither side counted anything.
    EXPECT_GT(want.final, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, LongWristExactness, ::testing::ValuesIn(longCases()),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             // Gives names such as squat_600s_seed31. Exercise, length and seed
                             // together keep them unique, so a further case must differ in at
                             // least one of the three.
                             return std::string(exercises[info.param.exercise].name) + "_" +
                                    std::to_string(info.param.seconds) + "s_seed" +
                                    std::to_string(info.param.seed);
                         });
