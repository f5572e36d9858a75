/*
 * Turns a stretch of audio into mean-square power per FFT bin, then into band powers, decibels and
 * a fitted line. Both band functions integrate bins through one helper, so they need only the
 * Spectrum, not the audio. No state is kept between calls.
 */
#include "Analysis.h"

#include <stdexcept>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace orbane::assistant
{
Spectrum longTermSpectrum (const Audio& a, size_t start, size_t end)
{
    end = std::min (end, a.frames());
    // An empty or reversed stretch gives 0 here instead of wrapping round in unsigned arithmetic.
    const size_t length = end > start ? end - start : 0;
    if (length < 1024)
        throw std::runtime_error ("the audio is too short to analyse (needs at least 1024 samples)");

    // The largest power of two that fits, at most 16384: 5000 samples give 4096. The minimum
    // length keeps the order at 10 or above.
    int order = 14;
    while ((size_t) (1 << order) > length)
        --order;
    const int size = 1 << order;

    juce::dsp::FFT fft (order);
    std::vector<float> window ((size_t) size), frame ((size_t) (2 * size));
    double windowPower = 0.0;
    for (int i = 0; i < size; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * (i + 0.5) / size));
        windowPower += (double) window[(size_t) i] * window[(size_t) i];
    }

    Spectrum s;
    s.sampleRate = a.sampleRate;
    s.fftSize = size;
    s.power.assign ((size_t) (size / 2 + 1), 0.0);

    const int channels = a.channels >= 2 ? 2 : 1;
    int frames = 0;
    // Frames spaced evenly so that the last one ends at the end of the stretch.
    const size_t span = length - (size_t) size;
    // Rounded up, so frames advance by half a frame at most: 5000 samples at size 4096 leave a
    // span of 904, hence two frames, at 0 and 904.
    const int count = 1 + (int) ((span + (size_t) size / 2 - 1) / ((size_t) size / 2));
    for (int f = 0; f < count; ++f)
    {
        const size_t pos = start + (count > 1 ? (size_t) std::llround ((double) span * f / (count - 1)) : 0);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = a.ch[c].data() + pos;
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = x[i] * window[(size_t) i];
            // The transform works in place, so the upper half still holds the previous output.
            std::fill (frame.begin() + size, frame.end(), 0.0f);
            fft.performRealOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k <= size / 2; ++k)
            {
                const double re = frame[(size_t) (2 * k)], im = frame[(size_t) (2 * k + 1)];
                s.power[(size_t) k] += re * re + im * im;
            }
        }
        ++frames;
    }

    // Parseval: the windowed frame's mean square, divided by the window's, is the signal's.
    const double scale = 1.0 / ((double) size * windowPower * frames * channels);
    // Inner bins also stand for their negative-frequency twins, hence the doubling; DC and Nyquist
    // have none.
    for (int k = 0; k <= size / 2; ++k)
        s.power[(size_t) k] *= scale * ((k == 0 || k == size / 2) ? 1.0 : 2.0);
    return s;
}

namespace
{
/** Sum of the bin powers in [lo, hi) Hz, bins split in proportion where an edge cuts them. */
double powerBetween (const Spectrum& s, double lo, double hi)
{
    const double bin = s.binHz();
    double sum = 0.0;
    const int last = (int) s.power.size() - 1;
    // Starting at bin 1 leaves DC out of every band.
    const int k0 = std::max (1, (int) std::floor (lo / bin - 0.5));
    const int k1 = std::min (last, (int) std::ceil (hi / bin + 0.5));
    for (int k = k0; k <= k1; ++k)
    {
        // Bin k covers half a bin either side of its centre. With 10 Hz bins, the band 20 to 32 Hz
        // takes half of bin 2 and 0.7 of bin 3.
        const double a = std::max (lo, (k - 0.5) * bin), b = std::min (hi, (k + 0.5) * bin);
        if (b > a)
            sum += s.power[(size_t) k] * (b - a) / bin;
    }
    return sum;
}
} // namespace

std::vector<double> bandPowers (const Spectrum& s, int numBands)
{
    std::vector<double> p ((size_t) numBands);
    // Neighbours share an edge, so no power counts twice: three bands have edges at 20, 200, 2000
    // and 20000 Hz.
    for (int j = 0; j < numBands; ++j)
        p[(size_t) j] = powerBetween (s, 20.0 * std::pow (1000.0, (double) j / numBands),
                                      20.0 * std::pow (1000.0, (double) (j + 1) / numBands));
    return p;
}

std::vector<double> thirdOctaveCentres()
{
    std::vector<double> c;
    for (int k = -16; k <= 12; ++k)
        c.push_back (1000.0 * std::pow (2.0, k / 3.0));
    return c;
}

std::vector<double> thirdOctavePowers (const Spectrum& s)
{
    std::vector<double> p;
    for (double fc : thirdOctaveCentres())
        p.push_back (powerBetween (s, fc * std::pow (2.0, -1.0 / 6.0), fc * std::pow (2.0, 1.0 / 6.0)));
    return p;
}

double powerToDb (double p)
{
    // The floor keeps silence finite, as log10 of zero is not.
    return p > 1e-20 ? 10.0 * std::log10 (p) : -200.0;
}

// Solves the weighted normal equations from running sums. Non-empty weights must be at least as
// long as x. Points (0, 1) and (2, 5) give den 4, b 2 and a 1.
Line fitLine (const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w)
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double wi = w.empty() ? 1.0 : w[i];
        sw += wi;
        sx += wi * x[i];
        sy += wi * y[i];
        sxx += wi * x[i] * x[i];
        sxy += wi * x[i] * y[i];
    }
    Line l;
    if (sw <= 0.0)
        return l;
    const double den = sw * sxx - sx * sx;
    // When all x coincide the slope is undefined: it becomes 0, and a the weighted mean of y.
    l.b = std::fabs (den) > 1e-12 ? (sw * sxy - sx * sy) / den : 0.0;
    l.a = (sy - l.b * sx) / sw;
    return l;
}
} // namespace orbane::assistant
