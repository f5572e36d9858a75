/*
 * Turns audio into 1/3-octave band levels, their spread over time, loudness, loudness range and
 * sample peak, and compares such band levels. A recording held in memory goes through measure(),
 * which cuts it into stretches; a MeasureStream takes blocks through add() and gives its figures
 * in finish(). Both use the same frame analysis and the same summary of the frames, which share
 * one process-wide FFT plan. The later functions work on band levels alone, with a mask that says
 * which bands count, and fit a line over log frequency to separate tilt from bumps.
 */
#include "Measure.h"

#include "dsp/LinearPhaseEngine.h"

#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>

namespace orbane::assistant
{
namespace
{
constexpr int kFftSize = 8192;
// Frames overlap by half, so that the Hann window's fades add up to an even weight over the
// samples inside a stretch.
constexpr int kHop = kFftSize / 2;
// At 48 kHz this gives floor (0.4 * 48000 / 4096) = 4 frames per window, which together span 3 *
// 4096 + 8192 = 20480 samples.
constexpr double kWindowSeconds = 0.4;
// Stands for "no figure": silence, or a loudness meter that failed. It is finite, so differences
// taken with it stay finite too.
constexpr double kSilentDb = -1.0e9;
// A 400 ms level more than this far under the band's long-term level counts as this far under:
// a pause is not a band pumping.
constexpr double kSpreadFloorDb = 30.0;

// The floor of -300 dB keeps a band without power out of log10 (0); bandsInUse() relies on it
// lying below its own limit of -250 dB.
double powerToDb (double p) { return p > 1.0e-30 ? 10.0 * std::log10 (p) : -300.0; }

/** The FFT plan, made once (FFTW's planner is not thread-safe; executing a plan is). */
struct Plan
{
    Plan()
    {
        // The mutex is the linear-phase engine's own, because the planner's state is shared by the
        // whole process: a separate lock here would not keep the two from planning at once.
        const std::lock_guard<std::mutex> lock (LinearPhaseEngine::plannerMutex());
        auto* in = fftwf_alloc_real (kFftSize);
        auto* out = fftwf_alloc_complex (kFftSize / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d (kFftSize, in, out, FFTW_ESTIMATE);
        // The plan outlives these arrays: it is only ever executed through the call that names its
        // own arrays, which must be aligned like these, hence fftwf_alloc in FftBuffers.
        fftwf_free (in);
        fftwf_free (out);
        window.resize (kFftSize);
        for (int i = 0; i < kFftSize; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / kFftSize));
        windowPower = 0.0;
        for (float w : window)
            windowPower += (double) w * w;
    }

    fftwf_plan plan = nullptr;
    std::vector<float> window;
    double windowPower = 1.0;
};

/** Made on first use and kept for the life of the process, as the program's other process-wide
    objects are (thread-safe static initialisation). */
const Plan& thePlan()
{
    static const Plan& plan = *new Plan();
    return plan;
}

// One transform's work arrays, owned here. They are overwritten by every frame, so an analyser
// holding them must not be used by two threads at once; a copy would free them twice.
struct FftBuffers
{
    FftBuffers() : in (fftwf_alloc_real (kFftSize)), out (fftwf_alloc_complex (kFftSize / 2 + 1)) {}
    ~FftBuffers()
    {
        fftwf_free (in);
        fftwf_free (out);
    }
    FftBuffers (const FftBuffers&) = delete;
    FftBuffers& operator= (const FftBuffers&) = delete;
    float* in;
    fftwf_complex* out;
};

/** Which 1/3-octave band each bin belongs to (-1 for none). */
std::vector<int> binBands (double sampleRate)
{
    const auto& centres = thirdOctaveCentresHz();
    // Bin 0 (DC) and the bins outside the outermost bands, below about 22 Hz and above about 18
    // kHz, stay at -1 and count nowhere.
    std::vector<int> band (kFftSize / 2 + 1, -1);
    for (int k = 1; k <= kFftSize / 2; ++k)
    {
        // At 48 kHz the bins are 5.86 Hz apart: bin 171 is 1002 Hz and falls in band 16, the one
        // centred on 1 kHz. The lowest band is so narrow that it gets a single bin there.
        const double f = k * sampleRate / kFftSize;
        for (size_t b = 0; b < centres.size(); ++b)
            if (f >= centres[b] * std::pow (2.0, -1.0 / 6.0) && f < centres[b] * std::pow (2.0, 1.0 / 6.0))
            {
                band[(size_t) k] = (int) b;
                break;
            }
    }
    return band;
}

/** The bins of each band: [first, last), one run each, since the bands do not interleave. */
struct BinRange
{
    int first = 0, last = 0;
};

std::vector<BinRange> bandBins (double sampleRate, size_t numBands)
{
    const auto bandOf = binBands (sampleRate);
    std::vector<BinRange> ranges (numBands);
    // Going down from the top bin, the first hit fixes a band's end and every later one moves its
    // start. The 1 kHz band at 48 kHz becomes [153, 192). A band without bins stays [0, 0), so its
    // power sums to zero.
    for (int k = (int) bandOf.size() - 1; k >= 1; --k)
        if (const int b = bandOf[(size_t) k]; b >= 0)
        {
            auto& r = ranges[(size_t) b];
            if (r.last == 0)
                r.last = k + 1;
            r.first = k;
        }
    return ranges;
}

// Feeds all stretches to one meter, end to end, so the result is one loudness for the lot. The
// stretches must already be clipped to the audio, as inside() does, since the samples are read
// unchecked. On failure the range stays 0.
double loudnessOf (const Audio& a, const std::vector<Stretch>& stretches, double& range)
{
    const unsigned channels = a.channels >= 2 ? 2u : 1u;
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init (channels, (unsigned long) std::lround (a.sampleRate), EBUR128_MODE_I | EBUR128_MODE_LRA),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    range = 0.0;
    if (st == nullptr)
        return kSilentDb;

    constexpr size_t chunk = 8192;
    std::vector<float> buf (chunk * channels);
    for (const auto& s : stretches)
        for (size_t pos = s.start; pos < s.end; pos += chunk)
        {
            const size_t n = std::min (chunk, s.end - pos);
            for (size_t i = 0; i < n; ++i)
                for (unsigned c = 0; c < channels; ++c)
                    buf[i * channels + c] = a.ch[c][pos + i];
            if (ebur128_add_frames_float (st.get(), buf.data(), n) != EBUR128_SUCCESS)
                return kSilentDb;
        }

    double v = 0.0;
    if (ebur128_loudness_range (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
        range = v;
    // For silence the library reports minus infinity, which isfinite turns into kSilentDb.
    if (ebur128_loudness_global (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
        return v;
    return kSilentDb;
}
} // namespace

// The band index used throughout: 29 centres, with 1 kHz at index 16. Every vector of band levels
// is in this order.
const std::vector<double>& thirdOctaveCentresHz()
{
    static const std::vector<double> centres = [] {
        std::vector<double> c;
        for (int k = -16; k <= 12; ++k) // 24.8 Hz ... 16 kHz
            c.push_back (1000.0 * std::pow (2.0, k / 3.0));
        return c;
    }();
    return centres;
}

namespace
{
// Clips the stretches to the audio and drops those left empty, so that the loops after it can
// index samples without checks.
std::vector<Stretch> inside (const Audio& a, const std::vector<Stretch>& requested)
{
    std::vector<Stretch> stretches;
    for (auto s : requested)
    {
        s.end = std::min (s.end, a.frames());
        if (s.start < s.end)
            stretches.push_back (s);
    }
    return stretches;
}
} // namespace

Measurement measure (const Audio& a, const std::vector<Stretch>& stretches)
{
    auto m = measureSpectrum (a, stretches);
    measureLevels (a, stretches, m);
    return m;
}

namespace
{
/** Per frame, the power of each 1/3-octave band (both channels). */
struct FrameAnalyser
{
    // The scale makes a band's power independent of frame length, window and channel count. Only
    // the positive frequencies are summed, so a full-scale 1 kHz sine in every channel reads 0.25,
    // about -6 dB, not its mean square of 0.5.
    explicit FrameAnalyser (double sampleRate, int numChannels)
        : plan (thePlan()), binsOf (bandBins (sampleRate, thirdOctaveCentresHz().size())), channels (numChannels),
          scale (1.0 / (plan.windowPower * (double) kFftSize * numChannels))
    {
    }

    /** x[c] points at kFftSize samples of channel c. */
    std::vector<double> bandPowers (const float* const* x)
    {
        const size_t numBands = binsOf.size();
        std::vector<double> p (numBands, 0.0);
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < kFftSize; ++i)
                fft.in[i] = x[c][i] * plan.window[(size_t) i];
            fftwf_execute_dft_r2c (plan.plan, fft.in, fft.out);
            for (size_t b = 0; b < numBands; ++b)
                for (int k = binsOf[b].first; k < binsOf[b].last; ++k)
                {
                    const double re = fft.out[k][0], im = fft.out[k][1];
                    p[b] += (re * re + im * im) * scale;
                }
        }
        return p;
    }

    // Must stay declared before scale, whose initialiser reads plan.windowPower: members are
    // initialised in the order of declaration.
    const Plan& plan;
    std::vector<BinRange> binsOf;
    int channels;
    double scale;
    FftBuffers fft;
};

/** The long-term levels and the bands' spread over time from the frames' band powers. */
void spectrumFromFrames (const std::vector<std::vector<std::vector<double>>>& frames, double sampleRate, Measurement& m)
{
    const size_t numBands = thirdOctaveCentresHz().size();
    std::vector<double> total (numBands, 0.0);
    size_t frameCount = 0;
    for (const auto& list : frames)
        for (const auto& p : list)
        {
            // Powers are averaged, not decibels, so loud passages determine the long-term level.
            for (size_t b = 0; b < numBands; ++b)
                total[b] += p[b];
            ++frameCount;
        }
    m.bandDb.resize (numBands);
    for (size_t b = 0; b < numBands; ++b)
        m.bandDb[b] = powerToDb (frameCount > 0 ? total[b] / (double) frameCount : 0.0);

    // 400 ms levels: the mean power of the frames that start within 400 ms of each other,
    // sliding by one frame, inside each stretch.
    const size_t perWindow = std::max<size_t> (1, (size_t) std::floor (kWindowSeconds * sampleRate / kHop));
    m.bandSpreadDb.assign (numBands, 0.0);
    for (size_t b = 0; b < numBands; ++b)
    {
        // The floor is relative to each band: one at -40 dB over the long term counts a pause as
        // -70 dB, not as -300, which would swamp the spread.
        const double floorDb = m.bandDb[b] - kSpreadFloorDb;
        double sum = 0.0, sumSq = 0.0;
        size_t count = 0;
        for (const auto& list : frames)
            for (size_t f = 0; f + perWindow <= list.size(); ++f)
            {
                double p = 0.0;
                for (size_t k = 0; k < perWindow; ++k)
                    p += list[f + k][b];
                const double d = std::max (powerToDb (p / (double) perWindow), floorDb);
                sum += d;
                sumSq += d * d;
                ++count;
            }
        if (count > 1)
        {
            const double mean = sum / (double) count;
            // The standard deviation in dB. Rounding can push the variance of a steady band
            // slightly below zero, where the square root would give NaN.
            m.bandSpreadDb[b] = std::sqrt (std::max (0.0, sumSq / (double) count - mean * mean));
        }
    }
}
} // namespace

// Fills the band levels and spreads only; loudness, range and peak are left to measureLevels().
Measurement measureSpectrum (const Audio& a, const std::vector<Stretch>& requested)
{
    const auto stretches = inside (a, requested);
    const int channels = a.channels >= 2 ? 2 : 1;
    FrameAnalyser analyser (a.sampleRate, channels);

    // Band powers of every frame, stretch by stretch.
    std::vector<std::vector<std::vector<double>>> frames; // [stretch][frame][band]
    for (const auto& s : stretches)
    {
        auto& list = frames.emplace_back();
        // Only whole frames count: the remainder at a stretch's end is left out of the spectrum,
        // though loudness and peak still include it.
        for (size_t pos = s.start; pos + kFftSize <= s.end; pos += kHop)
        {
            // With one channel both pointers lead to channel 0.
            const float* x[2] = { a.ch[0].data() + pos, a.ch[channels - 1].data() + pos };
            list.push_back (analyser.bandPowers (x));
        }
    }
    Measurement m;
    spectrumFromFrames (frames, a.sampleRate, m);
    return m;
}

// What a stream carries between blocks. It treats everything after the skip as one stretch, so its
// frames fall where measureSpectrum() would put them for a stretch starting there, however the
// blocks are cut.
struct MeasureStream::State
{
    State (double rate, int numChannels, size_t skipFrames)
        : sampleRate (rate), channels (numChannels), skip (skipFrames), analyser (rate, numChannels),
          loudness (ebur128_init ((unsigned) numChannels, (unsigned long) std::lround (rate), EBUR128_MODE_I | EBUR128_MODE_LRA),
                    [] (ebur128_state* st) { ebur128_destroy (&st); })
    {
        frames.emplace_back();
    }

    double sampleRate;
    int channels;
    size_t skip, seen = 0;
    FrameAnalyser analyser;
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> loudness;
    // Stays set after the first failure: a meter that missed a block would give a figure for only
    // part of the audio.
    bool loudnessFailed = false;
    std::vector<float> pending[2]; // samples past the skip not yet a whole frame behind
    std::vector<float> interleaved;
    float peak = 0.0f;
    std::vector<std::vector<std::vector<double>>> frames;
};

MeasureStream::MeasureStream (double sampleRate, int channels, size_t skipFrames)
    : state (std::make_unique<State> (sampleRate, channels >= 2 ? 2 : 1, skipFrames))
{
}

MeasureStream::~MeasureStream() = default;

void MeasureStream::add (const float* left, const float* right, size_t count)
{
    auto& st = *state;
    // In mono, right is not read.
    const float* x[2] = { left, st.channels == 2 ? right : left };
    // The peak takes in every sample, those within the skip included.
    for (int c = 0; c < st.channels; ++c)
        for (size_t i = 0; i < count; ++i)
            st.peak = std::max (st.peak, std::abs (x[c][i]));
    // How much of this block still belongs to the skip: with a skip of 1000, 600 seen and 512
    // arriving, the first 400 are passed over and 112 measured. It has to be worked out before
    // seen moves on.
    const size_t first = st.seen >= st.skip ? 0 : std::min (count, st.skip - st.seen);
    st.seen += count;
    if (first >= count)
        return;
    const size_t n = count - first;
    if (st.loudness != nullptr && ! st.loudnessFailed)
    {
        st.interleaved.resize (n * (size_t) st.channels);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < st.channels; ++c)
                st.interleaved[i * (size_t) st.channels + (size_t) c] = x[c][first + i];
        st.loudnessFailed = ebur128_add_frames_float (st.loudness.get(), st.interleaved.data(), n) != EBUR128_SUCCESS;
    }
    for (int c = 0; c < st.channels; ++c)
        st.pending[c].insert (st.pending[c].end(), x[c] + first, x[c] + count);
    while (st.pending[0].size() >= (size_t) kFftSize)
    {
        const float* frame[2] = { st.pending[0].data(), st.pending[st.channels - 1].data() };
        st.frames[0].push_back (st.analyser.bandPowers (frame));
        // Drops half a frame and keeps the other half as the start of the next one. At most 8191
        // samples wait here between calls.
        for (int c = 0; c < st.channels; ++c)
            st.pending[c].erase (st.pending[c].begin(), st.pending[c].begin() + kHop);
    }
}

// Samples still pending, less than a whole frame, do not enter the spectrum.
Measurement MeasureStream::finish()
{
    auto& st = *state;
    Measurement m;
    spectrumFromFrames (st.frames, st.sampleRate, m);
    m.integratedLufs = kSilentDb;
    m.rangeLu = 0.0;
    if (st.loudness != nullptr && ! st.loudnessFailed)
    {
        double v = 0.0;
        if (ebur128_loudness_range (st.loudness.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
            m.rangeLu = v;
        if (ebur128_loudness_global (st.loudness.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
            m.integratedLufs = v;
    }
    m.samplePeakDb = st.peak > 0.0f ? 20.0 * std::log10 ((double) st.peak) : kSilentDb;
    return m;
}

// Writes only loudness, range and peak, so it can complete a measurement whose spectrum is already
// there.
void measureLevels (const Audio& a, const std::vector<Stretch>& requested, Measurement& m)
{
    const auto stretches = inside (a, requested);
    m.integratedLufs = loudnessOf (a, stretches, m.rangeLu);
    m.samplePeakDb = samplePeakDb (a, stretches);
}

double samplePeakDb (const Audio& a, const std::vector<Stretch>& requested)
{
    const int channels = a.channels >= 2 ? 2 : 1;
    float peak = 0.0f;
    for (const auto& s : inside (a, requested))
        for (int c = 0; c < channels; ++c)
            for (size_t i = s.start; i < s.end; ++i)
                peak = std::max (peak, std::abs (a.ch[c][i]));
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : kSilentDb;
}

// Audio no longer than the skip is measured whole instead of not at all.
Measurement measureSkipping (const Audio& audio, double skipSeconds)
{
    const auto skip = (size_t) std::max (0.0, skipSeconds * audio.sampleRate);
    return measure (audio, { { audio.frames() > skip ? skip : 0, audio.frames() } });
}

std::vector<bool> bandsInUse (const std::vector<double>& bandDb, double withinDb)
{
    std::vector<bool> use (bandDb.size(), false);
    if (bandDb.empty())
        return use;
    const double top = *std::max_element (bandDb.begin(), bandDb.end());
    // The absolute limit matters when everything is silent: all bands then sit at -300 dB, level
    // with the top, and would otherwise count as in use.
    for (size_t b = 0; b < bandDb.size(); ++b)
        use[b] = bandDb[b] > -250.0 && bandDb[b] >= top - withinDb;
    return use;
}

bool inBumpinessRange (size_t band)
{
    // Leaves indices 2 to 27; the neighbours at 31.25 Hz and 16 kHz fall outside.
    const auto& centres = thirdOctaveCentresHz();
    // Nominal 40 Hz and 12.5 kHz are 39.4 Hz and 12.7 kHz in the base-two series.
    return band < centres.size() && centres[band] > 35.0 && centres[band] < 14000.0;
}

std::vector<bool> bumpinessBands (const std::vector<double>& bandDb, double withinDb)
{
    // The loudest band is looked for over the full range, so a strong 31 Hz band raises the
    // threshold for the others although it is itself left out.
    auto use = bandsInUse (bandDb, withinDb);
    for (size_t b = 0; b < use.size(); ++b)
        use[b] = use[b] && inBumpinessRange (b);
    return use;
}

namespace
{
struct Line
{
    double offset = 0.0, slope = 0.0; // level = offset + slope * log2 (f)
    bool valid = false;
};

// Least squares with equal weight per band; x is in octaves, so the slope is in dB per octave. The
// mask must be at least as long as the levels.
Line fitOverLogFrequency (const std::vector<double>& bandDb, const std::vector<bool>& use)
{
    const auto& centres = thirdOctaveCentresHz();
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t b = 0; b < bandDb.size(); ++b)
        if (use[b])
        {
            const double x = std::log2 (centres[b]), y = bandDb[b];
            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
    Line line;
    const double den = n * sxx - sx * sx;
    // Two points always lie on their line and would pass for perfectly even.
    if (n < 3.0 || den == 0.0)
        return line;
    line.slope = (n * sxy - sx * sy) / den;
    line.offset = (sy - line.slope * sx) / n;
    line.valid = true;
    return line;
}
} // namespace

// The RMS distance from the fitted line, which neither overall level nor tilt changes. Three bands
// an octave apart at 0, 3 and 0 dB have a flat line at 1 dB, residuals -1, 2 and -1, and a result
// of 1.41 dB. Too few bands give 0.
double bumpiness (const std::vector<double>& bandDb, const std::vector<bool>& use)
{
    const auto line = fitOverLogFrequency (bandDb, use);
    if (! line.valid)
        return 0.0;
    const auto& centres = thirdOctaveCentresHz();
    double e = 0.0, n = 0.0;
    for (size_t b = 0; b < bandDb.size(); ++b)
        if (use[b])
        {
            const double r = bandDb[b] - (line.offset + line.slope * std::log2 (centres[b]));
            e += r * r;
            n += 1.0;
        }
    return std::sqrt (e / n);
}

// Positive where a band stands above the line, negative in a dip; 0 for bands not in use, and
// throughout when no line could be fitted.
std::vector<double> residualAroundLine (const std::vector<double>& bandDb, const std::vector<bool>& use)
{
    std::vector<double> r (bandDb.size(), 0.0);
    const auto line = fitOverLogFrequency (bandDb, use);
    if (! line.valid)
        return r;
    const auto& centres = thirdOctaveCentresHz();
    for (size_t b = 0; b < bandDb.size(); ++b)
        if (use[b])
            r[b] = bandDb[b] - (line.offset + line.slope * std::log2 (centres[b]));
    return r;
}

double slopeDbPerOctave (const std::vector<double>& bandDb, const std::vector<bool>& use)
{
    return fitOverLogFrequency (bandDb, use).slope;
}

double distance (const std::vector<double>& bandDb, const std::vector<double>& referenceDb, const std::vector<bool>& use)
{
    double n = 0.0, mean = 0.0;
    for (size_t b = 0; b < bandDb.size(); ++b)
        if (use[b])
        {
            mean += bandDb[b] - referenceDb[b];
            n += 1.0;
        }
    if (n < 1.0)
        return 0.0;
    // Taking out the mean difference makes a plain gain count as no distance: differences of 1, 3
    // and 5 dB leave -2, 0 and 2, hence 1.63 dB.
    mean /= n;
    double e = 0.0;
    for (size_t b = 0; b < bandDb.size(); ++b)
        if (use[b])
        {
            const double r = bandDb[b] - referenceDb[b] - mean;
            e += r * r;
        }
    return std::sqrt (e / n);
}

double largestSpreadRise (const Measurement& before, const Measurement& after, const std::vector<bool>& use)
{
    // Negative when the spread fell in every band compared; with no band to compare this start
    // value is returned, which lies under any practical limit.
    double worst = -1.0e9;
    for (size_t b = 0; b < use.size() && b < before.bandSpreadDb.size() && b < after.bandSpreadDb.size(); ++b)
        if (use[b])
            worst = std::max (worst, after.bandSpreadDb[b] - before.bandSpreadDb[b]);
    return worst;
}

// The gain is a linear factor, not dB, and the result is not clipped.
void applyGain (Audio& a, double gain)
{
    for (auto& c : a.ch)
        for (auto& v : c)
            v = (float) (v * gain);
}
} // namespace orbane::assistant
