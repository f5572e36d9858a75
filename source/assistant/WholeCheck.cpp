// The check over the whole input: the excerpt holds the loudest passages, and a setting can behave
// differently in the rest, or at the start of the material.

#include "Searcher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace orbane::assistant
{
namespace
{
// How much of the input's start is rendered after silence, in seconds.
constexpr double kStartSeconds = 5.0;
// What the figures other than the peak leave out at the start, in seconds (at most a quarter of
// the input): as the figures reported on a rendered file leave it out.
constexpr double kSkipSeconds = 5.0;
// The share of each limit the check allows.
constexpr double kSpareShare = 0.95;

/**
    How much of a correction that went past the constraints to keep: the figures move about in
    proportion to it, so the share that brings the furthest of them back to 90 % of its limit
    (between 1/6 and 5/6). 2/3 when it went past none (it did not improve on the input).
*/
double milderShare (const Figures& f, const Constraints& c, bool learn, bool improved)
{
    const std::pair<double, double> figures[] = {
        { std::fabs (f.loudnessLu), c.loudnessLu }, { f.peakRiseDb, c.peakRiseDb },     { std::fabs (f.rangeChangeLu), c.rangeLu },
        { f.spreadRiseDb, c.spreadRiseDb },        { learn ? std::fabs (f.slopeChangeDbPerOctave) : 0.0, c.slopeChangeDbPerOctave },
        { learn ? std::fabs (f.windowEdgeShiftDb) : 0.0, c.windowEdgeShiftDb },
    };
    double share = 1.0;
    bool past = false;
    for (const auto& [value, limit] : figures)
        if (value > limit)
        {
            past = true;
            share = std::min (share, 0.9 * limit / value);
        }
    if (! past && ! improved)
        return 2.0 / 3.0;
    return std::clamp (share, 1.0 / 6.0, 5.0 / 6.0);
}

/**
    The share to try after the figures at `share` still went past a constraint: along the line
    through the figures at the full correction and at `share` (they seldom fall in proportion all
    the way to none), the share that brings the furthest back to 90 % of its limit; between a
    third and 95 % of `share`. Half of `share` when they did not fall.
*/
double nextShare (const Figures& full, const Figures& atShare, double share, const Constraints& c, bool learn)
{
    auto figuresOf = [&] (const Figures& f) {
        return std::array<std::pair<double, double>, 6> { {
            { std::fabs (f.loudnessLu), c.loudnessLu },
            { f.peakRiseDb, c.peakRiseDb },
            { std::fabs (f.rangeChangeLu), c.rangeLu },
            { f.spreadRiseDb, c.spreadRiseDb },
            { learn ? std::fabs (f.slopeChangeDbPerOctave) : 0.0, c.slopeChangeDbPerOctave },
            { learn ? std::fabs (f.windowEdgeShiftDb) : 0.0, c.windowEdgeShiftDb },
        } };
    };
    const auto atFull = figuresOf (full), there = figuresOf (atShare);
    double next = share;
    bool past = false;
    for (size_t k = 0; k < there.size(); ++k)
    {
        const auto [value, limit] = there[k];
        if (value <= 0.9 * limit)
            continue;
        past = true;
        const double perShare = (atFull[k].first - value) / (1.0 - share);
        if (! (perShare > 0.0) || share >= 1.0)
            return share / 2.0;
        next = std::min (next, share - (value - 0.9 * limit) / perShare);
    }
    return past ? std::clamp (next, share / 3.0, 0.95 * share) : share / 2.0;
}

Audio startOf (const Audio& input)
{
    Audio a = silenceLike (input, std::min (input.frames(), (size_t) std::round (kStartSeconds * input.sampleRate)));
    for (int c = 0; c < 2; ++c)
        std::copy (input.ch[c].begin(), input.ch[c].begin() + (long) a.frames(), a.ch[c].begin());
    return a;
}
} // namespace

void checkOnWhole (const Audio& input, const SearchOptions& options, SearchResult& result)
{
    if (! result.wholeCheck.due)
        return;
    result.wholeCheck.due = false;
    using Finalist = SearchResult::Finalist;

    // Spectrum, loudness and spread leave out the warm-up, as the excerpt does (the detectors start
    // from rest); the peak counts all of the output, its start included. The renders are measured
    // as they are made, never kept: on a long file each would be a copy of it.
    const auto skip = std::min ((size_t) (kSkipSeconds * input.sampleRate), input.frames() / 4);
    const std::vector<Stretch> all { { skip, input.frames() } };
    const std::vector<Stretch> everything { { 0, input.frames() } };
    const int threads = threadsFor (options);
    const auto* ref = result.wholeCheck.hasReference ? &result.wholeCheck.reference : nullptr;
    const auto* bands = &result.wholeCheck.objectiveBands;
    const bool learn = options.goal == Goal::learn;
    // Match: the curve alone may lift the peaks by up to kMatchCurvePeakRiseDb, and the moving
    // correction by the limit on top of what the curve alone does (judged below, finalist by
    // finalist).
    Constraints limits = options.constraints;
    if (! learn)
    {
        limits.peakRiseDb += std::max (0.0, result.curvePeakRiseDb);
        limits.rangeLu += std::fabs (result.curveRangeChangeLu);
    }
    const double movingPeakLimit = options.constraints.peakRiseDb, movingRangeLimit = options.constraints.rangeLu;
    const auto start = startOf (input);

    Measurement wholeIn;
    auto measureInput = [&] {
        wholeIn = measure (input, all);
        wholeIn.samplePeakDb = samplePeakDb (input, everything);
    };

    /** A candidate rendered over the whole input and measured as it is rendered, and the peak of
        its start after silence. */
    struct Rendered
    {
        Measurement output;
        double startPeakDb = 0.0;
    };
    auto renderAndMeasure = [&] (const Candidate& c) {
        Rendered r;
        MeasureStream stream (input.sampleRate, input.channels, skip);
        renderStreaming (input, 0.0, c.settings, c.curve, [&] (const float* l, const float* rt, size_t n) { stream.add (l, rt, n); });
        r.output = stream.finish();
        const auto afterSilence = renderAfterSilence (start, kOnsetSilenceSeconds, c.settings, c.curve);
        r.startPeakDb = samplePeakDb (afterSilence, { { 0, afterSilence.frames() } });
        return r;
    };
    auto figuresFrom = [&] (const Rendered& r) {
        auto f = compare (wholeIn, r.output, ref, limits, bands);
        includeOnsetPeak (f, r.startPeakDb + f.matchGainDb - wholeIn.samplePeakDb, limits, learn);
        return f;
    };
    /** Renders the candidates over the whole input side by side (the input's own measurement
        beside them when `withInput`), and their figures. */
    auto figuresOfAll = [&] (const std::vector<Candidate>& candidates, bool withInput) {
        std::vector<Rendered> rendered (candidates.size());
        const size_t tasks = candidates.size() + (withInput ? 1 : 0);
        inParallel (threads, tasks, nullptr, [&] (int, size_t k) {
            if (withInput && k == tasks - 1)
                measureInput();
            else
                rendered[k] = renderAndMeasure (candidates[k]);
        });
        std::vector<Figures> figures;
        for (const auto& r : rendered)
            figures.push_back (figuresFrom (r));
        return figures;
    };

    // Within the constraints with a little to spare: the plug-in, which renders the file in the
    // host's blocks, may land a hair away from this render.
    Constraints spare = limits;
    for (double* limit : { &spare.peakRiseDb, &spare.rangeLu, &spare.spreadRiseDb, &spare.slopeChangeDbPerOctave, &spare.windowEdgeShiftDb })
        *limit *= kSpareShare;
    auto after = [&] (const Figures& f) { return options.goal == Goal::match ? f.distanceDb : f.bumpinessDb; };

    // The finalists: the curve alone (the moving correction at no range), the excerpt's best at
    // half its range and at its own. A later one is kept only when it comes out better over the
    // whole input: the moving correction stays only when it improves on what the curve does alone.
    const Candidate chosen { result.settings, result.curve };
    const bool rangeFree = ! isFixed (options, "range") && chosen.settings.get ("range") > 0.0f;
    const bool curveAloneToo = rangeFree && ! chosen.curve.isFlat();
    std::vector<Candidate> finalists;
    std::vector<Finalist> kinds;
    if (curveAloneToo)
    {
        finalists.push_back (milderVersion (options, chosen, 0.0, 1.0));
        kinds.push_back (Finalist::curveAlone);
    }
    if (rangeFree)
    {
        finalists.push_back (milderVersion (options, chosen, 0.5, 1.0));
        kinds.push_back (Finalist::lessRange);
    }
    finalists.push_back (chosen);
    // Match's excerpt best at no range is its curve alone, and is judged as such.
    const bool chosenIsCurveAlone = ! learn && chosen.settings.get ("range") == 0.0f && ! chosen.curve.isFlat();
    kinds.push_back (chosenIsCurveAlone ? Finalist::curveAlone : Finalist::excerptBest);

    auto figures = figuresOfAll (finalists, true);
    result.wholeInput = compare (wholeIn, wholeIn, ref, limits, bands);
    const double before = after (result.wholeInput);
    // Match: the peak limits follow what the curve alone does over the whole input.
    Constraints curveAloneSpare = spare;
    if (! learn)
    {
        const double curveRise = curveAloneToo ? figures.front().peakRiseDb : result.curvePeakRiseDb;
        const double curveRange = curveAloneToo ? figures.front().rangeChangeLu : result.curveRangeChangeLu;
        spare.peakRiseDb = kSpareShare * (movingPeakLimit + std::max (0.0, curveRise));
        spare.rangeLu = kSpareShare * (movingRangeLimit + std::fabs (curveRange));
        curveAloneSpare.peakRiseDb = kSpareShare * kMatchCurvePeakRiseDb;
        curveAloneSpare.rangeLu = kSpareShare * kMatchCurveRangeLu;
    }
    auto holdsAs = [&] (const Figures& f, bool alone) {
        return excessOverConstraints (f, alone ? curveAloneSpare : spare, learn) == 0.0 && after (f) < before;
    };
    result.excerptBest = result.result;
    result.ranked.clear();
    for (size_t k = 0; k < finalists.size(); ++k)
        result.ranked.push_back ({ kinds[k], finalists[k].settings.get ("range"), figures[k],
                                   holdsAs (figures[k], kinds[k] == Finalist::curveAlone) });
    auto keep = [&] (const Candidate& c, const Figures& f, Finalist kind) {
        bool changed = c.curve != chosen.curve;
        for (int i = 0; i < kNumParameters; ++i)
            changed = changed || c.settings.get (i) != chosen.settings.get (i);
        result.settings = c.settings;
        result.curve = c.curve;
        result.whole = f;
        result.failedOnWhole = false;
        result.finalist = kind;
        result.curveAlone = kind == Finalist::curveAlone;
        if (changed)
        {
            result.result = f;
            result.milder = true;
        }
        listChosen (result, options);
    };
    /** The best of those that hold up (the earlier on a tie), or -1. */
    auto bestOf = [&] (const std::vector<size_t>& among) {
        int taken = -1;
        for (const size_t k : among)
            if (holdsAs (figures[k], kinds[k] == Finalist::curveAlone)
                && (taken < 0 || after (figures[k]) < after (figures[(size_t) taken]) - kMinImprovementDb))
                taken = (int) k;
        return taken;
    };
    result.whole = figures.back();
    result.failedOnWhole = ! holdsAs (result.whole, chosenIsCurveAlone);
    if (! result.failedOnWhole)
    {
        std::vector<size_t> all (finalists.size());
        for (size_t k = 0; k < all.size(); ++k)
            all[k] = k;
        const int taken = bestOf (all);
        keep (finalists[(size_t) taken], figures[(size_t) taken], kinds[(size_t) taken]);
    }

    // The choice did not hold up. The same correction with less depth usually keeps most of the
    // improvement and comes back inside: the range and the curve at the share that should bring
    // the figures back inside, and the range at half of that with more of the curve, side by side;
    // the best that holds is taken, the other finalists beside them. Else both at the share that the figures of the first of them, with the full
    // correction's, point to (nextShare).
    if (result.failedOnWhole && canBeMilder (options, chosen))
    {
        const auto full = result.whole;
        const double share = milderShare (full, spare, learn, after (full) < before);
        // The other finalists, rendered already (the curve alone, the choice at half its range),
        // compete with the first of them.
        const std::vector<Candidate> others (finalists.begin(), finalists.end() - 1);
        const std::vector<Figures> othersFigures (figures.begin(), figures.end() - 1);
        const std::vector<Finalist> othersKinds (kinds.begin(), kinds.end() - 1);
        auto tryMilder = [&] (std::vector<Candidate> milder, bool withOthers) {
            figures = figuresOfAll (milder, false);
            std::vector<Finalist> of (milder.size(), Finalist::lessRange);
            const size_t rendered = milder.size();
            if (withOthers)
            {
                milder.insert (milder.end(), others.begin(), others.end());
                figures.insert (figures.end(), othersFigures.begin(), othersFigures.end());
                of.insert (of.end(), othersKinds.begin(), othersKinds.end());
            }
            int best = -1;
            for (size_t k = 0; k < milder.size(); ++k)
            {
                const bool holdsUp = holdsAs (figures[k], of[k] == Finalist::curveAlone);
                if (k < rendered)
                    result.ranked.push_back ({ of[k], milder[k].settings.get ("range"), figures[k], holdsUp });
                if (holdsUp && (best < 0 || after (figures[k]) < after (figures[(size_t) best])))
                    best = (int) k;
            }
            if (best < 0)
                return false;
            keep (milder[(size_t) best], figures[(size_t) best], of[(size_t) best]);
            return true;
        };
        if (! tryMilder ({ milderVersion (options, chosen, share, share), milderVersion (options, chosen, share / 2.0, (1.0 + share) / 2.0) },
                        true))
        {
            const double next = nextShare (full, figures[0], share, spare, learn);
            tryMilder ({ milderVersion (options, chosen, next, next) }, false);
        }
    }

    if (result.failedOnWhole)
    {
        result.found = false;
        result.finalist = Finalist::none;
        result.curveAlone = false;
        result.settings = options.start;
        result.curve = options.startCurve;
        listChosen (result, options);
    }
}
} // namespace orbane::assistant
