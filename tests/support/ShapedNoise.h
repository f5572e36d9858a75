#pragma once

// Stereo noise whose spectrum follows a shape (dB over frequency) around pink, made in the
// frequency domain with random phases over the whole length, so every stretch of it holds the
// shape. Material for the assistant's and Learn's tests.

#include "assistant/Audio.h"

#include <fftw3.h>

#include <cmath>
#include <random>

namespace orbane::test
{
template <typename Shape>
Audio shapedNoise (double seconds, unsigned seed, Shape shapeDb, double levelDb = -20.0, double rate = 48000.0)
{
    const auto n = (size_t) (seconds * rate);
    Audio a;
    a.sampleRate = rate;
    a.channels = 2;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * M_PI);
    const size_t bins = n / 2 + 1;
    auto* spectrum = fftw_alloc_complex (bins);
    auto* signal = fftw_alloc_real (n);
    const auto plan = fftw_plan_dft_c2r_1d ((int) n, spectrum, signal, FFTW_ESTIMATE);
    for (auto& c : a.ch)
    {
        spectrum[0][0] = spectrum[0][1] = 0.0;
        for (size_t k = 1; k < bins; ++k)
        {
            const double f = (double) k * rate / (double) n;
            const double amp = f < 15.0 ? 0.0 : std::pow (10.0, shapeDb (f) / 20.0) / std::sqrt (f); // pink
            const double p = phase (rng);
            spectrum[k][0] = amp * std::cos (p);
            spectrum[k][1] = amp * std::sin (p);
        }
        fftw_execute (plan);
        double rms = 0.0;
        for (size_t i = 0; i < n; ++i)
            rms += signal[i] * signal[i];
        rms = std::sqrt (rms / (double) n);
        const double scale = std::pow (10.0, levelDb / 20.0) / rms;
        c.resize (n);
        for (size_t i = 0; i < n; ++i)
            c[i] = (float) (signal[i] * scale);
    }
    fftw_destroy_plan (plan);
    fftw_free (spectrum);
    fftw_free (signal);
    return a;
}

/** A Gaussian bump on the log-frequency axis, in dB. */
inline double bumpDb (double f, double centre, double gainDb, double widthOctaves)
{
    const double x = std::log2 (f / centre) / widthOctaves;
    return gainDb * std::exp (-0.5 * x * x);
}
} // namespace orbane::test
