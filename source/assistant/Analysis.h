#pragma once

// Long-term spectra for the balancing assistant: an averaged power spectrum (Hann-windowed,
// half-overlapping frames, both channels), summed into the plug-in's own N log-spaced bands or
// into 1/3-octave bands. Levels are mean-square power in dB, so a full-scale sine reads -3 dB
// in the band that holds it.

#include "Audio.h"

#include <vector>

namespace orbane::assistant
{
struct Spectrum
{
    double sampleRate = 48000.0;
    int fftSize = 0;
    std::vector<double> power; // mean-square power per bin, one-sided, averaged over the channels
    double binHz() const { return sampleRate / fftSize; }
};

/** Averaged spectrum of frames [start, end) of the audio; frames shorter than 1024 fail. */
Spectrum longTermSpectrum (const Audio& a, size_t start, size_t end);

/** Power of each of the plug-in's N bands (20 Hz...20 kHz, equal slices of the log axis). */
std::vector<double> bandPowers (const Spectrum& s, int numBands);

/** Centres of the 1/3-octave bands from 25 Hz to 16 kHz (base-two series around 1 kHz). */
std::vector<double> thirdOctaveCentres();

/** Power of each 1/3-octave band of thirdOctaveCentres(). */
std::vector<double> thirdOctavePowers (const Spectrum& s);

double powerToDb (double p);

/** Least-squares line through (x, y) with optional weights: y = a + b x. */
struct Line
{
    double a = 0.0, b = 0.0;
};
Line fitLine (const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& w = {});
} // namespace orbane::assistant
