// Live counting of generated earbud sets: every sample appended as the motion processor does,
// a batch recount every 25 samples, the final flush at the end.
//
// Per iteration one whole set is counted, five iterations per run (so that a cold first one
// never stands alone; --benchmark_repetitions gives medians of the counters). Counters:
//   set_samples      samples in the set
//   batches          batch recounts that ran
//   worst_batch_ms   the slowest single batch (its wall time), over all iterations
//   flush_ms         the final flush of the last iteration
//   cpu_ms_per_set   process CPU time per counted set
//   realtime_factor  set duration / CPU time per set (how many times faster than real time)
//   reps_counted     the final count (the set holds `reps` repetitions)
//   end_of_set_ms    one end-of-set analysis of the whole set: every sample into a fresh
//                    hybrid detector, then its flush (CPU, outside the per-set figures)
//   live_over_end_of_set  cpu_ms_per_set / end_of_set_ms
//   peak_heap_mb     how far the heap rose above its level before the set while counting it live
//   heap_over_samples  peak_heap_mb over the bytes of the set's own samples

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HeapPeak.hpp"
#include "OrvexCore/HeadphoneDetection/IncrementalBatchDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

// About `seconds` of set: squats or deadlifts at the generator's default pace after two
// seconds of standing (deadlifts start and end at the bar with a bend before and after).
HeadMotionGenerator generatedSet(bool deadlift, double seconds, int64_t& reps) {
    HeadMotionGenerator gen({.seed = deadlift ? 77u : 55u, .fit = EarbudFit::inEar, .startPitch = 0.05});
    RepShape shape = deadlift ? RepShape::deadlift() : RepShape::squat();
    shape.jitter = 0.1;
    shape.rest = 0.5;
    const double framing = deadlift ? 2.0 + 0.8 + 1.0 + 1.0 + 0.8 + 2.0 : 2.0 + 1.0 + 0.8 + 2.0;
    reps = std::max<int64_t>(1, static_cast<int64_t>((seconds - framing) / (shape.duration + shape.rest)));
    gen.stand(2);
    if (deadlift) gen.nod(1).stand(1).deadlifts(reps, shape);
    else gen.squats(reps, shape);
    gen.stand(1).nod(1, deadlift ? 0.15 : -0.15).stand(2);
    return gen;
}

void BM_AirPodsLiveCounting(benchmark::State& state) {
    const bool deadlift = state.range(0) != 0;
    const auto seconds = static_cast<double>(state.range(1));
    int64_t reps = 0;
    const HeadMotionGenerator gen = generatedSet(deadlift, seconds, reps);
    const auto& samples = gen.samples();

    using Clock = std::chrono::steady_clock;
    double worstBatchMs = 0.0;
    double flushMs = 0.0;
    int64_t batches = 0;
    int64_t counted = 0;
    double endOfSetSeconds = 0.0;
    double liveSeconds = 0.0;
    std::size_t peakHeap = 0;
    for (auto _ : state) {
        const std::size_t heapStart = heap_peak::reset();
        const std::clock_t cpuStart = std::clock();
        auto live = std::make_unique<IncrementalBatchDetector>(deadlift ? "deadlift" : "squat", std::string("pro"), std::nullopt);
        IncrementalBatchDetector& d = *live;
        int64_t announced = 0;
        d.onRepDetected = [&](int64_t) { ++announced; };
        batches = 0;
        for (const auto& s : samples) {
            append(d, s);
            if (d.nSamples - d.lastBatchSample >= 25) {
                const auto start = Clock::now();
                d.runBatch();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                worstBatchMs = std::max(worstBatchMs, ms);
                ++batches;
            }
        }
        const auto start = Clock::now();
        counted = d.flush();
        flushMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(announced);
        liveSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        live.reset();
        peakHeap = std::max(peakHeap, heap_peak::peakSince(heapStart));

        IncrementalBatchDetector whole(deadlift ? "deadlift" : "squat", std::string("pro"), std::nullopt);
        for (const auto& s : samples) append(whole, s);
        const std::clock_t endStart = std::clock();
        const auto result = IncrementalBatchDetector::replayThroughHybridDetector(whole, true);
        endOfSetSeconds += static_cast<double>(std::clock() - endStart) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(result);
    }

    const double iterations = static_cast<double>(state.iterations());
    const double cpuPerSet = liveSeconds / iterations;
    const double endOfSet = endOfSetSeconds / iterations;
    const double setSeconds = static_cast<double>(samples.size()) / HeadMotionGenerator::sampleRate;
    state.counters["set_samples"] = static_cast<double>(samples.size());
    state.counters["reps"] = static_cast<double>(reps);
    state.counters["reps_counted"] = static_cast<double>(counted);
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["worst_batch_ms"] = worstBatchMs;
    state.counters["flush_ms"] = flushMs;
    state.counters["cpu_ms_per_set"] = cpuPerSet * 1000.0;
    state.counters["realtime_factor"] = cpuPerSet > 0.0 ? setSeconds / cpuPerSet : 0.0;
    const double sampleBytes = static_cast<double>(samples.size() * sizeof(samples.front()));
    state.counters["peak_heap_mb"] = static_cast<double>(peakHeap) / 1e6;
    state.counters["heap_over_samples"] = static_cast<double>(peakHeap) / sampleBytes;
    state.counters["end_of_set_ms"] = endOfSet * 1000.0;
    state.counters["live_over_end_of_set"] = endOfSet > 0.0 ? cpuPerSet / endOfSet : 0.0;
    state.SetLabel(std::string(deadlift ? "deadlift " : "squat ") + std::to_string(static_cast<int>(setSeconds)) + " s");
}

}  // namespace

BENCHMARK(BM_AirPodsLiveCounting)
    ->ArgNames({"deadlift", "seconds"})
    ->Args({0, 60})
    ->Args({0, 180})
    ->Args({0, 600})
    ->Args({0, 1200})
    ->Args({1, 60})
    ->Args({1, 180})
    ->Args({1, 600})
    ->Args({1, 1200})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
