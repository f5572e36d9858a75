#pragma once

// Material for the Learn tests: stereo noise with two broad bumps in its balance, so the
// assistant has something to even out, made in the frequency domain like the assistant's tests.

#include "assistant/Audio.h"

#include <fftw3.h>

#include <cmath>
#include <random>

namespace orbane::test
{
inline Audio bumpyNoise (double seconds, double rate = 48000.0, unsigned seed = 7)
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
    const auto bump = [] (double f, double centre, double db) {
        const double o = std::log2 (f / centre) / 0.4;
        return db * std::exp (-0.5 * o * o);
    };
    for (auto& c : a.ch)
    {
        spectrum[0][0] = spectrum[0][1] = 0.0;
        for (size_t k = 1; k < bins; ++k)
        {
            const double f = (double) k * rate / (double) n;
            const double db = bump (f, 150.0, 6.0) + bump (f, 2500.0, -6.0);
            const double amp = f < 15.0 ? 0.0 : std::pow (10.0, db / 20.0) / std::sqrt (f);
            const double p = phase (rng);
            spectrum[k][0] = amp * std::cos (p);
            spectrum[k][1] = amp * std::sin (p);
        }
        fftw_execute (plan);
        double rms = 0.0;
        for (size_t i = 0; i < n; ++i)
            rms += signal[i] * signal[i];
        rms = std::sqrt (rms / (double) n);
        const double scale = std::pow (10.0, -20.0 / 20.0) / rms;
        c.resize (n);
        for (size_t i = 0; i < n; ++i)
            c[i] = (float) (signal[i] * scale);
    }
    fftw_destroy_plan (plan);
    fftw_free (spectrum);
    fftw_free (signal);
    return a;
}
} // namespace orbane::test
