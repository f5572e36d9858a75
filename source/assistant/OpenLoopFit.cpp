#include "OpenLoopFit.h"

#include "Analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace orbane::assistant
{
namespace
{
using Coeffs = juce::dsp::IIR::Coefficients<float>;

/** Evaluates the plug-in's target shape, with its own scratch coefficient objects. */
class ShapeEvaluator
{
public:
    ShapeEvaluator (int numBands, double sampleRate)
        : n (numBands), sr (sampleRate), shape ((size_t) numBands), weight ((size_t) numBands)
    {
    }

    /** Target shape of every band in dB; also fills window weights. */
    const std::vector<double>& db (const TargetShapeSettings& s)
    {
        computeTargetShape (s, sr, n, *lowShelf, *highShelf, *peak, shape.data(), weight.data());
        shapeDb.resize ((size_t) n);
        for (int j = 0; j < n; ++j)
            shapeDb[(size_t) j] = 20.0 * std::log10 ((double) shape[(size_t) j]);
        return shapeDb;
    }

    const std::vector<float>& weights() const { return weight; }
    const std::vector<float>& linear() const { return shape; }

private:
    int n;
    double sr;
    Coeffs::Ptr lowShelf = new Coeffs (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f), highShelf = new Coeffs (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f),
                peak = new Coeffs (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    std::vector<float> shape, weight;
    std::vector<double> shapeDb;
};

// The fitted controls, each mapped from 0...1.
enum Control
{
    cTilt, // signed: 0 = darkest (tilt 1, brighten off), 0.5 = flat, 1 = brightest
    cLowShelfHz,
    cLowShelfDb,
    cHighShelfHz,
    cHighShelfDb,
    cBellHz,
    cBellDb,
    cBellQ,
    numControls
};

using Vector = std::array<double, numControls>;

double snap (double v, double step) { return std::round (v / step) * step; }

/** Parameter values for a control vector, snapped to the parameters' steps. */
TargetShapeSettings toSettings (const Vector& u, TargetShapeSettings s)
{
    const double t = snap (2.0 * u[cTilt] - 1.0, 0.001);
    s.tilt = (float) std::fabs (t);
    s.brighten = t > 0.0;
    s.lowShelfHz = (float) snap (20.0 * std::pow (30.0, u[cLowShelfHz]), 1.0);
    s.lowShelfDb = (float) snap (-12.0 + 24.0 * u[cLowShelfDb], 0.1);
    s.highShelfHz = (float) snap (2000.0 * std::pow (10.0, u[cHighShelfHz]), 1.0);
    s.highShelfDb = (float) snap (-12.0 + 12.0 * u[cHighShelfDb], 0.1);
    s.bellHz = (float) snap (50.0 * std::pow (100.0, u[cBellHz]), 1.0);
    s.bellDb = (float) snap (-12.0 + 24.0 * u[cBellDb], 0.1);
    s.bellQ = (float) snap (0.1 * std::pow (100.0, u[cBellQ]), 0.01);
    return s;
}

Vector neutral (const TargetShapeSettings& s)
{
    Vector u {};
    u[cTilt] = 0.5;
    u[cLowShelfHz] = std::log (std::clamp (s.lowShelfHz, 20.0f, 600.0f) / 20.0) / std::log (30.0);
    u[cLowShelfDb] = 0.5;
    u[cHighShelfHz] = std::log (std::clamp (s.highShelfHz, 2000.0f, 20000.0f) / 2000.0) / std::log (10.0);
    u[cHighShelfDb] = 1.0;
    u[cBellHz] = std::log (std::clamp (s.bellHz, 50.0f, 5000.0f) / 50.0) / std::log (100.0);
    u[cBellDb] = 0.5;
    u[cBellQ] = 0.5;
    return u;
}

/** Weighted least-squares distance of the shape (plus the best offset) from `want`, in dB. */
struct Fit
{
    ShapeEvaluator& eval;
    const TargetShapeSettings& base;
    const std::vector<double>& want;
    std::vector<double> w;

    double offset (const std::vector<double>& s) const
    {
        double sw = 0.0, sum = 0.0;
        for (size_t j = 0; j < s.size(); ++j)
        {
            sw += w[j];
            sum += w[j] * (want[j] - s[j]);
        }
        return sw > 0.0 ? sum / sw : 0.0;
    }

    double cost (const Vector& u) const
    {
        const auto& s = eval.db (toSettings (u, base));
        const double off = offset (s);
        double c = 0.0, sw = 0.0;
        for (size_t j = 0; j < s.size(); ++j)
        {
            const double r = s[j] + off - want[j];
            c += w[j] * r * r;
            sw += w[j];
        }
        return sw > 0.0 ? c / sw : 0.0;
    }

    std::vector<double> residuals (const Vector& u) const
    {
        const auto& s = eval.db (toSettings (u, base));
        const double off = offset (s);
        std::vector<double> r (s.size());
        for (size_t j = 0; j < s.size(); ++j)
            r[j] = s[j] + off - want[j];
        return r;
    }

    /** Compass search over the free controls, from u, down to step minStep. */
    Vector search (Vector u, const std::vector<int>& free, double minStep, double& best) const
    {
        best = cost (u);
        for (double step = 0.125; step >= minStep;)
        {
            bool improved = false;
            for (int d : free)
                for (double sign : { 1.0, -1.0 })
                {
                    Vector v = u;
                    v[(size_t) d] = std::clamp (v[(size_t) d] + sign * step, 0.0, 1.0);
                    if (v[(size_t) d] == u[(size_t) d])
                        continue;
                    const double c = cost (v);
                    if (c < best - 1e-12)
                    {
                        best = c;
                        u = v;
                        improved = true;
                    }
                }
            if (! improved)
                step *= 0.5;
        }
        return u;
    }
};

/** Weights from the window, and zero for bands that hold nothing (60 dB under the loudest). */
std::vector<double> usableBands (const std::vector<double>& levelsDb, const std::vector<float>& window)
{
    const double top = *std::max_element (levelsDb.begin(), levelsDb.end());
    std::vector<double> w (levelsDb.size());
    for (size_t j = 0; j < w.size(); ++j)
        w[j] = levelsDb[j] > top - 60.0 && levelsDb[j] > -150.0 ? (double) window[j] : 0.0;
    return w;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

/** Iteratively reweighted fit with Tukey's biweight: bumps and dips count as outliers, so the
    fit follows the material's overall balance. Returns the final robust weights in fit.w. */
Vector robustSearch (Fit& fit, const std::vector<double>& baseWeights, Vector u, const std::vector<int>& free)
{
    fit.w = baseWeights;
    double c = 0.0;
    for (int iteration = 0; iteration < 6; ++iteration)
    {
        u = fit.search (u, free, 1.0 / 4096.0, c);
        const auto r = fit.residuals (u);
        std::vector<double> absR;
        for (size_t j = 0; j < r.size(); ++j)
            if (baseWeights[j] > 0.0)
                absR.push_back (std::fabs (r[j]));
        const double scale = std::max (0.5, 1.4826 * median (absR));
        for (size_t j = 0; j < r.size(); ++j)
        {
            const double x = r[j] / (4.685 * scale);
            fit.w[j] = std::fabs (x) < 1.0 ? baseWeights[j] * (1.0 - x * x) * (1.0 - x * x) : 0.0;
        }
    }
    return u;
}

std::vector<double> bandLevelsDb (const Audio& a, int numBands)
{
    const auto p = bandPowers (longTermSpectrum (a, 0, a.frames()), numBands);
    std::vector<double> d (p.size());
    for (size_t j = 0; j < p.size(); ++j)
        d[j] = powerToDb (p[j]);
    return d;
}

/** A threshold under most band levels: 6 dB below the 10th percentile of the bands in use. */
float chooseThreshold (const std::vector<double>& levelsDb, const std::vector<double>& usable)
{
    std::vector<double> in;
    for (size_t j = 0; j < levelsDb.size(); ++j)
        if (usable[j] > 0.0)
            in.push_back (levelsDb[j]);
    if (in.empty())
        return -60.0f;
    std::sort (in.begin(), in.end());
    const double p10 = in[(size_t) std::floor (0.1 * (double) (in.size() - 1))];
    return (float) std::clamp (snap (p10 - 6.0, 0.1), -60.0, 0.0);
}

/** Weighted mean band amplitude over the bands at or above the threshold, as the plug-in forms it. */
double meanBandAmplitude (const std::vector<double>& powers, float thresholdDb)
{
    double sum = 0.0, total = 0.0;
    for (double p : powers)
    {
        const double amp = std::sqrt (p);
        if (amp >= 1e-9 && 20.0 * std::log10 (amp) >= thresholdDb)
        {
            sum += amp;
            ++total;
        }
    }
    return total > 0.0 ? sum / total : 0.0;
}

/** Closes the window over the ends where the material falls away from its own balance
    (roll-offs: more than 6 dB under its robust tilt line, or nothing there at all), so that the
    correction leaves them alone instead of boosting them back up. A window the user already
    narrowed stays as narrow. */
void closeOverRollOffs (const std::vector<double>& levels, ShapeEvaluator& eval, TargetShapeSettings& shape)
{
    const int n = (int) levels.size();
    eval.db (shape);
    const auto usable = usableBands (levels, eval.weights());
    Fit fit { eval, shape, levels, usable };
    const Vector line = robustSearch (fit, usable, neutral (shape), { cTilt });
    const auto r = fit.residuals (line); // positive where the band lies under the line
    auto rolledOff = [&] (int j) { return usable[(size_t) j] <= 0.0 || r[(size_t) j] > 6.0; };

    // Bands the window already leaves out count as rolled off, but only closing over a band
    // inside it moves an edge.
    const auto& window = eval.weights();
    bool closeTop = false, closeBottom = false;
    int top = n - 1;
    for (; top > 0 && rolledOff (top); --top)
        closeTop = closeTop || window[(size_t) top] > 0.0f;
    int bottom = 0;
    for (; bottom < top && rolledOff (bottom); ++bottom)
        closeBottom = closeBottom || window[(size_t) bottom] > 0.0f;

    // Edges between bands, rounded outward to the parameters' 1 Hz steps.
    if (closeTop)
        shape.lpfHz = std::min (shape.lpfHz, (float) std::clamp (std::ceil (20.0 * std::pow (1000.0, (top + 1.0) / n)), 1000.0, 20000.0));
    if (closeBottom)
        shape.hpfHz = std::max (shape.hpfHz, (float) std::clamp (std::floor (20.0 * std::pow (1000.0, (double) bottom / n)), 20.0, 2000.0));
}

/** Onsets per second: 5 ms frames of the differentiated signal (so that the slow swell of
    bass-heavy material does not count) whose energy jumps 9 dB above the mean of the 100 ms
    before them, counted once per jump, ignoring near-silence. */
double onsetRate (const Audio& a)
{
    const int frame = std::max (2, (int) std::lround (a.sampleRate * 0.005));
    const size_t count = a.frames() / (size_t) frame;
    std::vector<double> energy (count, 0.0);
    const int channels = a.channels >= 2 ? 2 : 1;
    for (int c = 0; c < channels; ++c)
    {
        float previous = 0.0f;
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < frame; ++k)
            {
                const float x = a.ch[c][i * (size_t) frame + (size_t) k];
                const double d = (double) x - previous;
                previous = x;
                energy[i] += d * d / (frame * channels);
            }
    }

    constexpr size_t history = 20;
    int onsets = 0;
    bool inOnset = false;
    for (size_t i = history; i < count; ++i)
    {
        double mean = 0.0;
        for (size_t k = i - history; k < i; ++k)
            mean += energy[k];
        mean /= history;
        const bool jump = energy[i] > 8.0 * mean && energy[i] > 1e-8;
        if (jump && ! inOnset)
            ++onsets;
        inOnset = jump;
    }
    return a.frames() > 0 ? onsets / ((double) a.frames() / a.sampleRate) : 0.0;
}

/** Transient bypass: off for steady material, as it was otherwise. */
void chooseTransient (AssistantResult& r, const Audio& input)
{
    r.onsetsPerSecond = onsetRate (input);
    if (r.onsetsPerSecond < 0.5)
        r.settings.transient = 0.0f;
}

void finish (AssistantResult& r, const CurrentSettings& current, bool withBell)
{
    const auto& s = r.settings.shape;
    auto add = [&] (const char* id, double v, int decimals) { r.chosen.push_back ({ id, v, decimals }); };
    add ("threshold", r.settings.thresholdDb, 1);
    add ("tilt", s.tilt, 3);
    add ("tilt_bright", s.brighten ? 1.0 : 0.0, 0);
    add ("ls_freq", s.lowShelfHz, 0);
    add ("ls_gain", s.lowShelfDb, 1);
    add ("hs_freq", s.highShelfHz, 0);
    add ("hs_gain", s.highShelfDb, 1);
    add ("hpf_freq", s.hpfHz, 0);
    add ("lpf_freq", s.lpfHz, 0);
    if (withBell)
    {
        add ("lm_freq", s.bellHz, 0);
        add ("lm_gain", s.bellDb, 1);
        add ("lm_q", s.bellQ, 2);
    }
    add ("target_trim", r.settings.trimDb, 1);
    if (r.settings.transient != current.transient)
        add ("transient", r.settings.transient, 3);
}
} // namespace

//==============================================================================
std::string ChosenValue::text() const
{
    char buf[64];
    std::snprintf (buf, sizeof (buf), "%.*f", decimals, value);
    return buf;
}

CurrentSettings currentSettings (const ParameterValues& p)
{
    CurrentSettings c;
    c.bands = decodeBandCount (p.get ("bands"));
    c.thresholdDb = p.get ("threshold");
    c.kneeDb = p.get ("knee");
    c.trimDb = p.get ("target_trim");
    c.transient = p.get ("transient");
    auto& s = c.shape;
    s.hpfHz = p.get ("hpf_freq");
    s.lpfHz = p.get ("lpf_freq");
    s.taperOctaves = p.get ("window_taper");
    s.lowShelfHz = p.get ("ls_freq");
    s.lowShelfDb = p.get ("ls_gain");
    s.highShelfHz = p.get ("hs_freq");
    s.highShelfDb = p.get ("hs_gain");
    s.bellHz = p.get ("lm_freq");
    s.bellDb = p.get ("lm_gain");
    s.bellQ = p.get ("lm_q");
    s.tilt = p.get ("tilt");
    s.brighten = p.get ("tilt_bright") > 0.5f;
    return c;
}

AssistantResult learnSettings (const Audio& input, const CurrentSettings& current)
{
    const int n = current.bands;
    const auto levels = bandLevelsDb (input, n);
    ShapeEvaluator eval (n, input.sampleRate);
    TargetShapeSettings base = current.shape;
    closeOverRollOffs (levels, eval, base);
    eval.db (base);
    const auto usable = usableBands (levels, eval.weights());

    AssistantResult r;
    r.settings = current;
    r.settings.thresholdDb = chooseThreshold (levels, usable);
    chooseTransient (r, input);

    // The material's own balance: a robust fit of the tilt alone, then with both shelves; the
    // shelves stay only where they clearly follow the material better.
    base.lowShelfDb = 0.0f;
    base.highShelfDb = 0.0f;
    Fit fit { eval, base, levels, usable };
    const Vector start = neutral (base);
    const Vector tiltOnly = robustSearch (fit, usable, start, { cTilt });
    const auto robustWeights = fit.w;
    const double tiltCost = fit.cost (tiltOnly);

    Fit shelfFit { eval, base, levels, usable };
    Vector shelved = robustSearch (shelfFit, usable, tiltOnly, { cTilt, cLowShelfHz, cLowShelfDb, cHighShelfHz, cHighShelfDb });
    auto shelvedSettings = toSettings (shelved, base);
    if (std::fabs (shelvedSettings.lowShelfDb) < 1.0f)
        shelved[cLowShelfDb] = 0.5;
    if (shelvedSettings.highShelfDb > -1.0f)
        shelved[cHighShelfDb] = 1.0;
    fit.w = robustWeights;
    const double shelvedCost = fit.cost (shelved);
    const Vector chosen = shelvedCost < 0.5 * tiltCost ? shelved : tiltOnly;

    r.settings.shape = toSettings (chosen, base);
    fit.w = robustWeights;
    r.fitRmsDb = std::sqrt (fit.cost (chosen));
    r.materialSlope = tiltSlopeDbPerOctave (toSettings (tiltOnly, base));

    // Target trim: the fitted curve's level over the mean band amplitude, so that the target is
    // the material's own balance at its own level.
    const auto& shapeDb = eval.db (r.settings.shape);
    const double offsetDb = fit.offset (shapeDb); // in band power dB, for a 0 dB shape
    std::vector<double> powers (levels.size());
    for (size_t j = 0; j < levels.size(); ++j)
        powers[j] = std::pow (10.0, levels[j] / 10.0);
    const double mean = meanBandAmplitude (powers, r.settings.thresholdDb);
    r.settings.trimDb = mean > 0.0 ? (float) std::clamp (snap (offsetDb - 20.0 * std::log10 (mean), 0.1), -12.0, 12.0) : 0.0f;

    finish (r, current, false);
    return r;
}

AssistantResult matchSettings (const Audio& input, const Audio& reference, const CurrentSettings& current)
{
    const int n = current.bands;
    const auto levels = bandLevelsDb (input, n);
    const auto refLevels = bandLevelsDb (reference, n);
    ShapeEvaluator eval (n, input.sampleRate);
    TargetShapeSettings windowed = current.shape;
    closeOverRollOffs (levels, eval, windowed);
    eval.db (windowed);
    const auto usable = usableBands (levels, eval.weights());
    const auto refUsable = usableBands (refLevels, eval.weights());
    std::vector<double> w (usable.size());
    for (size_t j = 0; j < w.size(); ++j)
        w[j] = std::min (usable[j], refUsable[j]);

    AssistantResult r;
    r.settings = current;
    r.settings.thresholdDb = chooseThreshold (levels, usable);
    chooseTransient (r, input);

    // The reference's band levels relative to pink (equal power per band) are the shape to fit.
    Fit fit { eval, windowed, refLevels, w };
    const std::vector<int> all { cTilt, cLowShelfHz, cLowShelfDb, cHighShelfHz, cHighShelfDb, cBellHz, cBellDb, cBellQ };
    Vector best {};
    double bestCost = std::numeric_limits<double>::max();
    std::vector<std::pair<double, Vector>> starts;
    for (double f = 0.05; f < 1.0; f += 0.1)
        for (double q : { 0.35, 0.5, 0.65 })
        {
            Vector u = neutral (windowed);
            u[cBellHz] = f;
            u[cBellQ] = q;
            double c = 0.0;
            u = fit.search (u, all, 1.0 / 64.0, c);
            starts.push_back ({ c, u });
        }
    std::sort (starts.begin(), starts.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < std::min<size_t> (3, starts.size()); ++i)
    {
        double c = 0.0;
        const Vector u = fit.search (starts[i].second, all, 1.0 / 8192.0, c);
        if (c < bestCost)
        {
            bestCost = c;
            best = u;
        }
    }

    r.settings.shape = toSettings (best, windowed);
    r.fitRmsDb = std::sqrt (fit.cost (best));

    // Target trim: the fitted shape at the input's own mean band level.
    std::vector<double> powers (levels.size());
    for (size_t j = 0; j < levels.size(); ++j)
        powers[j] = std::pow (10.0, levels[j] / 10.0);
    eval.db (r.settings.shape);
    double sum = 0.0, count = 0.0;
    for (size_t j = 0; j < powers.size(); ++j)
        if (std::sqrt (powers[j]) >= 1e-9 && levels[j] >= r.settings.thresholdDb)
        {
            sum += eval.linear()[j];
            ++count;
        }
    r.settings.trimDb = count > 0.0 && sum > 0.0 ? (float) std::clamp (snap (-20.0 * std::log10 (sum / count), 0.1), -12.0, 12.0) : 0.0f;

    finish (r, current, true);
    return r;
}

std::vector<double> targetBandLevels (const std::vector<double>& inputBandPowers, const CurrentSettings& s, double sampleRate)
{
    const int n = (int) inputBandPowers.size();
    ShapeEvaluator eval (n, sampleRate);
    const auto& shapeDb = eval.db (s.shape);
    const double mean = meanBandAmplitude (inputBandPowers, s.thresholdDb);
    std::vector<double> t ((size_t) n, std::numeric_limits<double>::quiet_NaN());
    if (mean <= 0.0)
        return t;
    for (int j = 0; j < n; ++j)
        if (eval.weights()[(size_t) j] > 0.0f)
            t[(size_t) j] = s.trimDb + 20.0 * std::log10 (mean) + shapeDb[(size_t) j];
    return t;
}
} // namespace orbane::assistant
