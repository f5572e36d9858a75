// Pushes a built-in bass-heavy test mix through the processor in both engines and prints the
// per-band balance before and after, with the correction the processor publishes.

#include "PluginProcessor.h"
#include "BandLevels.h"

#include <cstdio>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kSeconds = 12;
constexpr int kBlock = 512;

/** Pink noise with a heavy low end: a boosted sub-bass rumble and two bass tones. */
std::vector<float> makeBassHeavyMix (unsigned seed)
{
    const int n = (int) kSampleRate * kSeconds;
    auto x = orbane::tools::pinkNoise (n, 0.25f, seed);
    auto rumble = orbane::tools::whiteNoise (n, 1.0f, seed + 7);
    double lp = 0.0;
    for (int i = 0; i < n; ++i)
    {
        lp += (rumble[(size_t) i] - lp) * 0.004; // one-pole low-pass near 30 Hz
        const double t = i / kSampleRate;
        x[(size_t) i] += (float) (lp * 4.0 + 0.20 * std::sin (2.0 * M_PI * 55.0 * t) + 0.12 * std::sin (2.0 * M_PI * 110.0 * t));
    }
    return x;
}

void runEngine (bool linearPhase, const std::vector<float>& left, const std::vector<float>& right)
{
    OrbaneAudioProcessor proc;
    proc.setPlayConfigDetails (2, 2, kSampleRate, kBlock);
    auto set = [&proc] (const char* id, float plain) {
        if (auto* p = proc.parameters.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("linphase", linearPhase ? 1.0f : 0.0f);
    set ("threshold", -60.0f); // correct every band of this quiet test mix
    proc.prepareToPlay (kSampleRate, kBlock);

    const int numBands = proc.balancer().bandCount();
    const int n = (int) left.size();
    const int latency = proc.getLatencySamples();

    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    std::vector<float> out ((size_t) n);

    for (int pos = 0; pos < n; pos += kBlock)
    {
        const int len = std::min (kBlock, n - pos);
        block.setSize (2, len, false, false, true);
        block.copyFrom (0, 0, left.data() + pos, len);
        block.copyFrom (1, 0, right.data() + pos, len);
        proc.processBlock (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + len, out.begin() + pos);
    }

    // Measure the second half, after the detectors settled, aligned for the latency.
    const int start = n / 2;
    const auto in = orbane::tools::measureBandPowers (left.data(), start - latency, n - latency, kSampleRate, numBands);
    const auto res = orbane::tools::measureBandPowers (out.data(), start, n, kSampleRate, numBands);

    std::printf ("\n%s engine, %d bands, latency %d samples\n", linearPhase ? "Linear-phase" : "Minimum-phase",
                 numBands, latency);
    std::printf ("%4s %10s %10s %10s %12s\n", "band", "centre Hz", "in dB", "out dB", "correction");
    for (int b = 0; b < numBands; ++b)
        std::printf ("%4d %10.1f %10.1f %10.1f %+11.1f\n", b, orbane::bandCentreHz (b, numBands),
                     orbane::tools::toDb (in[(size_t) b]), orbane::tools::toDb (res[(size_t) b]),
                     proc.balancer().display.correctionDb[(size_t) b].load());

    // Bands that the analysis FFT resolves well (above about 40 Hz) decide the spread figure.
    const int first = numBands / 8;
    std::printf ("Spread of band levels (std. dev., bands %d-%d): input %.1f dB, output %.1f dB\n", first,
                 numBands - 1, orbane::tools::bandSpreadDb (in, first, numBands - 1),
                 orbane::tools::bandSpreadDb (res, first, numBands - 1));
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto left = makeBassHeavyMix (1);
    const auto right = makeBassHeavyMix (2);

    std::printf ("Orbane %s: balancing a built-in bass-heavy mix (%d s, %.0f Hz, stereo)\n",
                 "1.2.2", kSeconds, kSampleRate);
    runEngine (false, left, right);
    runEngine (true, left, right);
    return 0;
}
