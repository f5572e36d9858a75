// The check over the whole input: the excerpt holds the loudest passages, and a setting can behave
// differently in the rest, or at the start of the material.

#include "Searcher.h"

#include <algorithm>
#include <array>
#include <cmath>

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

    // Spectrum, loudness and spread leave out the warm-up, as the excerpt does (the detectors start
    // from rest); the peak counts all of the output, its start included.
    const auto skip = std::min ((size_t) (kSkipSeconds * input.sampleRate), input.frames() / 4);
    const std::vector<Stretch> all { { skip, input.frames() } };
    const std::vector<Stretch> everything { { 0, input.frames() } };
    const int threads = threadsFor (options);
    const auto* ref = result.wholeCheck.hasReference ? &result.wholeCheck.reference : nullptr;
    const auto* bands = &result.wholeCheck.objectiveBands;
    const bool learn = options.goal == Goal::learn;
    const auto start = startOf (input);

    Measurement wholeIn;
    auto measureInput = [&] {
        wholeIn = measure (input, all);
        wholeIn.samplePeakDb = samplePeakDb (input, everything);
    };

    /** Renders a candidate over the whole input, and its start after silence, and measures them. */
    auto figuresOf = [&] (const Candidate& c, int renderThreads, const std::function<void()>& beside) {
        Audio out, afterSilence;
        both (
            renderThreads,
            [&] {
                afterSilence = renderAfterSilence (start, kOnsetSilenceSeconds, c.settings, c.curve);
                if (beside)
                    beside();
            },
            [&] { out = render (input, c.settings, c.curve); });
        Measurement spectrum, levels;
        both (renderThreads, [&] { measureLevels (out, all, levels); }, [&] { spectrum = measureSpectrum (out, all); });
        spectrum.integratedLufs = levels.integratedLufs;
        spectrum.rangeLu = levels.rangeLu;
        spectrum.samplePeakDb = samplePeakDb (out, everything);
        auto f = compare (wholeIn, spectrum, ref, options.constraints, bands);
        const double startRise = samplePeakDb (afterSilence, { { 0, afterSilence.frames() } }) + f.matchGainDb - wholeIn.samplePeakDb;
        includeOnsetPeak (f, startRise, options.constraints, learn);
        return f;
    };

    const Candidate chosen { result.settings, result.curve };
    result.whole = figuresOf (chosen, threads, measureInput);
    result.wholeInput = compare (wholeIn, wholeIn, ref, options.constraints, bands);
    const double before = options.goal == Goal::match ? result.wholeInput.distanceDb : result.wholeInput.bumpinessDb;
    auto after = [&] (const Figures& f) { return options.goal == Goal::match ? f.distanceDb : f.bumpinessDb; };
    // Within the constraints with a little to spare: the plug-in, which renders the file in the
    // host's blocks, may land a hair away from this render.
    Constraints spare = options.constraints;
    for (double* limit : { &spare.peakRiseDb, &spare.rangeLu, &spare.spreadRiseDb, &spare.slopeChangeDbPerOctave, &spare.windowEdgeShiftDb })
        *limit *= kSpareShare;
    auto holds = [&] (const Figures& f) { return excessOverConstraints (f, spare, learn) == 0.0 && after (f) < before; };
    result.failedOnWhole = ! holds (result.whole);

    // Past a constraint over the whole input: the same correction with less depth usually keeps
    // most of the improvement and comes back inside. First, side by side, the range and the curve
    // at the share that should bring the figures back inside, and the range at half of that with
    // more of the curve (the moving correction, which acts on the quieter passages the excerpt
    // leaves out, is most often what goes past the loudness range there); the better of them that
    // holds up is taken. Else both at the share that the figures of the first of them, with the
    // full correction's, point to (nextShare). Beside them, when the range is free, the curve alone
    // at its full depth: it does not move, so it seldom goes past the loudness range where the
    // moving correction did, and it keeps the part of the balance that is the same all through.
    if (result.failedOnWhole && canBeMilder (options, chosen))
    {
        const double share = milderShare (result.whole, spare, learn, after (result.whole) < before);
        std::vector<Figures> figures;
        auto tryMilder = [&] (std::vector<Candidate> milder) {
            figures.assign (milder.size(), Figures {});
            auto check = [&] (size_t k) { figures[k] = figuresOf (milder[k], threads > 2 ? 2 : 1, nullptr); };
            if (milder.size() == 3)
                both (threads, [&] { both (threads > 5 ? 2 : 1, [&] { check (2); }, [&] { check (0); }); }, [&] { check (1); });
            else if (milder.size() == 2)
                both (threads, [&] { check (0); }, [&] { check (1); });
            else
                check (0);
            int taken = -1;
            for (size_t k = 0; k < milder.size(); ++k)
            {
                if (holds (figures[k]) && (taken < 0 || after (figures[k]) < after (figures[(size_t) taken])))
                    taken = (int) k;
            }
            if (taken < 0)
                return false;
            const auto& m = milder[(size_t) taken];
            result.settings = m.settings;
            result.curve = m.curve;
            result.whole = figures[(size_t) taken];
            result.result = result.whole;
            result.failedOnWhole = false;
            result.milder = true;
            listChosen (result, options);
            return true;
        };
        std::vector<Candidate> first { milderVersion (options, chosen, share, share),
                                       milderVersion (options, chosen, share / 2.0, (1.0 + share) / 2.0) };
        if (! isFixed (options, "range") && chosen.settings.get ("range") > 0.0f)
            first.push_back (milderVersion (options, chosen, 0.0, 1.0));
        if (! tryMilder (first))
        {
            const double next = nextShare (result.whole, figures[0], share, spare, learn);
            tryMilder ({ milderVersion (options, chosen, next, next) });
        }
    }

    if (result.failedOnWhole)
    {
        result.found = false;
        result.settings = options.start;
        result.curve = options.startCurve;
        listChosen (result, options);
    }
}
} // namespace orbane::assistant
