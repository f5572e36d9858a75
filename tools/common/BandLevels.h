#pragma once

// Offline measurement of per-band power, used by the demo and the tests to show how far a
// signal is from equal power per band. It averages Hann-windowed FFT frames and sums the bin
// powers that fall into each of the plug-in's log-spaced bands. Independent of the processor's
// own analysis, so it can check it.

#include <cmath>
#include <random>
#include <vector>

#include <juce_dsp/juce_dsp.h>

namespace orbane::tools
{
/** Mean power per band (linear) of x over [start, end) for N log-spaced bands, 20 Hz...20 kHz. */
inline std::vector<double> measureBandPowers (const float* x, int start, int end, double sampleRate, int numBands,
                                              int fftOrder = 14)
{
    const int size = 1 << fftOrder;
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> frame ((size_t) (2 * size));
    std::vector<double> powers ((size_t) numBands, 0.0);
    int frames = 0;

    for (int pos = start; pos + size <= end; pos += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / size);
            frame[(size_t) i] = (float) (x[pos + i] * w);
        }
        std::fill (frame.begin() + size, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int k = 1; k < size / 2; ++k)
        {
            const double f = k * sampleRate / size;
            if (f < 20.0 || f >= 20000.0)
                continue;
            const int b = std::min (numBands - 1, (int) (numBands * std::log (f / 20.0) / std::log (1000.0)));
            powers[(size_t) b] += (double) frame[(size_t) k] * frame[(size_t) k];
        }
        ++frames;
    }

    for (auto& p : powers)
        p /= std::max (frames, 1);
    return powers;
}

inline double toDb (double power) { return power > 0.0 ? 10.0 * std::log10 (power) : -200.0; }

/** Standard deviation (dB) of the band levels over bands [first, last]: 0 means equal power per band. */
inline double bandSpreadDb (const std::vector<double>& powers, int first, int last)
{
    double mean = 0.0;
    for (int b = first; b <= last; ++b)
        mean += toDb (powers[(size_t) b]);
    mean /= (last - first + 1);
    double var = 0.0;
    for (int b = first; b <= last; ++b)
    {
        const double d = toDb (powers[(size_t) b]) - mean;
        var += d * d;
    }
    return std::sqrt (var / (last - first + 1));
}

/** White noise, uniform in [-amplitude, amplitude], reproducible from the seed. */
inline std::vector<float> whiteNoise (int numSamples, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) numSamples);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** Pink noise (Paul Kellett's filter on white noise), roughly equal power per octave. */
inline std::vector<float> pinkNoise (int numSamples, float amplitude, unsigned seed)
{
    auto white = whiteNoise (numSamples, 1.0f, seed);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double w = white[(size_t) i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        x[(size_t) i] = (float) (pink * 0.11 * amplitude);
    }
    return x;
}
} // namespace orbane::tools
