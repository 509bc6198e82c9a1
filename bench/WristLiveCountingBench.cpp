// Cost of counting a set live on the watch, the way the watch companion does it: one detector
// from the factory per set, every sample fed in order at 50 Hz, the set flushed at its end.
// The live detectors analyse the set so far at every batch of 10 samples, reusing what earlier
// batches derived from the same samples (the README's "Live counting cost" has the figures).
//
// Counters per set (averaged over the iterations, the worst batch over all of them):
//   cpu_ms_per_set   thread CPU time of feeding and flushing the whole set
//   worst_batch_ms   the slowest single sample step (wall clock, so a busy machine shows here)
//   last_batch_ms    the set's last batch, the largest re-analysis
//   flush_ms         the final analysis
//   realtime_factor  set length / CPU time (how many times faster than the motion arrives)
//   end_of_set_ms    one end-of-set analysis of the whole set: a fresh detector fed every
//                    sample, then flushed once (CPU)
//   live_over_end_of_set  cpu_ms_per_set / end_of_set_ms
//   peak_heap_mb     how far the heap rose above its level before the set while counting it live
//   heap_over_samples  peak_heap_mb over the bytes of the set's own samples
//   counted, reps    final count and the repetitions the generator performed
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "HeapPeak.hpp"
#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"
#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct Exercise {
    WristExercise exercise;
    const char* workoutType;
    double period;  // seconds per repetition
};

const Exercise exercises[] = {
    {WristExercise::squat, "squat", 3.0},
    {WristExercise::deadlift, "deadlift", 3.0},
    {WristExercise::benchPress, "benchpress", 2.5},
    {WristExercise::shoulderPress, "shoulder_press", 2.5},
    {WristExercise::bicepCurl, "bicep_curl", 2.0},
};

// A steady set filling `seconds`: 2 s still, repetitions, still until the end.
const WristMotionGenerator& generatedSet(size_t exercise, int64_t seconds) {
    static std::map<std::pair<size_t, int64_t>, WristMotionGenerator> cache;
    auto it = cache.find({exercise, seconds});
    if (it != cache.end()) return it->second;
    const Exercise& e = exercises[exercise];
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(42);
    options.startPosture = postureOf(e.exercise);
    WristMotionGenerator g(options);
    RepStyle style;
    style.period = e.period;
    style.jitter = 0.05;
    const auto count = static_cast<int64_t>((static_cast<double>(seconds) - 4.0) / e.period);
    g.hold(2.0).reps(e.exercise, count, style);
    const double left = static_cast<double>(seconds) - static_cast<double>(g.sampleCount()) / 50.0;
    if (left > 0.02) g.hold(left);
    return cache.emplace(std::make_pair(exercise, seconds), std::move(g)).first->second;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of one end-of-set analysis of `samples`: the detector the live one wraps, built
// fresh, given every sample and flushed once.
double endOfSetSeconds(size_t exercise, const std::vector<WristSample>& samples) {
    const double start = threadCpuSeconds();
    const Exercise& e = exercises[exercise];
    int64_t count = 0;
    auto analyse = [&](EndOfSetWatchDetector& d) {
        for (const WristSample& s : samples) d.processSample(s);
        count = d.flush();
    };
    switch (e.exercise) {
    case WristExercise::benchPress: {
        BenchpressDetector d(RepGoal::none());
        analyse(d);
        break;
    }
    case WristExercise::shoulderPress: {
        ShoulderPressDetector d(std::nullopt);
        analyse(d);
        break;
    }
    case WristExercise::bicepCurl: {
        BicepCurlDetector d(std::nullopt);
        analyse(d);
        break;
    }
    default:
        count = IncrementalBatchWatchDetector::rerunAnalysis(std::string(e.workoutType),
                                                             RepGoal::none(), samples, true)
                    .repCount;
        break;
    }
    benchmark::DoNotOptimize(count);
    return threadCpuSeconds() - start;
}

void BM_LiveCounting(benchmark::State& state) {
    const auto exercise = static_cast<size_t>(state.range(0));
    const int64_t seconds = state.range(1);
    const WristMotionGenerator& set = generatedSet(exercise, seconds);
    const auto& samples = set.samples();
    const double setSeconds = static_cast<double>(samples.size()) / 50.0;

    double cpuTotal = 0.0;
    double flushTotal = 0.0;
    double worstStep = 0.0;
    double lastBatchTotal = 0.0;
    double endOfSetTotal = 0.0;
    std::size_t peakHeap = 0;
    int64_t counted = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const std::size_t heapStart = heap_peak::reset();
        const double cpuStart = threadCpuSeconds();
        // No goal: nothing stops the live batches early, the most work a set can cost.
        auto detector = WatchRepDetectorFactory::make(std::string(exercises[exercise].workoutType),
                                                      RepGoal::none());
        double lastBatch = 0.0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            detector->processSample(samples[i]);
            const auto t1 = std::chrono::steady_clock::now();
            const double step = std::chrono::duration<double>(t1 - t0).count();
            worstStep = std::max(worstStep, step);
            if ((i + 1) % 10 == 0) lastBatch = step;  // every 10th sample runs a batch
        }
        lastBatchTotal += lastBatch;
        const auto f0 = std::chrono::steady_clock::now();
        counted = detector->flush();
        const auto f1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(counted);
        flushTotal += std::chrono::duration<double>(f1 - f0).count();
        cpuTotal += threadCpuSeconds() - cpuStart;
        detector.reset();
        peakHeap = std::max(peakHeap, heap_peak::peakSince(heapStart));
        endOfSetTotal += endOfSetSeconds(exercise, samples);
        ++runs;
    }
    const double cpuPerSet = cpuTotal / static_cast<double>(runs);
    state.counters["set_s"] = setSeconds;
    state.counters["cpu_ms_per_set"] = cpuPerSet * 1e3;
    state.counters["worst_batch_ms"] = worstStep * 1e3;
    state.counters["last_batch_ms"] = lastBatchTotal / static_cast<double>(runs) * 1e3;
    state.counters["flush_ms"] = flushTotal / static_cast<double>(runs) * 1e3;
    state.counters["realtime_factor"] = setSeconds / cpuPerSet;
    const double endOfSet = endOfSetTotal / static_cast<double>(runs);
    state.counters["end_of_set_ms"] = endOfSet * 1e3;
    state.counters["live_over_end_of_set"] = endOfSet > 0.0 ? cpuPerSet / endOfSet : 0.0;
    const double sampleBytes = static_cast<double>(samples.size() * sizeof(WristSample));
    state.counters["peak_heap_mb"] = static_cast<double>(peakHeap) / 1e6;
    state.counters["heap_over_samples"] = static_cast<double>(peakHeap) / sampleBytes;
    state.counters["counted"] = static_cast<double>(counted);
    state.counters["reps"] = static_cast<double>(set.completeRepCount());
    state.SetLabel(exercises[exercise].workoutType);
}

void LiveCountingArgs(benchmark::internal::Benchmark* b) {
    for (int64_t e = 0; e < static_cast<int64_t>(std::size(exercises)); ++e) {
        for (int64_t seconds : {60, 180, 600, 1200}) b->Args({e, seconds});
    }
}

}  // namespace

BENCHMARK(BM_LiveCounting)
    ->Apply(LiveCountingArgs)
    ->ArgNames({"exercise", "seconds"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
