// The search: the moving settings first (joint samples, then coordinate passes), then the curve
// beside them, then the finalists' onsets; the check over the whole input is WholeCheck.cpp's.

#include "CurveFit.h"
#include "Searcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace orbane::assistant
{
namespace
{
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

} // namespace

int stepDecimals (int index)
{
    const float step = kParameters[(size_t) index].step;
    int d = 0;
    for (float s = step; d < 4 && std::fabs (s - std::round (s)) > 1.0e-4f; s *= 10.0f)
        ++d;
    return d;
}

void listChosen (SearchResult& result, const SearchOptions& options)
{
    result.chosen.clear();
    for (int i = 0; i < kNumParameters; ++i)
        if (result.settings.get (i) != options.start.get (i))
            result.chosen.push_back ({ kParameters[(size_t) i].id, (double) result.settings.get (i), stepDecimals (i) });
}

Figures evaluateOnExcerpt (const Audio& input, const ParameterValues& settings, const BalanceCurve& curve, const Audio* reference,
                           const Constraints& constraints)
{
    SearchOptions o;
    o.goal = reference != nullptr ? Goal::match : Goal::learn;
    o.reference = reference;
    o.constraints = constraints;
    o.threads = 1;
    Searcher s (input, o);
    return s.evaluate ({ { settings, curve } })[0].figures;
}

namespace
{
/** The moving settings: joint samples around `best` (evaluated as `bestEval`), then coordinate
    passes from the best of them. Every candidate carries `curve`. */
void searchSettings (Searcher& s, ParameterValues& best, Evaluation& bestEval, const BalanceCurve& curve,
                     const WindowLimits& window, const std::function<void (int)>& report)
{
    const auto& options = s.options;
    auto withCurve = [&] (const std::vector<ParameterValues>& settings) {
        std::vector<Candidate> candidates;
        for (const auto& p : settings)
            candidates.push_back ({ p, curve });
        return candidates;
    };

    std::vector<const Coordinate*> free;
    for (const auto& c : coordinates())
        if (std::strcmp (c.id, "tilt") == 0 ? ! (isFixed (options, "tilt") || isFixed (options, "tilt_bright")) : ! isFixed (options, c.id))
            free.push_back (&c);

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
        const auto evals = s.evaluate (withCurve (samples), &bestEval);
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
            std::vector<ParameterValues> settings;
            for (double v : values)
                settings.push_back (withValue (best, *c, v, window));
            const auto evals = s.evaluate (withCurve (settings), &bestEval);
            report ((int) values.size());
            if (s.cancelled())
                break;
            for (size_t i = 0; i < evals.size(); ++i)
                if (better (evals[i], bestEval))
                {
                    bestEval = evals[i];
                    best = settings[i];
                    movedNow[ci] = true;
                }
        }
        moved = movedNow;
    }
}

/** The number of renders searchSettings plans. */
int plannedRenders (const SearchOptions& options)
{
    int planned = kExplorationSamples;
    for (int pass = 0; pass < kPasses; ++pass)
        for (const auto& c : coordinates())
            if (std::strcmp (c.id, "tilt") == 0 ? ! (isFixed (options, "tilt") || isFixed (options, "tilt_bright")) : ! isFixed (options, c.id))
                planned += (int) trials (c, 0.0, pass).size();
    return planned;
}

/** The constraints the moving settings are searched within when a curve follows: the peak, the
    loudness range, the band spread, the slope and the window's edge at 3/4 of their limits. */
Constraints tightened (Constraints c, bool learn)
{
    constexpr double share = 0.75;
    c.peakRiseDb *= share;
    c.rangeLu *= share;
    c.spreadRiseDb *= share;
    if (learn)
    {
        c.slopeChangeDbPerOctave *= share;
        c.windowEdgeShiftDb *= share;
    }
    return c;
}

// The curve stage's renders, for the progress report: two rounds.
constexpr int kCurveRenders = 22;
} // namespace

namespace
{
// The shares of match's curve tried on the excerpt when all of it goes past a constraint.
constexpr double kCurveShares[] = { 1.0, 0.75, 0.5, 0.25 };

/**
    Match's curve: from the long-term spectra of the whole input (past its first 5 s, at most a
    quarter of it) and the whole reference, smoothed only by the options' width, at the largest
    share that meets the constraints on the excerpt with the moving correction at no range (its
    peak allowed to rise by kMatchCurvePeakRiseDb, its onsets included). Sets `alone` to that
    candidate and `aloneEval` to its evaluation; false when no share holds.
*/
bool matchCurve (Searcher& s, const Measurement& wholeInput, const Measurement& reference, const Candidate& start, Candidate& alone,
                 Evaluation& aloneEval)
{
    auto use = bandsInUse (wholeInput.bandDb);
    const auto refUse = bandsInUse (reference.bandDb);
    for (size_t b = 0; b < use.size(); ++b)
        use[b] = use[b] && refUse[b];
    const auto change = matchChange (wholeInput.bandDb, reference.bandDb, use, s.options.smoothingOctaves);
    const auto full = shapedCurve (start.curve, change, 1.0, 1.0, CurveRegion {});

    Candidate still = start;
    if (! isFixed (s.options, "range"))
        still.settings.set ("range", 0.0f);
    std::vector<Candidate> shares;
    for (const double share : kCurveShares)
        shares.push_back ({ still.settings, partWay (start.curve, full, share) });
    const auto limits = s.constraints;
    s.constraints.peakRiseDb = kMatchCurvePeakRiseDb;
    s.constraints.rangeLu = kMatchCurveRangeLu;
    const auto evals = s.evaluate (shares);
    bool found = false;
    for (size_t k = 0; k < shares.size() && ! found && ! s.cancelled(); ++k)
    {
        auto e = evals[k];
        if (! e.figures.meetsConstraints)
            continue;
        includeOnsetPeak (e.figures, s.onsetPeakRise (shares[k], e.figures.matchGainDb), s.constraints, false);
        e.onsetsChecked = true;
        if (e.figures.meetsConstraints)
        {
            alone = shares[k];
            aloneEval = e;
            found = true;
        }
    }
    s.constraints = limits;
    return found;
}
} // namespace

SearchResult search (const Audio& input, const SearchOptions& callerOptions)
{
    Searcher s (input, callerOptions);
    const auto& options = s.options;
    SearchResult result;
    result.excerpt = s.excerpt;
    result.input = s.inputFigures();
    auto start = startingCandidate (options);
    const bool match = options.goal == Goal::match && s.hasReference;

    // Match: the curve comes first, from the whole material; the moving settings then take on
    // what it leaves, and may lift the peaks by the limit on top of what it does alone.
    //
    // On the excerpt the reference is judged as it would sound in the excerpt's passages: its
    // balance plus how the excerpt's long-term spectrum differs from the whole input's. A static
    // curve that takes the whole input to the reference then measures as close on the excerpt
    // too, and the moving correction is not pushed to chase what only the excerpt holds.
    const Measurement wholeReference = s.referenceMeasure;
    Candidate curveAlone;
    Evaluation curveAloneEval;
    bool hasCurveAlone = false;
    if (match)
    {
        const auto skip = std::min ((size_t) (kReferenceSkipSeconds * input.sampleRate), input.frames() / 4);
        const auto wholeInput = measureSpectrum (input, { { skip, input.frames() } });
        auto& ref = s.referenceMeasure.bandDb;
        for (size_t b = 0; b < ref.size() && b < wholeInput.bandDb.size() && b < s.inputMeasure.bandDb.size(); ++b)
            if (ref[b] > -250.0 && wholeInput.bandDb[b] > -250.0 && s.inputMeasure.bandDb[b] > -250.0)
                ref[b] += s.inputMeasure.bandDb[b] - wholeInput.bandDb[b];
        result.input = s.inputFigures();
        if (options.searchCurve && ! s.cancelled())
            hasCurveAlone = matchCurve (s, wholeInput, wholeReference, start, curveAlone, curveAloneEval);
        if (hasCurveAlone)
        {
            result.curveAloneExcerpt = curveAloneEval.figures;
            result.curvePeakRiseDb = curveAloneEval.figures.peakRiseDb;
            result.curveRangeChangeLu = curveAloneEval.figures.rangeChangeLu;
            start.curve = curveAlone.curve;
        }
        // The moving correction: peaks and loudness range within their limits on top of what
        // the curve alone does (or of none, where the curve lowers the peaks).
        s.options.constraints.peakRiseDb = callerOptions.constraints.peakRiseDb + std::max (0.0, result.curvePeakRiseDb);
        s.options.constraints.rangeLu = callerOptions.constraints.rangeLu + std::fabs (result.curveRangeChangeLu);
        s.constraints = s.options.constraints;
        result.peakLimitDb = s.options.constraints.peakRiseDb;
    }

    // The starting point: the open-loop fit on the excerpt, where the user left it free (match:
    // on the excerpt through its curve alone).
    std::vector<Stretch> unused;
    auto excerptAudio = cutStretches (input, s.excerpt, 0.0, unused);
    const auto current = currentSettings (options.start);
    if (hasCurveAlone)
        excerptAudio = render (excerptAudio, curveAlone.settings, curveAlone.curve);
    result.openLoop = match ? matchSettings (excerptAudio, *options.reference, current) : learnSettings (excerptAudio, current);
    ParameterValues best = start.settings;
    for (const auto& c : result.openLoop.chosen)
        if (! isFixed (options, c.id) && parameterIndex (c.id) >= 0)
            best.set (c.id, legalValue (parameterIndex (c.id), c.value));

    const WindowLimits window { best.get ("hpf_freq"), best.get ("lpf_freq") };
    s.objectiveBands = bandsInside (window.lowestHpf, window.highestLpf);

    const bool curveStage = options.searchCurve && ! match;
    const int planned = 1 + plannedRenders (options) + (curveStage ? kCurveRenders : 0);
    int done = 0;
    auto report = [&] (int count) {
        done += count;
        if (options.progress)
            options.progress (std::min (done, planned), planned);
    };

    // Learn: the moving settings are searched within tighter constraints than the candidate must
    // meet: a correction that goes to their edge leaves the curve that follows no room, and the
    // curve evens out without pumping, so it gets a share of the margin.
    if (curveStage)
        s.constraints = tightened (options.constraints, true);
    Evaluation bestEval = s.evaluate ({ { best, start.curve } })[0];
    report (1);
    searchSettings (s, best, bestEval, start.curve, window, report);
    s.constraints = options.constraints;
    s.judge (bestEval);

    // Learn: the curve beside the moving settings (or beside the start's, when no moving settings
    // met the constraints): it evens out what they leave.
    Candidate chosen { best, start.curve };
    Evaluation chosenEval = bestEval;
    if (! bestEval.figures.meetsConstraints && ! s.cancelled())
    {
        chosen = hasCurveAlone ? curveAlone : start;
        chosenEval = hasCurveAlone ? curveAloneEval : s.evaluate ({ start })[0];
    }
    if (curveStage && chosenEval.figures.meetsConstraints && ! s.cancelled())
    {
        const auto base = chosen;
        const auto baseEval = chosenEval;
        chosen = chooseCurve (s, base, baseEval, chosenEval, true);
        report (kCurveRenders);
    }

    // Only a candidate that meets the constraints and evens out (or matches) better than the
    // input already is worth proposing; otherwise the settings stay as they were.
    const double inputObjective = s.objectiveOf (result.input, s.inputMeasure);
    auto proposable = [&] (const Evaluation& e) { return e.figures.meetsConstraints && clearlyBetter (e.objective, inputObjective); };
    result.found = proposable (chosenEval);
    // Match: the moving correction is worth keeping only beside a curve alone it improves on.
    if (hasCurveAlone && ! better (chosenEval, curveAloneEval) && proposable (curveAloneEval))
    {
        chosen = curveAlone;
        chosenEval = curveAloneEval;
        result.found = true;
    }

    // The finalists must not burst at onsets either: the chosen candidate, then its milder
    // versions, then the curve alone; the first whose onsets stay within the peak limit is taken.
    if (result.found && ! s.cancelled())
    {
        const bool learn = options.goal == Goal::learn;
        auto withOnsets = [&] (Evaluation e, const Candidate& c) {
            if (! e.onsetsChecked)
                includeOnsetPeak (e.figures, s.onsetPeakRise (c, e.figures.matchGainDb), options.constraints, learn);
            e.onsetsChecked = true;
            return e;
        };
        auto take = [&] (const Candidate& c, const Evaluation& e) {
            if (! proposable (e))
                return false;
            chosen = c;
            chosenEval = e;
            return true;
        };
        result.found = take (chosen, withOnsets (chosenEval, chosen));
        if (! result.found && canBeMilder (options, chosen) && ! s.cancelled())
        {
            const double curveShare = match ? 1.0 : 2.0 / 3.0, lessCurveShare = match ? 1.0 : 1.0 / 3.0;
            const std::vector<Candidate> milder { milderVersion (options, chosen, 2.0 / 3.0, curveShare),
                                                  milderVersion (options, chosen, 1.0 / 3.0, lessCurveShare) };
            const auto evals = s.evaluate (milder);
            for (size_t k = 0; k < milder.size() && ! result.found && ! s.cancelled(); ++k)
                result.found = result.milderAtOnsets = take (milder[k], withOnsets (evals[k], milder[k]));
        }
        // The curve alone cannot burst: the moving correction at no range, the curve evening out
        // (or matching) what the start's settings leave.
        if (! result.found && hasCurveAlone)
            result.found = result.milderAtOnsets = take (curveAlone, curveAloneEval);
        if (! result.found && curveStage && ! isFixed (options, "range") && ! s.cancelled())
        {
            Candidate still = start;
            still.settings.set ("range", 0.0f);
            const auto stillEval = s.evaluate ({ still })[0];
            if (stillEval.figures.meetsConstraints)
            {
                Evaluation e;
                const auto c = chooseCurve (s, still, stillEval, e, false);
                if (! s.cancelled())
                    result.found = result.milderAtOnsets = take (c, withOnsets (e, c));
            }
        }
    }

    result.cancelled = s.cancelled();
    result.candidates = s.rendered;
    if (result.found)
    {
        result.settings = chosen.settings;
        result.curve = chosen.curve;
        result.result = chosenEval.figures;
    }
    else
    {
        result.settings = options.start;
        result.curve = options.startCurve;
        result.result = s.evaluate ({ startingCandidate (options) })[0].figures;
    }
    listChosen (result, options);

    // The chosen candidate over the whole input (here, or by the caller while it renders it).
    if (result.found && ! s.cancelled())
    {
        result.wholeCheck.due = true;
        result.wholeCheck.objectiveBands = s.objectiveBands;
        result.wholeCheck.reference = wholeReference;
        result.wholeCheck.hasReference = s.hasReference;
        if (options.checkOnWhole)
            checkOnWhole (input, callerOptions, result);
    }
    return result;
}
} // namespace orbane::assistant
