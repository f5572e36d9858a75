#pragma once

// The assistant's measure of a balance, independent of the balancer's own bands:
//
//  - long-term power spectrum: Welch's method, 8192-point Hann frames at 50 % overlap, both
//    channels averaged, summed into the 1/3-octave bands from 25 Hz to 16 kHz;
//  - the bands that count: those within 40 dB of the loudest band;
//  - bumpiness: RMS over those bands with centres from 40 Hz to 12.5 kHz of the level in dB
//    after removing the best-fit straight line over log-frequency (the material's own slope is a
//    matter of taste, set aside; the outermost bands hold mostly roll-offs and rumble, which
//    evening out would lift);
//  - distance to a reference: RMS of the per-band difference after removing its mean;
//  - band steadiness: per band, the spread (standard deviation) over time of its 400 ms level;
//  - loudness and loudness range (EBU R128, libebur128) and the sample peak.
//
// Every measure takes a list of stretches of the audio: frames and 400 ms windows never cross
// from one stretch into the next.

#include "Audio.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace orbane::assistant
{
/** Samples [start, end) of an Audio. */
struct Stretch
{
    size_t start = 0, end = 0;
};

struct Measurement
{
    std::vector<double> bandDb;       // long-term level per 1/3-octave band, dB (mean-square power)
    std::vector<double> bandSpreadDb; // spread over time of each band's 400 ms level, dB
    double integratedLufs = -1.0e9;   // very low for silence
    double rangeLu = 0.0;
    double samplePeakDb = -1.0e9;     // dBFS of the largest sample magnitude
};

/** Centres of the 1/3-octave bands from 25 Hz to 16 kHz (base-two series around 1 kHz). */
const std::vector<double>& thirdOctaveCentresHz();

/**
    Measures the stretches (all of them, pooled). Frames shorter than the FFT size are left out,
    so a stretch shorter than 8192 samples adds nothing to the spectrum. Works on any thread;
    the FFT plan is made once, on first use.
*/
Measurement measure (const Audio& audio, const std::vector<Stretch>& stretches);

/** The spectrum and band steadiness only (no loudness or peak), which cost a fraction of it. */
Measurement measureSpectrum (const Audio& audio, const std::vector<Stretch>& stretches);

/**
    The measurement of audio handed over block by block, without keeping it: spectrum, band
    spread, loudness and loudness range of all but the first `skipFrames` samples, as measure()
    gives them for that stretch, and the sample peak of everything handed over.
*/
class MeasureStream
{
public:
    MeasureStream (double sampleRate, int channels, size_t skipFrames);
    ~MeasureStream();
    MeasureStream (const MeasureStream&) = delete;
    MeasureStream& operator= (const MeasureStream&) = delete;

    void add (const float* left, const float* right, size_t count);
    Measurement finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

/** Adds loudness, loudness range and sample peak to a measurement of the same stretches. */
void measureLevels (const Audio& audio, const std::vector<Stretch>& stretches, Measurement& m);

/** The whole file but its first `skipSeconds` (all of it when it is not longer than that). */
Measurement measureSkipping (const Audio& audio, double skipSeconds);

/** Which bands count: within `withinDb` of the loudest band (and not silent). */
std::vector<bool> bandsInUse (const std::vector<double>& bandDb, double withinDb = 40.0);

/** The 1/3-octave bands bumpiness counts: centres from 40 Hz to 12.5 kHz (nominal; 39.4 Hz to
    12.7 kHz exactly), within `withinDb` of the loudest band of all. */
std::vector<bool> bumpinessBands (const std::vector<double>& bandDb, double withinDb = 40.0);

/** True for the bands whose centres lie from 40 Hz to 12.5 kHz (nominal). */
bool inBumpinessRange (size_t band);

/** RMS over the bands in use of the level after removing the best-fit line over log-frequency, dB. */
double bumpiness (const std::vector<double>& bandDb, const std::vector<bool>& use);

/** Slope of the best-fit line over log-frequency through the bands in use, dB per octave. */
double slopeDbPerOctave (const std::vector<double>& bandDb, const std::vector<bool>& use);

/** RMS over the bands in use of (level - reference level) after removing its mean, dB. */
double distance (const std::vector<double>& bandDb, const std::vector<double>& referenceDb, const std::vector<bool>& use);

/** The largest rise of a band's spread over time from `before` to `after` over the bands in use, dB. */
double largestSpreadRise (const Measurement& before, const Measurement& after, const std::vector<bool>& use);

/** The residual of each band in use around the best-fit line over log-frequency through them, dB
    (0 for the bands not in use; all 0 when fewer than three are). */
std::vector<double> residualAroundLine (const std::vector<double>& bandDb, const std::vector<bool>& use);

/** dBFS of the largest sample magnitude over the stretches (very low for silence). */
double samplePeakDb (const Audio& audio, const std::vector<Stretch>& stretches);

/** Multiplies every sample by gain. */
void applyGain (Audio& a, double gain);
} // namespace orbane::assistant
