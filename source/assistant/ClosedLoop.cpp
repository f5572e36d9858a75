#include "ClosedLoop.h"

#include "Render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace orbane::assistant
{
namespace
{
constexpr double kStretchSeconds = 10.0;
// A step must improve the objective by this much (dB) to be taken: differences below it are
// measurement noise, and ignoring them keeps the search from wandering.
constexpr double kMinImprovementDb = 0.002;

/** What the search changes, one coordinate at a time. */
struct Coordinate
{
    const char* id;              // a parameter, or "tilt" for the signed tilt (tilt and tilt_bright)
    std::vector<double> coarse;  // absolute values for the first pass (empty: relative steps)
    std::vector<double> relative; // steps around the current value for the first pass
    double fine;                  // the step of later passes (a ratio when multiplicative)
    bool multiplicative = false;
};

// In order of how much they decide the outcome on real material.
const std::vector<Coordinate>& coordinates()
{
    static const std::vector<Coordinate> list {
        { "threshold", { -60, -52, -44, -36 }, {}, 3.0 },
        { "range", { 0.5, 0.75, 1.0 }, {}, 0.075 },
        { "transient", { 0.0, 0.3, 0.6, 0.9 }, {}, 0.1 },
        { "coeff_smooth", { 60, 150, 300, 600, 1200 }, {}, 1.4, true },
        { "attack", { 5, 20, 60, 200 }, {}, 1.5, true },
        { "release", { 50, 150, 400, 1200 }, {}, 1.5, true },
        { "bands", { 16, 24, 32, 48, 64 }, {}, 4.0 },
        { "knee", { 0, 3, 6, 12 }, {}, 1.5 },
        { "clamp", { 0.0, 0.3, 0.6 }, {}, 0.1 },
        { "stereo_link", { 0.0, 0.5, 1.0 }, {}, 0.2 },
        { "transient_release", { 60, 150, 400 }, {}, 1.4, true },
        { "target_trim", {}, { -3, -1, 1, 3 }, 0.5 },
        { "tilt", {}, { -0.15, -0.05, 0.05, 0.15 }, 0.025 },
        { "ls_gain", {}, { -3, -1.5, 1.5, 3 }, 0.75 },
        { "ls_freq", { 60, 120, 240 }, {}, 1.3, true },
        { "hs_gain", {}, { -3, -1.5, 1.5, 3 }, 0.75 },
        { "hs_freq", { 4000, 8000, 12000 }, {}, 1.3, true },
        { "lm_gain", {}, { -3, -1.5, 1.5, 3 }, 0.75 },
        { "lm_freq", { 200, 500, 1200 }, {}, 1.3, true },
        { "lm_q", { 0.5, 1.0, 2.0 }, {}, 1.4, true },
        { "hpf_freq", { 20, 35, 60 }, {}, 1.2, true },
        { "lpf_freq", { 20000, 16000, 12000 }, {}, 1.1, true },
    };
    return list;
}

constexpr int kPasses = 3;

/** Where the joint exploration draws a coordinate's values: absolute bounds (log-spaced when
    multiplicative), or a span around the starting value when `relative`. */
struct Span
{
    const char* id;
    double low, high;
    bool multiplicative = false;
    bool relative = false;
};

// The settings that decide how hard, how fast and on what the correction acts. They interact
// (how far the correction may go before it pumps or lifts the peaks depends on all of them at
// once), which a search along one coordinate at a time does not see from a single start.
const std::vector<Span>& explorationSpans()
{
    static const std::vector<Span> list {
        { "threshold", -60, -36 },
        { "range", 0.3, 1.0 },
        { "transient", 0.0, 1.0 },
        { "coeff_smooth", 30, 2000, true },
        { "attack", 2, 500, true },
        { "release", 30, 2000, true },
        { "bands", 12, 96 },
        { "knee", 0, 12 },
        { "clamp", 0.0, 0.8 },
        { "stereo_link", 0.0, 1.0 },
        { "transient_release", 40, 600, true },
        { "target_trim", -4, 4, false, true },
        { "tilt", -0.2, 0.2, false, true },
    };
    return list;
}

/** Joint samples drawn before the coordinate passes, from a fixed sequence: same start, same samples. */
constexpr int kExplorationSamples = 24;

/** A value in [0, 1) from the generator's next output (the standard fixes the generator's
    sequence; the distributions of the library are not fixed, so none is used). */
double unitValue (std::mt19937& g)
{
    return (double) (g() >> 8) * (1.0 / 16777216.0);
}

/** A plain value on the parameter's grid and inside its range, snapped in single precision as
    the plug-in's parameters snap it: a value the grid puts at 0 dB is exactly 0 here too (in
    double precision, -12 + 120 x 0.1f is 1.8e-7, which the host would then hold as 0). */
float legalValue (int index, double v)
{
    const auto& declared = kParameters[(size_t) index];
    auto f = (float) std::clamp (v, (double) declared.min, (double) declared.max);
    if (declared.step > 0.0f)
        f = declared.min + declared.step * std::floor ((f - declared.min) / declared.step + 0.5f);
    return std::clamp (f, declared.min, declared.max);
}

/** The signed tilt: -1 darkest ... 0 flat ... +1 brightest. */
double signedTilt (const ParameterValues& p)
{
    const double t = p.get ("tilt");
    return p.get ("tilt_bright") > 0.5f ? t : -t;
}

void setSignedTilt (ParameterValues& p, double t)
{
    t = std::clamp (t, -1.0, 1.0);
    p.set ("tilt", legalValue (parameterIndex ("tilt"), std::fabs (t)));
    p.set ("tilt_bright", t > 0.0 ? 1.0f : 0.0f);
}

double valueOf (const ParameterValues& p, const Coordinate& c)
{
    return std::strcmp (c.id, "tilt") == 0 ? signedTilt (p) : (double) p.get (c.id);
}

/** How far the HPF/LPF window may open: never past the edges of the starting point. */
struct WindowLimits
{
    double lowestHpf = 20.0, highestLpf = 20000.0;
};

ParameterValues withValue (const ParameterValues& p, const Coordinate& c, double v, const WindowLimits& window)
{
    ParameterValues q = p;
    if (std::strcmp (c.id, "tilt") == 0)
        setSignedTilt (q, v);
    else if (std::strcmp (c.id, "hpf_freq") == 0)
        q.set (c.id, legalValue (parameterIndex (c.id), std::max (v, window.lowestHpf)));
    else if (std::strcmp (c.id, "lpf_freq") == 0)
        q.set (c.id, legalValue (parameterIndex (c.id), std::min (v, window.highestLpf)));
    else
        q.set (c.id, legalValue (parameterIndex (c.id), v));
    return q;
}

/** The values a coordinate tries in a pass, around the current value. */
std::vector<double> trials (const Coordinate& c, double current, int pass)
{
    std::vector<double> v;
    if (pass == 0)
    {
        if (! c.coarse.empty())
            v = c.coarse;
        for (double d : c.relative)
            v.push_back (current + d);
        return v;
    }
    const double scale = pass == 1 ? 1.0 : 0.5;
    if (c.multiplicative)
    {
        const double r = std::pow (c.fine, scale);
        v = { current / r, current * r };
    }
    else
        v = { current - c.fine * scale, current + c.fine * scale };
    return v;
}

/** Bit patterns of all the values: equal keys render equally. */
using Key = std::array<std::uint32_t, kNumParameters>;
Key keyOf (const ParameterValues& p)
{
    Key k {};
    for (int i = 0; i < kNumParameters; ++i)
    {
        const float v = p.get (i);
        std::memcpy (&k[(size_t) i], &v, sizeof (float));
    }
    return k;
}

struct Evaluation
{
    Figures figures;
    double objective = 0.0;
    bool complete = true; // loudness, range and peak measured
};

/** True when a is better than b: meeting the constraints first, then the objective. */
bool better (const Evaluation& a, const Evaluation& b)
{
    if (! a.complete)
        return false;
    if (a.figures.meetsConstraints != b.figures.meetsConstraints)
        return a.figures.meetsConstraints;
    if (! a.figures.meetsConstraints)
        return a.figures.excessOverConstraints < b.figures.excessOverConstraints - 1.0e-6;
    return a.objective < b.objective - kMinImprovementDb;
}

/** False when the coordinate cannot change the output at these settings: the frequency or Q of a
    shelf or bell without gain, the release of a transient bypass that is off. */
bool hasEffect (const ParameterValues& p, const Coordinate& c)
{
    static const std::pair<const char*, const char*> dependsOn[] = {
        { "ls_freq", "ls_gain" }, { "hs_freq", "hs_gain" }, { "lm_freq", "lm_gain" },
        { "lm_q", "lm_gain" },    { "transient_release", "transient" },
    };
    for (const auto& [id, amount] : dependsOn)
        if (std::strcmp (c.id, id) == 0)
            return p.get (amount) != 0.0f;
    return true;
}

bool isFixed (const SearchOptions& o, const std::string& id)
{
    static const char* const always[] = { "linphase", "fftsize", "bypass", "null", "mix" };
    for (const auto* a : always)
        if (id == a)
            return true;
    return std::find (o.fixedIds.begin(), o.fixedIds.end(), id) != o.fixedIds.end();
}

/** The threads a search may use: as many as asked, or one per core. */
int threadsFor (const SearchOptions& o)
{
    return o.threads > 0 ? o.threads : (int) std::max (1u, std::thread::hardware_concurrency());
}

/** Runs a and b, side by side when more than one thread may be used. */
template <typename A, typename B>
void both (int threads, A&& a, B&& b)
{
    if (threads < 2)
    {
        a();
        b();
        return;
    }
    std::thread side (std::forward<A> (a));
    b();
    side.join();
}

class Searcher
{
public:
    Searcher (const Audio& in, const SearchOptions& o) : input (in), options (o)
    {
        excerpt = chooseExcerpt (input);
        layout = layOutStretches (input, excerpt, kWarmUpSeconds);
        std::vector<Stretch> measured;
        const auto cut = cutStretches (input, excerpt, kWarmUpSeconds, measured);
        inputMeasure = measure (cut, measured);
        if (o.goal == Goal::match && o.reference != nullptr)
        {
            const double skip = o.reference->frames() > (size_t) (20.0 * o.reference->sampleRate) ? kWarmUpSeconds : 0.0;
            referenceMeasure = measureSkipping (*o.reference, skip);
            hasReference = true;
        }
        threads = threadsFor (o);
        for (int t = 0; t < threads; ++t)
            cores.push_back (std::make_unique<Balancer>());
    }

    Figures inputFigures() const
    {
        return compare (inputMeasure, inputMeasure, hasReference ? &referenceMeasure : nullptr, options.constraints);
    }

    double objectiveOf (const Figures& f, const Measurement& out) const
    {
        if (options.goal == Goal::match)
            return f.distanceDb;
        auto use = bandsInUse (inputMeasure.bandDb);
        for (size_t b = 0; b < use.size(); ++b)
            use[b] = use[b] && objectiveBands[b];
        return bumpiness (out.bandDb, use);
    }

    /**
        Renders and measures every candidate (in parallel), in the order given. With `toBeat`
        meeting the constraints, a candidate whose objective does not beat it is left without its
        loudness figures (marked incomplete): it cannot win now, nor later, since the best only
        gets better.
    */
    std::vector<Evaluation> evaluate (const std::vector<ParameterValues>& candidates, const Evaluation* toBeat = nullptr)
    {
        std::vector<Evaluation> results (candidates.size());
        std::vector<int> todo;
        // The objective of every candidate known to meet the constraints (see measureCandidate).
        std::vector<double> settled (candidates.size(), std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < candidates.size(); ++i)
        {
            const auto found = cache.find (keyOf (candidates[i]));
            if (found != cache.end() && (found->second.complete || toBeat != nullptr))
            {
                results[i] = found->second;
                if (results[i].complete && results[i].figures.meetsConstraints)
                    settled[i] = results[i].objective;
            }
            else
                todo.push_back ((int) i);
        }

        const bool canSkip = toBeat != nullptr && toBeat->figures.meetsConstraints;

        // Every piece of every candidate is a task of its own, so that the cores stay busy to the
        // end of a step; the worker that renders a candidate's last piece measures its output
        // right away, while the other goes on with the next pieces.
        const size_t numPieces = layout.pieces.size();
        // The outputs are kept from step to step: the pieces cover every sample of them.
        while (outputs.size() < todo.size())
            outputs.push_back (silenceLike (input, layout.frames));
        auto& outs = outputs;
        std::unique_ptr<std::atomic<size_t>[]> piecesDone (new std::atomic<size_t>[todo.size()]);
        for (size_t k = 0; k < todo.size(); ++k)
            piecesDone[k].store (0);

        // The caller takes the candidates in order, each only when it meets the constraints and
        // beats the one it holds: a candidate that meets them bounds everything after it, which
        // then needs a lower objective still. Such a candidate, once measured, spares the later
        // ones that cannot get below it their loudness measurement (whichever finishes first).
        std::mutex settledMutex;
        auto boundedBefore = [&] (size_t index, double objective) {
            const std::lock_guard<std::mutex> lock (settledMutex);
            return std::any_of (settled.begin(), settled.begin() + (long) index, [objective] (double o) { return o <= objective; });
        };

        auto measureCandidate = [&] (size_t k) {
            const auto& out = outs[k];
            const auto& where = layout.measured;
            auto m = measureSpectrum (out, where);
            const auto* ref = hasReference ? &referenceMeasure : nullptr;
            Evaluation e;
            e.objective = objectiveOf (compare (inputMeasure, m, ref, options.constraints, &objectiveBands), m);
            e.complete = (! canSkip || e.objective < toBeat->objective - kMinImprovementDb)
                      && ! boundedBefore ((size_t) todo[k], e.objective);
            if (e.complete)
            {
                measureLevels (out, where, m);
            }
            else
            {
                // Not measured: stands in as the input's, so the figures stay finite.
                m.integratedLufs = inputMeasure.integratedLufs;
                m.rangeLu = inputMeasure.rangeLu;
                m.samplePeakDb = inputMeasure.samplePeakDb;
            }
            e.figures = compare (inputMeasure, m, ref, options.constraints, &objectiveBands);
            results[(size_t) todo[k]] = e;
            if (e.complete && e.figures.meetsConstraints)
            {
                const std::lock_guard<std::mutex> lock (settledMutex);
                settled[(size_t) todo[k]] = e.objective;
            }
        };

        inParallel (todo.size() * numPieces, [&] (int worker, size_t task) {
            const size_t k = task / numPieces;
            renderStretchPiece (*cores[(size_t) worker], input, layout.pieces[task % numPieces], candidates[(size_t) todo[k]],
                                outs[k]);
            // The last piece done (acquire-release: the other pieces' samples are visible here).
            if (piecesDone[k].fetch_add (1, std::memory_order_acq_rel) + 1 == numPieces)
                measureCandidate (k);
        });

        if (! cancelled())
            for (int i : todo)
                cache[keyOf (candidates[(size_t) i])] = results[(size_t) i];
        rendered += (int) todo.size();
        return results;
    }

    bool cancelled() const { return options.cancel != nullptr && options.cancel->load(); }

    /** Runs task(worker, 0 ... count-1) on up to `threads` threads; stops early when cancelled. */
    template <typename Task>
    void inParallel (size_t count, Task&& task)
    {
        std::atomic<size_t> next { 0 };
        auto work = [&] (int worker) {
            for (size_t k; (k = next.fetch_add (1)) < count;)
            {
                if (cancelled())
                    return;
                task (worker, k);
            }
        };
        const int n = (int) std::min<size_t> ((size_t) threads, count);
        std::vector<std::thread> pool;
        for (int t = 1; t < n; ++t)
            pool.emplace_back (work, t);
        work (0);
        for (auto& t : pool)
            t.join();
    }

    const Audio& input;
    const SearchOptions& options;
    std::vector<Stretch> excerpt;
    StretchLayout layout; // the excerpt's pieces, each with its warm-up before it
    Measurement inputMeasure, referenceMeasure;
    bool hasReference = false;
    int threads = 1;
    int rendered = 0;
    std::map<Key, Evaluation> cache;
    std::vector<std::unique_ptr<Balancer>> cores; // one per worker, kept prepared between renders
    std::vector<Audio> outputs;                   // rendered candidates, reused by every step
    std::vector<bool> objectiveBands = bandsInside (20.0, 20000.0);
};
} // namespace

Figures compare (const Measurement& in, const Measurement& out, const Measurement* reference, const Constraints& c,
                 const std::vector<bool>* window)
{
    Figures f;
    const auto use = bandsInUse (in.bandDb);
    f.bumpinessDb = bumpiness (out.bandDb, use);
    if (reference != nullptr)
    {
        auto both = use;
        const auto refUse = bandsInUse (reference->bandDb);
        for (size_t b = 0; b < both.size(); ++b)
            both[b] = both[b] && refUse[b];
        f.distanceDb = distance (out.bandDb, reference->bandDb, both);
    }

    const bool audible = in.integratedLufs > -200.0 && out.integratedLufs > -200.0;
    f.matchGainDb = audible ? in.integratedLufs - out.integratedLufs : 0.0;
    f.loudnessLu = audible ? (out.integratedLufs + f.matchGainDb) - in.integratedLufs : 0.0;
    f.peakRiseDb = out.samplePeakDb + f.matchGainDb - in.samplePeakDb;
    f.rangeChangeLu = out.rangeLu - in.rangeLu;
    f.spreadRiseDb = std::max (0.0, largestSpreadRise (in, out, use));
    f.slopeChangeDbPerOctave = slopeDbPerOctave (out.bandDb, use) - slopeDbPerOctave (in.bandDb, use);
    double slopeExcess = 0.0, edgeExcess = 0.0;
    if (reference == nullptr)
    {
        slopeExcess = std::max (0.0, std::fabs (f.slopeChangeDbPerOctave) - c.slopeChangeDbPerOctave);
        if (window != nullptr)
        {
            double inside = 0.0, outside = 0.0, nIn = 0.0, nOut = 0.0;
            for (size_t b = 0; b < use.size(); ++b)
                if (use[b])
                {
                    const double change = out.bandDb[b] - in.bandDb[b];
                    ((*window)[b] ? inside : outside) += change;
                    ((*window)[b] ? nIn : nOut) += 1.0;
                }
            if (nIn > 0.0 && nOut > 0.0)
                f.windowEdgeShiftDb = outside / nOut - inside / nIn;
            edgeExcess = std::max (0.0, std::fabs (f.windowEdgeShiftDb) - c.windowEdgeShiftDb);
        }
    }

    f.excessOverConstraints = std::max (0.0, std::fabs (f.loudnessLu) - c.loudnessLu) + std::max (0.0, f.peakRiseDb - c.peakRiseDb)
                            + std::max (0.0, std::fabs (f.rangeChangeLu) - c.rangeLu) + std::max (0.0, f.spreadRiseDb - c.spreadRiseDb)
                            + slopeExcess + edgeExcess;
    f.meetsConstraints = f.excessOverConstraints == 0.0;
    return f;
}

std::vector<bool> bandsInside (double hpfHz, double lpfHz)
{
    const auto& centres = thirdOctaveCentresHz();
    std::vector<bool> inside (centres.size());
    for (size_t b = 0; b < centres.size(); ++b)
        inside[b] = centres[b] >= hpfHz && centres[b] <= lpfHz;
    return inside;
}

std::vector<Stretch> chooseExcerpt (const Audio& input, double minSeconds)
{
    const double sr = input.sampleRate;
    const size_t n = input.frames();
    const auto second = (size_t) std::max (1.0, std::round (sr));
    const auto stretch = (size_t) (kStretchSeconds * sr);
    const auto warmUp = (size_t) (kWarmUpSeconds * sr);
    const int wanted = (int) std::ceil (minSeconds / kStretchSeconds);

    // Not much longer than what the excerpt needs (stretches plus their warm-up): nearly all of
    // it, after a lead-in that serves as the warm-up.
    if (n < (size_t) wanted * (stretch + warmUp))
        return { { std::min (warmUp, n / 4), n } };

    // Power of every second, then of every 10 s window on a one-second grid.
    std::vector<double> power (n / second, 0.0);
    for (size_t s = 0; s < power.size(); ++s)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = s * second; i < (s + 1) * second; ++i)
                sum += (double) input.ch[c][i] * input.ch[c][i];
        power[s] = sum;
    }
    const size_t perStretch = stretch / second;
    const size_t firstStart = warmUp / second; // room for the warm-up before it
    struct Window
    {
        size_t start;
        double power;
    };
    std::vector<Window> windows;
    for (size_t s = firstStart; s + perStretch <= power.size(); ++s)
    {
        double sum = 0.0;
        for (size_t k = 0; k < perStretch; ++k)
            sum += power[s + k];
        windows.push_back ({ s, sum });
    }
    // Loudest first; equal power: earlier first.
    std::stable_sort (windows.begin(), windows.end(), [] (const Window& a, const Window& b) { return a.power > b.power; });

    std::vector<Stretch> chosen;
    for (const auto& w : windows)
    {
        if ((int) chosen.size() >= wanted)
            break;
        const size_t start = w.start * second;
        const bool overlaps = std::any_of (chosen.begin(), chosen.end(),
                                           [&] (const Stretch& c) { return start < c.end && c.start < start + stretch; });
        if (! overlaps)
            chosen.push_back ({ start, start + stretch });
    }
    std::sort (chosen.begin(), chosen.end(), [] (const Stretch& a, const Stretch& b) { return a.start < b.start; });
    return chosen;
}

Figures evaluateOnExcerpt (const Audio& input, const ParameterValues& settings, const Audio* reference, const Constraints& constraints)
{
    SearchOptions o;
    o.goal = reference != nullptr ? Goal::match : Goal::learn;
    o.reference = reference;
    o.constraints = constraints;
    o.threads = 1;
    Searcher s (input, o);
    return s.evaluate ({ settings })[0].figures;
}

int stepDecimals (int index)
{
    const float step = kParameters[(size_t) index].step;
    int d = 0;
    for (float s = step; d < 4 && std::fabs (s - std::round (s)) > 1.0e-4f; s *= 10.0f)
        ++d;
    return d;
}

namespace
{
void listChosen (SearchResult& result, const SearchOptions& options)
{
    result.chosen.clear();
    for (int i = 0; i < kNumParameters; ++i)
        if (result.settings.get (i) != options.start.get (i))
            result.chosen.push_back ({ kParameters[(size_t) i].id, (double) result.settings.get (i), stepDecimals (i) });
}
} // namespace

SearchResult search (const Audio& input, const SearchOptions& options)
{
    Searcher s (input, options);
    SearchResult result;
    result.excerpt = s.excerpt;
    result.input = s.inputFigures();

    // The starting point: the open-loop fit on the excerpt, where the user left it free.
    std::vector<Stretch> unused;
    const auto excerptAudio = cutStretches (input, s.excerpt, 0.0, unused);
    const auto current = currentSettings (options.start);
    result.openLoop = options.goal == Goal::match && options.reference != nullptr
                        ? matchSettings (excerptAudio, *options.reference, current)
                        : learnSettings (excerptAudio, current);
    ParameterValues best = options.start;
    for (const auto& c : result.openLoop.chosen)
        if (! isFixed (options, c.id) && parameterIndex (c.id) >= 0)
            best.set (c.id, legalValue (parameterIndex (c.id), c.value));

    const WindowLimits window { best.get ("hpf_freq"), best.get ("lpf_freq") };
    s.objectiveBands = bandsInside (window.lowestHpf, window.highestLpf);

    // Planned renders: the start, then every pass over the free coordinates.
    std::vector<const Coordinate*> free;
    for (const auto& c : coordinates())
        if (std::strcmp (c.id, "tilt") == 0 ? ! (isFixed (options, "tilt") || isFixed (options, "tilt_bright")) : ! isFixed (options, c.id))
            free.push_back (&c);
    int planned = 1 + kExplorationSamples;
    for (int pass = 0; pass < kPasses; ++pass)
        for (const auto* c : free)
            planned += (int) trials (*c, 0.0, pass).size();
    int done = 0;
    auto report = [&] (int count) {
        done += count;
        if (options.progress)
            options.progress (std::min (done, planned), planned);
    };

    Evaluation bestEval = s.evaluate ({ best })[0];
    report (1);

    // Joint samples around the start: the coordinate passes go on from the best of them (or
    // from the start, when none beats it).
    if (! s.cancelled())
    {
        // Each span's coordinate, or none when the user fixed it.
        std::vector<const Coordinate*> spanCoordinates;
        for (const auto& span : explorationSpans())
        {
            const auto c = std::find_if (free.begin(), free.end(), [&] (const Coordinate* f) { return std::strcmp (f->id, span.id) == 0; });
            spanCoordinates.push_back (c == free.end() ? nullptr : *c);
        }
        std::mt19937 generator (20261217u);
        std::vector<ParameterValues> samples;
        for (int k = 0; k < kExplorationSamples; ++k)
        {
            ParameterValues p = best;
            for (size_t i = 0; i < explorationSpans().size(); ++i)
            {
                const auto& span = explorationSpans()[i];
                const double u = unitValue (generator); // drawn for every span, so a fixed one leaves the rest alone
                if (spanCoordinates[i] == nullptr)
                    continue;
                double v = span.multiplicative ? std::exp (std::log (span.low) + u * (std::log (span.high) - std::log (span.low)))
                                               : span.low + u * (span.high - span.low);
                if (span.relative)
                    v += valueOf (best, *spanCoordinates[i]);
                p = withValue (p, *spanCoordinates[i], v, window);
            }
            samples.push_back (p);
        }
        const auto evals = s.evaluate (samples, &bestEval);
        report (kExplorationSamples);
        if (! s.cancelled())
            for (size_t i = 0; i < evals.size(); ++i)
                if (better (evals[i], bestEval))
                {
                    bestEval = evals[i];
                    best = samples[i];
                }
    }

    // Later passes refine only what moved in the pass before: a setting the coarse grid left where
    // it was rarely gains from finer steps around it, and each skipped step saves two renders.
    std::vector<bool> moved (free.size(), true);
    for (int pass = 0; pass < kPasses && ! s.cancelled(); ++pass)
    {
        std::vector<bool> movedNow (free.size(), false);
        for (size_t ci = 0; ci < free.size(); ++ci)
        {
            const auto* c = free[ci];
            if (s.cancelled())
                break;
            if ((pass >= 1 && ! moved[ci]) || ! hasEffect (best, *c))
            {
                report ((int) trials (*c, 0.0, pass).size());
                continue;
            }
            const double now = valueOf (best, *c);
            const auto values = trials (*c, now, pass);
            std::vector<ParameterValues> candidates;
            for (double v : values)
                candidates.push_back (withValue (best, *c, v, window));
            const auto evals = s.evaluate (candidates, &bestEval);
            report ((int) values.size());
            if (s.cancelled())
                break;
            for (size_t i = 0; i < evals.size(); ++i)
                if (better (evals[i], bestEval))
                {
                    bestEval = evals[i];
                    best = candidates[i];
                    movedNow[ci] = true;
                }
        }
        moved = movedNow;
    }

    result.cancelled = s.cancelled();
    result.candidates = s.rendered;
    result.result = bestEval.figures;

    // Only a candidate that meets the constraints and evens out (or matches) better than the
    // input already is worth proposing; otherwise the settings stay as they were.
    const double inputObjective = s.objectiveOf (result.input, s.inputMeasure);
    auto clearlyBetter = [] (double after, double before) { return after < before - std::max (0.05, 0.03 * before); };
    result.found = bestEval.figures.meetsConstraints && clearlyBetter (bestEval.objective, inputObjective);

    result.settings = result.found ? best : options.start;
    if (! result.found)
        result.result = s.evaluate ({ options.start })[0].figures;
    listChosen (result, options);

    // The excerpt's best, over the whole input (here, or by the caller while it renders it).
    if (result.found && ! s.cancelled())
    {
        result.wholeCheck.due = true;
        result.wholeCheck.objectiveBands = s.objectiveBands;
        result.wholeCheck.reference = s.referenceMeasure;
        result.wholeCheck.hasReference = s.hasReference;
        if (options.checkOnWhole)
            checkOnWhole (input, options, result);
    }
    return result;
}

void checkOnWhole (const Audio& input, const SearchOptions& options, SearchResult& result)
{
    if (! result.wholeCheck.due)
        return;
    result.wholeCheck.due = false;

    // The warm-up is left out as the excerpt leaves it out: the detectors start from silence.
    const auto skip = std::min ((size_t) (kWarmUpSeconds * input.sampleRate), input.frames() / 4);
    const std::vector<Stretch> all { { skip, input.frames() } };
    const int threads = threadsFor (options);
    const auto* ref = result.wholeCheck.hasReference ? &result.wholeCheck.reference : nullptr;
    const auto* bands = &result.wholeCheck.objectiveBands;

    auto measureOutput = [&] (const Audio& out, int measureThreads) {
        Measurement spectrum, levels;
        both (measureThreads, [&] { measureLevels (out, all, levels); }, [&] { spectrum = measureSpectrum (out, all); });
        spectrum.integratedLufs = levels.integratedLufs;
        spectrum.rangeLu = levels.rangeLu;
        spectrum.samplePeakDb = levels.samplePeakDb;
        return spectrum;
    };

    Measurement wholeIn, wholeOut;
    Audio out;
    both (threads, [&] { wholeIn = measure (input, all); }, [&] { out = render (input, result.settings); });
    wholeOut = measureOutput (out, threads);
    out = Audio(); // measured: its room goes to the milder versions, should they be needed
    result.whole = compare (wholeIn, wholeOut, ref, options.constraints, bands);
    result.wholeInput = compare (wholeIn, wholeIn, ref, options.constraints, bands);
    const double before = options.goal == Goal::match ? result.wholeInput.distanceDb : result.wholeInput.bumpinessDb;
    auto holds = [&] (const Figures& f) {
        const double after = options.goal == Goal::match ? f.distanceDb : f.bumpinessDb;
        return f.meetsConstraints && after < before;
    };
    result.failedOnWhole = ! holds (result.whole);

    // Past a constraint over the whole input: the same correction with less depth usually keeps
    // most of the improvement and comes back inside. Two milder versions, the stronger first.
    if (result.failedOnWhole && ! isFixed (options, "range"))
    {
        const int rangeIndex = parameterIndex ("range");
        const double range = result.settings.get (rangeIndex);
        ParameterValues milder[2] = { result.settings, result.settings };
        milder[0].set (rangeIndex, legalValue (rangeIndex, range * (2.0 / 3.0)));
        milder[1].set (rangeIndex, legalValue (rangeIndex, range * (1.0 / 3.0)));
        Figures figures[2];
        auto check = [&] (int k) {
            const auto rendered = render (input, milder[k]);
            figures[k] = compare (wholeIn, measureOutput (rendered, threads > 2 ? 2 : 1), ref, options.constraints, bands);
        };
        both (threads, [&] { check (0); }, [&] { check (1); });
        for (int k = 0; k < 2; ++k)
            if (holds (figures[k]))
            {
                result.settings = milder[k];
                result.whole = figures[k];
                result.result = figures[k];
                result.failedOnWhole = false;
                result.milder = true;
                listChosen (result, options);
                break;
            }
    }

    if (result.failedOnWhole)
    {
        result.found = false;
        result.settings = options.start;
        listChosen (result, options);
    }
}
} // namespace orbane::assistant
