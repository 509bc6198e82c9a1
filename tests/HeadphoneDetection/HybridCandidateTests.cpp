/*
 * Drives the detector's candidate logic directly with hand-set velocities and accelerations, so
 * that an outcome depends on the chosen numbers and not on filtered motion. The tests follow a
 * repetition's path: a peak-trough-peak triple (or its inverted form for deadlifts) is evaluated,
 * the live gate may then take candidates out of the list, and the offline build forms triples from
 * whole lists of peaks and troughs. Most cases stand in pairs just either side of a limit, so
 * moving a threshold in the detector breaks a named row. Positions are samples at 50 a second, so
 * 80 samples are 1.6 s.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HybridArena.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"

using namespace orvex;
using namespace orvex::hybridtest;
using Detector = AirPodsHybridDetector;

namespace {

// A rescue outcome expects both rescue flags on the returned candidate, a normal one expects
// neither.
enum class Outcome { none, normal, rescue };

// One peak-trough-peak triple and where it should end up. The trough's pitch is 0, so d and a are
// both the pitches of the two peaks and the depths of the two halves. A refused triple may be
// remembered in the rejected list, in the pair halves, in both or in neither, which is why the two
// flags are separate from the outcome.
struct TripleCase {
    const char* name;
    bool overear;
    bool flushing;
    int64_t span;
    double d, a, dV, aV, minVA;
    Outcome outcome;
    bool inRejected = false;
    bool inPairHalves = false;
};

// Builds the lists for one row and evaluates it once on a fresh detector, so no row sees
// candidates left by another. The trough sits halfway, rounded down: a span of 39 puts it at 119
// between 100 and 139.
void runTriple(const TripleCase& c) {
    Detector d = arena(c.overear);
    // Has to be set before the evaluation: the same over-ear triple is refused live and accepted
    // during the flush.
    d._isFlushing = c.flushing;
    const int64_t p1 = 100, p2 = 100 + c.span, t = p1 + c.span / 2;
    shape(d, p1, t, p2, c.dV, c.aV, c.minVA);
    auto result = d.evaluateCandidate(p1, t, p2, c.d, 0.0, c.a);
    if (c.outcome == Outcome::none) {
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(d.candidates.empty()) << c.name;
    } else {
        // An assertion and not an expectation, because the lines below dereference the result. It
        // leaves only this function, so the remaining rows still run.
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->rescued, c.outcome == Outcome::rescue) << c.name;
        EXPECT_EQ(result->velocityRescue, c.outcome == Outcome::rescue) << c.name;
        EXPECT_EQ(result->sample, t) << c.name;
        // The acceptance is stamped with the number of samples received so far, 600 from the
        // arena, and not with the end of the triple.
        EXPECT_EQ(result->acceptedAtSample, d.nTotalSamples) << c.name;
    }
    // Checked for accepted rows too: an accepted triple must leave nothing behind in either list.
    EXPECT_EQ(d.rejected.size(), c.inRejected ? 1u : 0u) << c.name;
    EXPECT_EQ(d.pairHalves.size(), c.inPairHalves ? 1u : 0u) << c.name;
}

}  // namespace

TEST(HybridEvaluateCandidate, RouteTable) {
    using O = Outcome;
    // The last column of numbers, minVA, is an upper limit: -0.06 passes and -0.059 fails on a
    // span of 60, while a span of 200 passes at -0.025 already. For over-ear live triples the
    // slower half picks the route: 0.02 still takes the normal one, 0.015 misses both, and 0.01 is
    // accepted by the slow one.
    const std::vector<TripleCase> cases{
        // name, over-ear, flushing, span, d, a, dV, aV, minVA, outcome, rejected, pair halves
        {"39 wide is never evaluated", false, false, 39, 0.3, 0.3, 0.05, 0.05, -0.1, O::none},
        {"40 wide is", false, false, 40, 0.3, 0.3, 0.05, 0.05, -0.1, O::normal},
        {"shallow and not fast: rejected", false, false, 60, 0.08, 0.08, 0.02, 0.02, -0.1, O::none,
         true},
        {"shallow, one fast half, VA at the limit", false, false, 60, 0.08, 0.08, 0.03, 0.02,
         -0.06, O::normal},
        {"shallow, one fast half, VA above the limit", false, false, 60, 0.08, 0.08, 0.03, 0.02,
         -0.059, O::none, true},
        {"long span: looser VA limit", false, false, 200, 0.08, 0.08, 0.03, 0.02, -0.025,
         O::normal},
        {"199 wide keeps the strict limit", false, false, 199, 0.08, 0.08, 0.03, 0.02, -0.025,
         O::none, true},
        {"big and symmetric needs no VA", false, false, 60, 0.25, 0.15, 0.03, 0.03, 0.0, O::normal},
        {"rescue: fast but below the normal excursion", false, false, 60, 0.05, 0.05, 0.07, 0.07,
         -0.1, O::rescue},
        {"rescue needs the VA test", false, false, 60, 0.05, 0.05, 0.07, 0.07, 0.0, O::none, true},
        {"rescue needs the rescue excursion", false, false, 60, 0.039, 0.05, 0.07, 0.07, -0.1,
         O::none},
        {"slow set: big, symmetric, slow halves", false, false, 60, 0.25, 0.25, 0.01, 0.01, 0.0,
         O::rescue},
        {"slow set: a half at 0.005 is too slow", false, false, 60, 0.25, 0.25, 0.005, 0.01, 0.0,
         O::none, true},
        {"slow set: asymmetric halves", false, false, 60, 0.5, 0.14, 0.01, 0.01, 0.0, O::none,
         true},
        {"over-ear live, a half under 0.02: slow route only", true, false, 60, 0.1, 0.1, 0.03,
         0.015, -0.1, O::none, true, true},
        {"the same triple during the flush", true, true, 60, 0.1, 0.1, 0.03, 0.015, -0.1,
         O::normal},
        {"over-ear live, slow route accepted", true, false, 60, 0.1, 0.1, 0.03, 0.01, -0.1,
         O::rescue},
        {"over-ear live, 0.02 is not under the limit", true, false, 60, 0.1, 0.1, 0.03, 0.02, -0.1,
         O::normal},
        {"over-ear: a lone half is kept for pairing", true, false, 60, 0.05, 0.02, 0.03, 0.01,
         -0.1, O::none, false, true},
        {"a miss without velocity is not kept", true, false, 60, 0.05, 0.05, 0.009, 0.009, -0.1,
         O::none},
    };
    for (const auto& c : cases) runTriple(c);
}

// Velocity, width and acceleration are good enough in each case here, so the drift test alone
// decides.
TEST(HybridEvaluateCandidate, DriftRejectsOnlyInsideTheAreaBand) {
    // An impulse in the last 10 of 41 samples leaves a steady velocity that no linear drift
    // explains: ratio 1.1, area 0.004 per unit of impulse.
    struct Case {
        bool overear;
        double d, a, impulse;
        bool accepted;
    };
    // An impulse of 1.0 adds 1.0 × 0.02 s = 0.02 of velocity, and ten samples of that make 0.02 ×
    // 10 × 0.02 s = 0.004 of area. The area grows in step with the impulse, so 20 and 0.2 land
    // above and below the band.
    const std::vector<Case> cases{
        {false, 0.2, 0.1, 1.0, false},   // asymmetric, area 0.004
        {false, 0.2, 0.1, 20.0, true},   // area 0.08: outside the band
        {false, 0.2, 0.1, 0.2, true},    // area 0.0008: outside the band
        {false, 0.2, 0.2, 1.0, true},    // symmetric halves pass
        {true, 0.2, 0.1, 1.0, false},    // over-ear: a small ascent fails
        {true, 0.2, 0.15, 1.0, true},    // over-ear: an ascent of 0.15 passes
    };
    for (const auto& c : cases) {
        Detector d = arena(c.overear);
        shape(d, 100, 120, 140, 0.05, 0.05, -0.1);
        // Samples 131 to 140 are the last ten of the triple, which is where the leftover velocity
        // stays.
        d.vertAccel[131] = c.impulse;
        auto result = d.evaluateCandidate(100, 120, 140, c.d, 0.0, c.a);
        EXPECT_EQ(result.has_value(), c.accepted) << c.overear << " " << c.a << " " << c.impulse;
        // A drift rejection leaves no trace: the triple is offered neither to the rejected list
        // nor for pairing.
        EXPECT_TRUE(d.rejected.empty());
        EXPECT_TRUE(d.pairHalves.empty());
    }
}

// One line for each accepted triple, whichever route took it, and none for a refused one. The
// second triple has halves of only 0.05 but velocities of 0.07, so it is logged as a rescue.
TEST(HybridEvaluateCandidate, LogsEveryAcceptance) {
    std::vector<std::string> lines;
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);
    OrvexLogger::setSink([&](const std::string& line) { lines.push_back(line); });

    Detector d = arena(false);
    // The ascent velocity has more digits than the log shows, which pins the rounding to four
    // decimals: 0.0312345 becomes 0.0312.
    shape(d, 100, 130, 160, 0.03, 0.0312345, -0.1);
    d.evaluateCandidate(100, 130, 160, 0.2, 0.0, 0.15);
    shape(d, 200, 230, 260, 0.07, 0.07, -0.1);
    d.evaluateCandidate(200, 230, 260, 0.05, 0.0, 0.05);
    d.evaluateCandidate(300, 320, 330, 0.2, 0.0, 0.2);  // too narrow: no line

    // The sink holds a reference to the local list and the logger is shared by the whole process,
    // so both settings are put back before the first assertion that could leave the test early.
    OrvexLogger::setSink(nullptr);
    OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] - HybridDetector rep: sample=130 descent=0.2000 ascent=0.1500 "
                            "descVel=0.0300 ascVel=0.0312 rescue=false"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("HybridDetector rep: sample=230 descent=0.0500 ascent=0.0500 "
                            "descVel=0.0700 ascVel=0.0700 rescue=true"),
              std::string::npos)
        << lines[1];
}

// The return value reports the evaluation, not what survives in the list. A caller must look at
// the candidates to learn whether the gate kept it; here 0.16 is under the over-ear minimum for a
// lone candidate.
TEST(HybridEvaluateCandidate, ReturnsTheCandidateEvenWhenTheGateTakesItBack) {
    Detector d = arena(true);
    shape(d, 100, 130, 160, 0.05, 0.05, -0.1);
    auto result = d.evaluateCandidate(100, 130, 160, 0.08, 0.0, 0.08);  // excursion 0.16
    ASSERT_TRUE(result);
    EXPECT_EQ(result->excursion, 0.16);
    EXPECT_TRUE(d.candidates.empty());
}

// For deadlifts the triple is trough, top, trough, so the rise comes first. Size can stand in for
// velocity and for the acceleration test: 0.6 passes at a velocity of 0.004 where 0.5 does not,
// and 0.51 passes with minVA at 0.
TEST(HybridEvaluateInvertedCandidate, Table) {
    struct Case {
        const char* name;
        int64_t span;
        double A, D, velocity, minVA;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"long and big, slow", 250, 0.6, 0.6, 0.004, 0.0, true},
        {"shorter, big, slow: the depth carries it too", 150, 0.6, 0.6, 0.004, 0.0, true},
        {"shorter, not big, slow", 150, 0.5, 0.5, 0.004, -0.1, false},
        {"39 wide", 39, 0.6, 0.6, 0.05, -0.1, false},
        {"normal", 100, 0.2, 0.2, 0.03, -0.06, true},
        {"normal without VA and not big", 100, 0.2, 0.2, 0.03, -0.059, false},
        {"big replaces the VA test", 100, 0.51, 0.2, 0.03, 0.0, true},
        {"not fast", 100, 0.2, 0.2, 0.02, -0.1, false},
        {"a half below the excursion", 100, 0.2, 0.069, 0.03, -0.1, false},
        {"long needs VA at -0.025 when not big", 200, 0.2, 0.2, 0.03, -0.025, true},
    };
    for (const auto& c : cases) {
        Detector d = arena(false, 600, "deadlift");
        const int64_t t1 = 100, t2 = 100 + c.span, p = t1 + c.span / 2;
        shape(d, t1, p, t2, c.velocity, c.velocity, c.minVA);
        // The pitches are 0, A and A - D, which makes the rise A and the fall D. With A = 0.51 and
        // D = 0.2 the second trough lies at 0.31.
        auto result = d.evaluateInvertedCandidate(t1, p, t2, 0.0, c.A, c.A - c.D);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        // Unlike the upright evaluation, a refused inverted triple is not remembered for later.
        EXPECT_TRUE(d.rejected.empty()) << c.name;
        if (result) {
            EXPECT_EQ(result->sample, p);
            EXPECT_DOUBLE_EQ(result->ascent, c.A);   // the rise before the top
            EXPECT_DOUBLE_EQ(result->descent, c.D);  // the fall after it
            EXPECT_EQ(result->startSample, t1);
            EXPECT_EQ(result->endSample, t2);
            EXPECT_FALSE(result->rescued);
            EXPECT_EQ(d.candidates.size(), 1u);
        }
    }
}

// ---- The live gate ------------------------------------------------------------------------

namespace {

// Runs the gate once over a ready-made list, as if its last entry had just been added, and returns
// the samples of those left. Without vertAccel the list is empty, so the shake test has nothing to
// act on.
std::vector<int64_t> gate(bool overear, std::vector<Detector::RepCandidate> list,
                          bool flushing = false, std::vector<double> vertAccel = {}) {
    Detector d("squat", overear ? "max" : "pro", std::nullopt);
    d.candidates = std::move(list);
    d._isFlushing = flushing;
    d.vertAccel = std::move(vertAccel);
    d.validateLatestCandidate();
    std::vector<int64_t> left;
    for (const auto& c : d.candidates) left.push_back(c.sample);
    return left;
}

// Flips sign at every sample, the fastest shaking the lists can hold.
std::vector<double> alternating(size_t n, double amplitude) {
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(i % 2 ? amplitude : -amplitude);
    return v;
}

using V = std::vector<int64_t>;

}  // namespace

TEST(HybridLiveGate, SingleCandidate) {
    EXPECT_EQ(gate(true, {candidate(100, 0.08, 0.08)}), V{});           // excursion 0.16
    EXPECT_EQ(gate(true, {candidate(100, 0.085, 0.085)}), V{100});      // 0.17
    EXPECT_EQ(gate(true, {candidate(100, 0.029, 0.3)}), V{});           // descent below 0.03
    EXPECT_EQ(gate(false, {candidate(100, 0.02, 0.02)}), V{100});       // in-ear: no test
    EXPECT_EQ(gate(true, {candidate(100, 0.08, 0.08)}, true), V{100});  // flushing: no gate
}

TEST(HybridLiveGate, OverearHalvesAndWeakFollowers) {
    // 1.6 s apart: a descent-only half, then an ascent-only half; the smaller one goes.
    EXPECT_EQ(gate(true, {candidate(100, 0.3, 0.1), candidate(180, 0.05, 0.2)}), V{100});
    // The earlier half can be the one that goes: its excursion is 0.25 against 0.35.
    EXPECT_EQ(gate(true, {candidate(100, 0.2, 0.05), candidate(180, 0.05, 0.3)}), V{180});
    EXPECT_EQ(gate(true, {candidate(100, 0.3, 0.1), candidate(185, 0.05, 0.2)}),
              (V{100, 185}));  // 1.7 s
    EXPECT_EQ(gate(false, {candidate(100, 0.3, 0.1), candidate(180, 0.05, 0.2)}), (V{100, 180}));

    // A weak follower under 1.4 s.
    EXPECT_EQ(gate(true, {candidate(100, 0.3, 0.3), candidate(165, 0.16, 0.3, 0.05, 0.034)}),
              V{100});
    // The follower comes 65 samples later, which is 1.3 s, and its ascent velocity decides: 0.034
    // is weak, 0.035 is not.
    EXPECT_EQ(gate(true, {candidate(100, 0.3, 0.3), candidate(165, 0.16, 0.3, 0.05, 0.035)}),
              (V{100, 165}));
    EXPECT_EQ(gate(true, {candidate(100, 0.3, 0.3), candidate(170, 0.16, 0.3, 0.05, 0.03)}),
              (V{100, 170}));  // 1.4 s
}

// Three gate rules that need more than one candidate: the rate limit, the weak first of four, and
// the over-ear shake test.
TEST(HybridLiveGate, RateWeakFirstAndShake) {
    auto three = [](int64_t last) {
        return std::vector{candidate(0, 0.3, 0.3), candidate(150, 0.3, 0.3),
                           candidate(last, 0.3, 0.3)};
    };
    EXPECT_EQ(gate(false, three(300)), (V{0, 150, 300}));  // 0.5 per second
    // Three in 290 samples are 3 / 5.8 s = 0.52 per second, over the in-ear limit, so the newest
    // goes.
    EXPECT_EQ(gate(false, three(290)), (V{0, 150}));
    EXPECT_EQ(gate(true, {candidate(0, 0.3, 0.3), candidate(100, 0.3, 0.3),
                          candidate(200, 0.3, 0.3)}),
              (V{0, 100, 200}));  // over-ear allows 0.75

    // Each candidate has one fast and one slow half, and the faster one counts: the later three
    // give 0.05, 0.06 and 0.07, with 0.06 in the middle. The limit is 0.46 × 0.06 = 0.0276,
    // between the two values tried. At 150 samples apart the rate limit stays out of it.
    auto four = [](double firstVelocity) {
        return std::vector{candidate(0, 0.3, 0.3, firstVelocity, 0.01),
                           candidate(150, 0.3, 0.3, 0.05, 0.01),
                           candidate(300, 0.3, 0.3, 0.01, 0.06),
                           candidate(450, 0.3, 0.3, 0.07, 0.01)};
    };
    EXPECT_EQ(gate(false, four(0.027)), (V{150, 300, 450}));  // under 0.46 × 0.06
    EXPECT_EQ(gate(false, four(0.028)), (V{0, 150, 300, 450}));
    auto five = four(0.0);
    five.push_back(candidate(600, 0.3, 0.3));
    EXPECT_EQ(gate(false, five).size(), 5u);  // only at exactly four

    // Two candidates 4 s apart pass the rate limit, so only the shaking can remove the second.
    const auto pair = std::vector{candidate(100, 0.3, 0.3), candidate(300, 0.3, 0.3)};
    EXPECT_EQ(gate(true, pair, false, alternating(200, 1.0)), V{100});
    EXPECT_EQ(gate(true, pair, false, alternating(100, 1.0)), (V{100, 300}));  // 101 needed
    EXPECT_EQ(gate(false, pair, false, alternating(200, 1.0)), (V{100, 300}));
    // Only the last 200 values count.
    auto calmTail = alternating(100, 3.0);
    calmTail.insert(calmTail.end(), 200, 0.0);
    EXPECT_EQ(gate(true, pair, false, calmTail), (V{100, 300}));
}

// ---- Offline building ---------------------------------------------------------------------

TEST(HybridBuildFromExtrema, EvaluatesEveryTroughAndSeedsTheStart) {
    // Returns the start and trough of each candidate built. Velocity and acceleration pass
    // everywhere, so the result shows only which triples were formed; flushing keeps the live gate
    // from thinning them.
    auto build = [](bool steadyStart, size_t pitchLength, int64_t samples = 600) {
        Detector d = arena(false);
        d.nTotalSamples = samples;
        d._isFlushing = true;
        setRange(d.velMag, 0, 599, 0.03);
        setRange(d.smoothedVA, 0, 599, -0.1);
        d.initialPitchSamples.assign(10, 0.3);
        // One value 0.2 off makes the start unsteady, so position 0 may not serve as the missing
        // first peak.
        if (!steadyStart) d.initialPitchSamples[5] = 0.5;
        d.firstRepSeeded = true;            // not consulted here
        d.processedTroughs = {50, 200};     // nor this
        std::vector<double> pitch(pitchLength, 0.3);
        for (size_t t : {50u, 70u, 200u, 400u}) {
            if (t < pitch.size()) pitch[t] = 0.0;
        }
        // Only the troughs at 200 and 400 have a peak before them, and only those up to 200 have
        // one after.
        d.buildCandidatesFromExtrema(pitch, {100, 300}, {50, 70, 200, 400});
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const auto& c : d.candidates) out.emplace_back(c.startSample, c.sample);
        return out;
    };
    using P = std::vector<std::pair<int64_t, int64_t>>;
    // Both troughs before the first peak are seeded from 0; the one after the last is closed by
    // the stance after it.
    EXPECT_EQ(build(true, 600), (P{{0, 50}, {0, 70}, {100, 200}, {300, 400}}));
    EXPECT_EQ(build(false, 600), (P{{100, 200}, {300, 400}}));
    // A stance that lies only in the smoother's drained tail (the last 3 values) closes nothing.
    EXPECT_EQ(build(false, 404, 404), (P{{100, 200}}));
    // One sample more puts position 401 outside the last three, and its pitch of 0.3 closes the
    // trough at 400.
    EXPECT_EQ(build(false, 405, 405), (P{{100, 200}, {300, 400}}));
}

TEST(HybridBuildFromExtrema, TheStanceAfterTheLastTroughEndsItAtItsHighestValue) {
    Detector d = arena(false);
    d._isFlushing = true;
    setRange(d.velMag, 0, 599, 0.03);
    setRange(d.smoothedVA, 0, 599, -0.1);
    std::vector<double> pitch(600, 0.3);
    pitch[200] = 0.0;
    // The pitch climbs by 0.01 a sample and levels off at 0.3 from position 230.
    for (size_t i = 201; i < 600; ++i) pitch[i] = std::min(0.3, 0.01 * static_cast<double>(i - 200));
    pitch[450] = 0.32;  // the highest full-window value
    pitch[598] = 0.5;   // inside the drained tail: not where the head came to rest
    // Only the last trough is closed: one with a later trough after it is not.
    d.buildCandidatesFromExtrema(pitch, {100}, {200});
    ASSERT_EQ(d.candidates.size(), 1u);
    EXPECT_EQ(d.candidates[0].endSample, 450);
    EXPECT_DOUBLE_EQ(d.candidates[0].ascent, 0.32);
    // Emptied so that what is found next can come only from the second build.
    d.candidates.clear();
    // The trough at 500 lies on the level stretch at 0.3, as high as the peak at 100, so it has no
    // descent of its own and forms no candidate either.
    d.buildCandidatesFromExtrema(pitch, {100}, {200, 500});
    EXPECT_TRUE(d.candidates.empty());
}

// Nine initial samples are one fewer than the steady start of the build test above has.
TEST(HybridBuildFromExtrema, ShortCurvesAreNotSeeded) {
    Detector d = arena(false);
    d._isFlushing = true;
    setRange(d.velMag, 0, 599, 0.05);
    setRange(d.smoothedVA, 0, 599, -0.1);
    d.initialPitchSamples.assign(9, 0.3);
    d.buildCandidatesFromExtrema({0.3, 0.2, 0.0, 0.1, 0.2, 0.3, 0.3, 0.3, 0.3}, {8}, {2});
    EXPECT_TRUE(d.candidates.empty());
    // Positions outside the curve are skipped rather than read.
    d.buildCandidatesFromExtrema(std::vector<double>(20, 0.0), {100}, {5, 50, -3});
    EXPECT_TRUE(d.candidates.empty());
}
