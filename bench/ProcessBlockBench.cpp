// CPU cost of the balancer core for stereo 48 kHz noise, per engine, band count, block size and
// (linear phase) FFT size. The core runs as the plug-in runs it, display values included.
//
// Every iteration processes exactly one second of audio. Counters:
//   share_pct       CPU time per second of audio, in percent of one core (thread CPU time);
//   p999_block_pct  99.9th percentile of single-block CPU times, in percent of the block's
//                   real-time duration (block / 48000 s), over kPercentileSeconds of audio
//                   timed block by block after the timed loop. It ignores rare scheduling
//                   noise but catches every FFT hop, which runs inside one block;
//   max_block_pct   the slowest block of that pass, for reference;
//   realtime_factor seconds of audio per CPU second.
// Arguments: linphase (1/0), bands, block size, fftsize choice index (0/1/2 for 4096/8192/16384).
// BM_ProcessOneSecondWithCurve runs the same with a balance curve of the kind learn makes,
// BM_ProcessOneSecondWithGainMatch with Gain Match on.
//
// BM_WorstCallWhileChanging measures the slowest process calls while something changes four
// times a second, as the plug-in runs (the curve fit on a worker thread beside the audio
// thread) or, with worker 0, fitting in the block as offline renders do. Arguments: linphase,
// bands, block, what changes (0: the curve, 1: the Curve amount, 2: the band count, between
// the given count and three quarters of it), worker (1/0), fftsize choice index. Counters: worst_call_pct and
// second_call_pct, the slowest and second slowest call over kWorstSeconds of audio in percent
// of the block's duration (thread CPU time), and worst_call_us.

#include <benchmark/benchmark.h>

#include "dsp/Balancer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kSecond = 48000;
constexpr int kChannels = 2;
constexpr int kPercentileSeconds = 10;

/** CPU time of the calling thread, in seconds. */
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** Runs exactly one second of `noise` through the core, block by block; with `blockTimes`
    set, appends the CPU time of every process call to it. */
void processOneSecond (orbane::Balancer& core, const orbane::ParameterView& params, const juce::AudioBuffer<float>& noise,
                       juce::AudioBuffer<float>& block, std::vector<double>* blockTimes = nullptr)
{
    for (int start = 0; start < kSecond; start += block.getNumSamples())
    {
        const int n = std::min (block.getNumSamples(), kSecond - start);
        for (int ch = 0; ch < kChannels; ++ch)
            block.copyFrom (ch, 0, noise, ch, start, n);

        if (blockTimes == nullptr)
        {
            core.process (block.getArrayOfWritePointers(), kChannels, n, params);
        }
        else
        {
            const double t0 = threadCpuSeconds();
            core.process (block.getArrayOfWritePointers(), kChannels, n, params);
            blockTimes->push_back (threadCpuSeconds() - t0);
        }
    }
}

/** A curve like the ones learn makes: bumps of a few dB between 40 Hz and 12.5 kHz. */
orbane::BalanceCurve learnedLikeCurve()
{
    orbane::BalanceCurve c;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        const float hz = orbane::BalanceCurve::pointHz (i);
        if (hz >= 40.0f && hz <= 12500.0f)
            c.gainsDb[(size_t) i] = 4.0f * std::sin (0.7f * (float) i) - 1.5f;
    }
    return c;
}

/** One second of white noise at half scale, the same in every run. */
juce::AudioBuffer<float> oneSecondOfNoise()
{
    juce::AudioBuffer<float> noise (kChannels, kSecond);
    juce::Random random (20240611);
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < kSecond; ++i)
            noise.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return noise;
}

void runProcessBenchmark (benchmark::State& state, bool withCurve, bool gainMatch = false)
{
    const bool linear = state.range (0) != 0;
    const int numBands = (int) state.range (1);
    const int blockSize = (int) state.range (2);
    const int fftIndex = (int) state.range (3);

    orbane::ParameterValues values;
    values.set ("linphase", linear ? 1.0f : 0.0f);
    values.set ("bands", (float) numBands);
    values.set ("fftsize", (float) fftIndex);
    values.set ("gain_match", gainMatch ? 1.0f : 0.0f);
    const auto params = values.view();
    auto core = std::make_unique<orbane::Balancer>();
    core->prepare (kSampleRate, blockSize, params);
    if (withCurve)
        core->setCurve (learnedLikeCurve());

    const auto noise = oneSecondOfNoise();

    juce::AudioBuffer<float> block (kChannels, blockSize);

    // The first block rebuilds the engine; one second also fills the detectors and the FFT rings.
    processOneSecond (*core, params, noise, block);

    if (core->linearPhaseActive() != linear || core->bandCount() != numBands || core->frameSize() != (4096 << fftIndex)
        || core->latencySamples() != (linear ? core->frameSize() : 128))
    {
        state.SkipWithError ("the core did not take the requested configuration");
        return;
    }

    for (auto _ : state)
    {
        processOneSecond (*core, params, noise, block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // Block by block, outside the timed loop so that reading the clock costs the share nothing.
    std::vector<double> blockTimes;
    blockTimes.reserve ((size_t) (kPercentileSeconds * (kSecond / blockSize + 1)));
    for (int s = 0; s < kPercentileSeconds; ++s)
        processOneSecond (*core, params, noise, block, &blockTimes);

    std::sort (blockTimes.begin(), blockTimes.end());
    const auto rank = std::min (blockTimes.size() - 1, (size_t) ((double) blockTimes.size() * 0.999));
    const double blockSeconds = (double) blockSize / kSampleRate;

    // One second of audio per iteration: CPU time per iteration / 1 s, in percent.
    state.counters["share_pct"] = benchmark::Counter (0.01, benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
    state.counters["p999_block_pct"] = 100.0 * blockTimes[rank] / blockSeconds;
    state.counters["max_block_pct"] = 100.0 * blockTimes.back() / blockSeconds;
    state.counters["realtime_factor"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed (state.iterations() * (int64_t) kSecond);
    state.SetLabel ((linear ? "linear phase, fft " + std::to_string (4096 << fftIndex) : std::string ("minimum phase"))
                    + (withCurve ? ", balance curve" : "") + (gainMatch ? ", gain match" : ""));
}

void BM_ProcessOneSecond (benchmark::State& state) { runProcessBenchmark (state, false); }
void BM_ProcessOneSecondWithCurve (benchmark::State& state) { runProcessBenchmark (state, true); }
void BM_ProcessOneSecondWithGainMatch (benchmark::State& state) { runProcessBenchmark (state, false, true); }

constexpr int kWorstSeconds = 20;

void BM_WorstCallWhileChanging (benchmark::State& state)
{
    const bool linear = state.range (0) != 0;
    const int numBands = (int) state.range (1);
    const int blockSize = (int) state.range (2);
    const int change = (int) state.range (3);
    const bool useWorker = state.range (4) != 0;
    const int fftIndex = (int) state.range (5);

    orbane::ParameterValues values;
    values.set ("linphase", linear ? 1.0f : 0.0f);
    values.set ("bands", (float) numBands);
    values.set ("fftsize", (float) fftIndex);
    const auto params = values.view();
    auto core = std::make_unique<orbane::Balancer>();
    std::unique_ptr<orbane::MinimumPhaseCurveFitWorker> worker;
    if (useWorker)
        worker = std::make_unique<orbane::MinimumPhaseCurveFitWorker>();
    core->prepare (kSampleRate, blockSize, params);
    core->setCurveFitWorker (worker.get());

    // A learned curve is loaded before the first block.
    const orbane::BalanceCurve curves[2] = { learnedLikeCurve(), [] {
                                                auto c = learnedLikeCurve();
                                                for (auto& g : c.gainsDb)
                                                    g = -0.8f * g;
                                                return c;
                                            }() };
    core->setCurve (curves[0], true);

    const auto noise = oneSecondOfNoise();
    juce::AudioBuffer<float> block (kChannels, blockSize);

    int changes = 0;
    auto changeSomething = [&] {
        ++changes;
        if (change == 0)
            core->setCurve (curves[changes % 2]);
        else if (change == 1)
            values.set ("curve_amount", changes % 2 == 0 ? 100.0f : 55.0f);
        else
            values.set ("bands", (float) (changes % 2 == 0 ? numBands : (3 * numBands) / 4));
    };

    // One second with changes, as the plug-in plays; then the calls are timed one by one.
    auto runSecond = [&] (std::vector<double>* callTimes) {
        for (int start = 0; start < kSecond; start += blockSize)
        {
            const int n = std::min (blockSize, kSecond - start);
            if (start % (kSecond / 4) < blockSize)
                changeSomething();
            for (int ch = 0; ch < kChannels; ++ch)
                block.copyFrom (ch, 0, noise, ch, start, n);
            const double t0 = threadCpuSeconds();
            core->process (block.getArrayOfWritePointers(), kChannels, n, params);
            if (callTimes != nullptr)
                callTimes->push_back (threadCpuSeconds() - t0);
        }
    };

    for (auto _ : state)
    {
        runSecond (nullptr);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    std::vector<double> callTimes;
    callTimes.reserve ((size_t) (kWorstSeconds * (kSecond / blockSize + 1)));
    for (int s = 0; s < kWorstSeconds; ++s)
        runSecond (&callTimes);
    std::sort (callTimes.begin(), callTimes.end());

    const double blockSeconds = (double) blockSize / kSampleRate;
    state.counters["worst_call_pct"] = 100.0 * callTimes.back() / blockSeconds;
    state.counters["second_call_pct"] = 100.0 * callTimes[callTimes.size() - 2] / blockSeconds;
    state.counters["worst_call_us"] = 1.0e6 * callTimes.back();
    state.counters["fits_in_process"] = core->curveFitsInProcess();
    static const char* const what[] = { "curve", "curve amount", "band count" };
    state.SetLabel ((linear ? "linear phase, fft " + std::to_string (4096 << fftIndex) : std::string ("minimum phase")) + ", "
                    + what[change] + " changing, "
                    + (useWorker ? "fit on a worker" : "fit in the block"));
}

void worstCallMatrix (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "linphase", "bands", "block", "change", "worker", "fftsize" });
    for (int change : { 0, 1, 2 })
        for (int worker : { 1, 0 })
            b->Args ({ 0, 128, 64, change, worker, 0 });
    for (int fftIndex : { 0, 2 })
        for (int change : { 0, 2 })
            b->Args ({ 1, 128, 64, change, 1, fftIndex });
}

void engineMatrix (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "linphase", "bands", "block", "fftsize" });

    for (int bands : { 32, 128 })
        for (int blockSize : { 64, 512 })
        {
            b->Args ({ 0, bands, blockSize, 0 });
            for (int fftIndex : { 0, 1, 2 })
                b->Args ({ 1, bands, blockSize, fftIndex });
        }
}
} // namespace

BENCHMARK (BM_ProcessOneSecond)->Apply (engineMatrix)->Unit (benchmark::kMillisecond)->MinTime (0.3);
BENCHMARK (BM_ProcessOneSecondWithCurve)->Apply (engineMatrix)->Unit (benchmark::kMillisecond)->MinTime (0.3);
BENCHMARK (BM_ProcessOneSecondWithGainMatch)->Apply (engineMatrix)->Unit (benchmark::kMillisecond)->MinTime (0.3);
BENCHMARK (BM_WorstCallWhileChanging)->Apply (worstCallMatrix)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
