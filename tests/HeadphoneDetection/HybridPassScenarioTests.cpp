// Generated sets in which the rescue and filter passes decide the count.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;
using orvex::flushtest::MotionLog;

namespace {

// Holds copies of what a finished detector reports, so a test can inspect the candidates after the
// detector itself is gone.
struct Counted {
    int64_t count = 0;
    std::vector<AirPodsHybridDetector::RepCandidate> candidates;
};

// Runs one recording through a fresh detector, so no state passes between cases. A model of
// nullopt withholds the earbud type, and an expected count is handed to the detector before it
// sees a sample.
Counted count(const std::vector<HeadMotionSample>& samples, std::optional<std::string> model,
              std::optional<int64_t> expected = std::nullopt) {
    AirPodsHybridDetector d("squat", std::move(model), expected);
    feed(d, samples);
    Counted out;
    // The flush has to come before the copy below: it returns the final count, and the candidates
    // are then read as it left them.
    out.count = d.flush();
    out.candidates = d.candidates;
    return out;
}

// Replaces the pitch of one repetition by half-cosine segments through (seconds, offset from
// the standing pitch) knots; the head's vertical motion stays that of the generated squat.
void reshapePitch(std::vector<HeadMotionSample>& samples, const RepMark& rep, double base,
                  const std::vector<std::pair<double, double>>& knots) {
    // Knot times count from the start of the repetition at 50 samples a second, so 0.9 s is sample
    // 45 and 1.75 s (87.5) rounds to 88. Neighbouring knots must land on different samples, or the
    // division by to - from becomes 0/0. The whole span must lie inside the recording, as the
    // index is not checked.
    for (size_t k = 0; k + 1 < knots.size(); ++k) {
        const auto [ta, va] = knots[k];
        const auto [tb, vb] = knots[k + 1];
        const int64_t from = rep.start + std::llround(ta * 50.0);
        const int64_t to = rep.start + std::llround(tb * 50.0);
        // Both ends are included, so an inner knot is written twice. Both writes give base plus
        // that knot's offset, because the cosine term is 1 at the end of one segment and 0 at the
        // start of the next.
        for (int64_t i = from; i <= to; ++i) {
            const double u = static_cast<double>(i - from) / static_cast<double>(to - from);
            samples[static_cast<size_t>(i)].pitch =
                base + va + (vb - va) * 0.5 * (1.0 - std::cos(std::numbers::pi * u));
        }
    }
}

}  // namespace

TEST(HybridPassScenarios, WalkingShakingAndNoddingGiveNoRepetitions) {
    MotionLog log;
    struct Case {
        const char* name;
        EarbudFit fit;
        std::optional<std::string> model;
        // A plain function pointer, so the lambdas below can fill it only while they capture
        // nothing.
        void (*build)(HeadMotionGenerator&);
    };
    auto walk = [](HeadMotionGenerator& g) { g.stand(2).walk(20).stand(2); };
    auto shake = [](HeadMotionGenerator& g) { g.stand(2).shake(10).stand(2); };
    auto nod = [](HeadMotionGenerator& g) { g.stand(2).nod(10).stand(2); };
    // These nods go as deep as the 0.3 squats used further down, so the depth of the pitch dip
    // alone cannot tell them apart.
    auto slowNod = [](HeadMotionGenerator& g) { g.stand(2).nod(8, 0.3, 2.0).stand(2); };
    for (const Case& c :
         std::vector<Case>{{"walk, in-ear", EarbudFit::inEar, "pro", walk},
                           {"walk, over-ear", EarbudFit::overEar, "max", walk},
                           {"walk, unknown", EarbudFit::overEar, std::nullopt, walk},
                           {"shake, in-ear", EarbudFit::inEar, "pro", shake},
                           {"shake, unknown", EarbudFit::inEar, std::nullopt, shake},
                           {"nod, in-ear", EarbudFit::inEar, "pro", nod},
                           {"nod, over-ear", EarbudFit::overEar, "max", nod},
                           {"slow deep nods", EarbudFit::inEar, "pro", slowNod}}) {
        SCOPED_TRACE(c.name);
        HeadMotionGenerator gen({.seed = 5, .fit = c.fit});
        c.build(gen);
        EXPECT_EQ(count(gen.samples(), c.model).count, 0);
    }

    // Walking while the head dips with every other step: the rebuild sees a brisk set of deep
    // dips, and the rate filter clears it.
    HeadMotionGenerator gen({.seed = 5});
    gen.stand(2).walk(20).stand(2);
    std::vector<HeadMotionSample> samples = gen.samples();
    // At 50 samples a second the walk covers samples 100 to 1099, after the 2 s stance. The added
    // dip has a period of 1.1 s, or 55 samples, which puts about 18 dips into the 20 s. It starts
    // at 0 on sample 100, so the pitch does not jump there, and reaches 0.15 half a period later.
    for (size_t i = 100; i < 1100; ++i) {
        const double t = static_cast<double>(i - 100) / 50.0;
        samples[i].pitch -= 0.15 * (1.0 - std::cos(2.0 * std::numbers::pi * t / 1.1)) / 2.0;
    }
    // The log has been gathering since the top of the test, so it is emptied to make the single
    // clearing line below belong to this run.
    log.lines.clear();
    EXPECT_EQ(count(samples, "pro").count, 0);
    EXPECT_EQ(log.countStartingWith("HybridDetector locomotion filter: clearing all "), 1);
}

// The three cases share one squat of 2 s and 0.3 depth and differ in vertical travel and expected
// count. Less travel in the same time means slower vertical motion, which drops the lone
// repetition at 0.2 unless one repetition was expected.
TEST(HybridPassScenarios, ALoneRepetitionIsKeptUnlessItIsSlow) {
    struct Case {
        const char* name;
        double travel;
        std::optional<int64_t> expected;
        int64_t count;
    };
    for (const Case& c : std::vector<Case>{{"brisk", 0.45, std::nullopt, 1},
                                           {"slow", 0.2, std::nullopt, 0},
                                           {"slow, one expected", 0.2, 1, 1}}) {
        SCOPED_TRACE(c.name);
        HeadMotionGenerator gen({.seed = 8});
        gen.stand(2)
            .nod(1, -0.15)
            .stand(1)
            .squats(1, {2.0, 0.3, c.travel})
            .stand(1)
            .nod(1, -0.15)
            .stand(2);
        const Counted r = count(gen.samples(), "pro", c.expected);
        EXPECT_EQ(r.count, c.count);
        // EXPECT_EQ does not stop the test, so this guard keeps a wrong count of 0 from indexing
        // an empty list. The tolerance of 10 samples is 0.2 s.
        if (r.count == 1) {
            EXPECT_NEAR(static_cast<double>(r.candidates[0].sample),
                        static_cast<double>(gen.reps()[0].centre), 10.0);
        }
    }
}

TEST(HybridPassScenarios, ASetEndingOnItsLastTroughKeepsThatRepetition) {
    for (const auto& [fit, model] : std::vector<std::pair<EarbudFit, const char*>>{
             {EarbudFit::inEar, "pro"}, {EarbudFit::overEar, "max"}}) {
        // Short sets matter here because the last repetition is a large share of them: with two, a
        // single neighbour is all there is to set a rhythm.
        for (int64_t reps : {2, 3, 5}) {
            HeadMotionGenerator gen({.seed = 9, .fit = fit});
            gen.stand(2).squats(reps).stand(3);  // no glance after the set
            const Counted r = count(gen.samples(), model);
            EXPECT_EQ(r.count, reps) << model;
            // Stops the test before back() is called on an empty list.
            ASSERT_FALSE(r.candidates.empty());
            // The stance the last squat rises into closes it.
            EXPECT_FALSE(r.candidates.back().rescued);
            // The end must lie past the generated end of the squat, somewhere in the 3 s of
            // standing, while the unset rescued flag shows that no rescue pass had to add the
            // repetition.
            EXPECT_GT(r.candidates.back().endSample, gen.reps().back().end);
        }
    }
}

TEST(HybridPassScenarios, AnOverEarShallowRepetitionIsCounted) {
    {
        // A shallow repetition that ends a little lower than it began: too small a rise for the
        // rebuild, but in the set's rhythm.
        HeadMotionGenerator gen({.seed = 9, .fit = EarbudFit::overEar});
        gen.stand(2)
            .squats(3)
            .squats(1, {2.0, 0.05, 0.45})
            .squats(3)
            .stand(1)
            .nod(1, -0.15)
            .stand(2);
        std::vector<HeadMotionSample> samples = gen.samples();
        const RepMark& shallow = gen.reps()[3];
        // The pitch falls by 0.05 and comes back by just 0.015, ending 0.035 below where it began.
        reshapePitch(samples, shallow, 0.0, {{0.0, 0.0}, {1.0, -0.05}, {2.0, -0.035}});
        // The rest of the recording is lowered by the same 0.035, so the later squats start from
        // the new, lower stance. Without this the pitch would climb back after the shallow
        // repetition and give it the larger rise the case is meant to lack.
        for (size_t i = static_cast<size_t>(shallow.end); i < samples.size(); ++i) {
            samples[i].pitch -= 0.035;
        }
        const Counted r = count(samples, "max");
        EXPECT_EQ(r.count, 7);
        // Stays false when no candidate lies within 10 samples of the shallow repetition, so the
        // check below fails for a missing repetition as well as for one found by another pass.
        bool gapFilled = false;
        for (const auto& c : r.candidates) {
            if (std::abs(c.sample - shallow.centre) <= 10) gapFilled = c.gapFilled;
        }
        EXPECT_TRUE(gapFilled);
    }
    {
        // A shallow last repetition with nothing after it: the stance closes it.
        HeadMotionGenerator gen({.seed = 9, .fit = EarbudFit::overEar});
        gen.stand(2).squats(4).squats(1, {2.0, 0.05, 0.45}).stand(3);
        const Counted r = count(gen.samples(), "max");
        EXPECT_EQ(r.count, 5);
        ASSERT_EQ(r.candidates.size(), 5u);
        EXPECT_NEAR(static_cast<double>(r.candidates.back().sample),
                    static_cast<double>(gen.reps().back().centre), 10.0);
        // The generated dip is 0.05 deep, so a descent under 0.07 shows that the last candidate
        // measures the shallow repetition and not a deeper neighbour.
        EXPECT_LT(r.candidates.back().descent, 0.07);
    }
}

TEST(HybridPassScenarios, AHitchIsMergedIntoItsRepetition) {
    MotionLog log;
    HeadMotionGenerator gen({.seed = 10});
    // The duration of 2.2 s must match the last knot time below, so that the reshaped pitch
    // returns to 0 where the generated repetition ends.
    gen.stand(2).squats(5, {2.2, 0.35, 0.45}).stand(1).nod(1, -0.15).stand(2);
    std::vector<HeadMotionSample> samples = gen.samples();
    // The third repetition stops on the way down and rises a little before going deeper.
    reshapePitch(samples, gen.reps()[2], 0.0,
                 {{0.0, 0.0}, {0.2, -0.2}, {0.9, -0.13}, {1.75, -0.35}, {2.2, 0.0}});
    // The reshaped repetition has two troughs, at samples 10 and 88 from its start, with a rise of
    // 0.07 between them. The merge must take one away for the set to count five.
    EXPECT_EQ(count(samples, "pro").count, 5);
    EXPECT_EQ(log.countStartingWith("HybridDetector universal hitch merge: removed 1"), 1);
}

// Seed, shape and glances are the same in all 20 combinations, so a count other than 6 points to
// the start offset, the fit or the model.
TEST(HybridPassScenarios, StartPitchOffsetsCountTheSameSet) {
    for (double startPitch : {-0.5, -0.2, 0.0, 0.3, 0.6}) {
        for (const auto& [fit, model] :
             std::vector<std::pair<EarbudFit, std::optional<std::string>>>{
                 {EarbudFit::inEar, "pro"},
                 {EarbudFit::inEar, std::nullopt},
                 {EarbudFit::overEar, "max"},
                 {EarbudFit::overEar, std::nullopt}}) {
            SCOPED_TRACE(testing::Message() << "start pitch " << startPitch << ", "
                                            << (fit == EarbudFit::inEar ? "in-ear" : "over-ear"));
            HeadMotionGenerator gen({.seed = 31, .fit = fit, .startPitch = startPitch});
            RepShape shape;
            shape.jitter = 0.1;
            // A glance up before and after the set closes its outer repetitions.
            gen.stand(2).nod(1, -0.15).stand(1).squats(6, shape).stand(1).nod(1, -0.15).stand(2);
            EXPECT_EQ(count(gen.samples(), model).count, 6);
        }
    }
}
