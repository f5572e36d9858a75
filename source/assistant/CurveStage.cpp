// The curve stage of the search, and the milder versions of a chosen candidate.

#include "CurveFit.h"
#include "Searcher.h"

#include <algorithm>
#include <cmath>

namespace orbane::assistant
{
namespace
{
// The bases: the moving settings at their full range and at 2/3 and 1/3 of it (the curve does
// without pumping what the moving correction would do with it, which leaves the moving correction
// less to do), each with the change derived from its own output.
constexpr double kRangeShares[] = { 1.0, 2.0 / 3.0, 1.0 / 3.0 };

/** A strength, and the share of it the boosts get. */
struct Trial
{
    double strength, boostShare;
};
// The first round. Flattening all of the change at once rarely fits the constraints on real
// music; on other recordings half of it evened out a third to a half of the bumps, 70 % about half
// of them, with the peaks up by 2 to 3 dB. The boosts lift the peaks most (loudness matching lifts
// them further), so the stronger two are also tried with the boosts held back to half.
constexpr Trial kTrials[] = { { 0.55, 1.0 }, { 0.8, 1.0 }, { 1.0, 1.0 }, { 0.8, 0.5 }, { 1.0, 0.5 } };
// When none of them fits, weaker ones, some with the boosts held back further: on material whose
// bumps are deep (a cue of a few tones, a track carried by its bass), evening out a little changes
// its loudness range or peaks a lot, and filling its dips most of all.
constexpr Trial kWeakTrials[] = { { 0.15, 1.0 }, { 0.3, 1.0 }, { 0.45, 1.0 }, { 0.3, 0.3 }, { 0.5, 0.3 } };

// The refinement: what the best curved output still leaves, at these strengths; the first round's
// best strength a little either way; and a stronger curve whose boosts are held back to half of
// the first round's share, for when the peaks held the first round back.
constexpr double kRefineStrengths[] = { 0.5, 1.0 };
constexpr double kStrengthStep = 0.1;
constexpr double kStrongerStep = 0.2;
constexpr double kHeldBoostShare = 0.5;

// Learn's curve keeps the balance's slope within this share of the limit on it (the plug-in's
// render of the whole file lands a little away from the excerpt's).
constexpr double kSlopeShareOfLimit = 0.8;

// A base whose onsets come this close to the peak limit is left out: the curve usually lifts the
// peaks a little more.
constexpr double kOnsetMarginDb = 0.25;
// The best curved candidates checked at onsets, at most.
constexpr size_t kOnsetTries = 3;
} // namespace

Candidate milderVersion (const SearchOptions& o, const Candidate& chosen, double rangeShare, double curveShare)
{
    Candidate c = chosen;
    if (! isFixed (o, "range"))
    {
        const int range = parameterIndex ("range");
        c.settings.set (range, legalValue (range, chosen.settings.get (range) * rangeShare));
    }
    c.curve = partWay (startingCandidate (o).curve, chosen.curve, curveShare);
    return c;
}

bool canBeMilder (const SearchOptions& o, const Candidate& chosen)
{
    return ! isFixed (o, "range") || chosen.curve != startingCandidate (o).curve;
}

Candidate chooseCurve (Searcher& s, const Candidate& base, const Evaluation& baseEval, Evaluation& eval, bool checkOnsets)
{
    eval = baseEval;
    if (baseEval.outputBandDb.empty() || s.cancelled())
        return base;

    const bool learn = s.options.goal == Goal::learn;
    CurveRegion region;
    std::vector<bool> use, judged, slopeBands;
    if (learn)
    {
        region = learnRegion (base.settings.get ("hpf_freq"), base.settings.get ("lpf_freq"));
        use = s.learnBands();
        judged = bumpinessBands (s.inputMeasure.bandDb);
        slopeBands = bandsInUse (s.inputMeasure.bandDb);
    }
    else
    {
        if (! s.hasReference)
            return base;
        use = bandsInUse (s.inputMeasure.bandDb);
        const auto refUse = bandsInUse (s.referenceMeasure.bandDb);
        for (size_t b = 0; b < use.size(); ++b)
            use[b] = use[b] && refUse[b];
    }
    auto changeOf = [&] (const Evaluation& e) {
        if (learn)
        {
            // The slope the curve may add: what the limit leaves of it beside what this output moved already.
            const double limit = kSlopeShareOfLimit * s.options.constraints.slopeChangeDbPerOctave;
            const double moved = e.figures.slopeChangeDbPerOctave;
            return learnChange (e.outputBandDb, judged, region, slopeBands, std::min (0.0, -limit - moved), std::max (0.0, limit - moved),
                                s.options.smoothingOctaves);
        }
        return matchChange (e.outputBandDb, s.referenceMeasure.bandDb, use, s.options.smoothingOctaves);
    };

    Candidate best = base;
    // Every curved candidate that met the constraints, for the check at onsets.
    std::vector<std::pair<Candidate, Evaluation>> met;
    auto takeBest = [&] (const std::vector<Candidate>& candidates, const std::vector<Evaluation>& evals) {
        int taken = -1;
        for (size_t i = 0; i < evals.size(); ++i)
            if (evals[i].complete && evals[i].figures.meetsConstraints && ! evals[i].onsetsChecked)
                met.push_back ({ candidates[i], evals[i] });
        if (s.cancelled())
            return taken;
        for (size_t i = 0; i < evals.size(); ++i)
            if (better (evals[i], eval))
            {
                eval = evals[i];
                best = candidates[i];
                taken = (int) i;
            }
        return taken;
    };

    // The moving settings at less range, rendered with the start's curve: what their curves start
    // from. Those that burst at onsets are left out (a curve cannot take that back); when all do,
    // the moving correction at no range takes their place.
    std::vector<Candidate> bases { base };
    const bool rangeFree = ! isFixed (s.options, "range");
    const int range = parameterIndex ("range");
    if (rangeFree)
        for (size_t k = 1; k < std::size (kRangeShares); ++k)
        {
            Candidate c = base;
            c.settings.set (range, legalValue (range, base.settings.get (range) * kRangeShares[k]));
            if (c.settings.get (range) != bases.back().settings.get (range)) // none at no range
                bases.push_back (c);
        }
    std::vector<Evaluation> baseEvals { baseEval };
    // Of every base checked at onsets: its range, its onsets' peak rise and how far that is above
    // the rest's.
    struct Onsets
    {
        float range;
        double rise, abovePeak;
    };
    std::vector<Onsets> onsets;
    auto onsetsOf = [&] (const Candidate& c) -> const Onsets* {
        for (const auto& o : onsets)
            if (o.range == c.settings.get (range))
                return &o;
        return nullptr;
    };
    if (bases.size() > 1)
    {
        const auto more = s.evaluate ({ bases.begin() + 1, bases.end() });
        baseEvals.insert (baseEvals.end(), more.begin(), more.end());
    }
    if (checkOnsets)
    {
        std::vector<Candidate> kept;
        std::vector<Evaluation> keptEvals;
        auto keep = [&] (const Candidate& c, Evaluation e) {
            const double peak = e.figures.peakRiseDb;
            includeOnsetPeak (e.figures, s.onsetPeakRise (c, e.figures.matchGainDb), s.options.constraints, learn);
            e.onsetsChecked = true;
            onsets.push_back ({ c.settings.get (range), e.figures.startPeakRiseDb, e.figures.startPeakRiseDb - peak });
            if (e.figures.meetsConstraints && e.figures.peakRiseDb <= s.options.constraints.peakRiseDb - kOnsetMarginDb)
            {
                kept.push_back (c);
                keptEvals.push_back (e);
            }
        };
        for (size_t k = 0; k < bases.size() && ! s.cancelled(); ++k)
            if (baseEvals[k].figures.meetsConstraints)
                keep (bases[k], baseEvals[k]);
        if (kept.empty() && rangeFree && ! s.cancelled())
        {
            Candidate still = base;
            still.settings.set (range, 0.0f);
            keep (still, s.evaluate ({ still })[0]);
        }
        if (kept.empty() || s.cancelled())
            return best;
        bases = kept;
        baseEvals = keptEvals;
        best = bases[0];
        eval = baseEvals[0];
    }
    takeBest (bases, baseEvals);
    if (s.cancelled())
        return best;

    std::vector<BandChange> changes;
    for (size_t k = 0; k < bases.size(); ++k)
        changes.push_back (changeOf (baseEvals[k]));

    // A base's curves are judged against the peak limit less how far its onsets' peak lies above
    // the rest's: a curve lifts both about alike, so one that only fits on the excerpt would burst
    // at onsets later, and as the best so far it would also have spared its rivals, which might
    // not burst, their complete measurement.
    auto evaluateOn = [&] (size_t k, const std::vector<Candidate>& candidates) {
        const double limit = s.constraints.peakRiseDb;
        if (const auto* o = checkOnsets ? onsetsOf (bases[k]) : nullptr; o != nullptr && o->abovePeak > 0.0)
            s.constraints.peakRiseDb = limit - o->abovePeak;
        auto evals = s.evaluate (candidates, &eval);
        s.constraints.peakRiseDb = limit;
        return evals;
    };
    auto round = [&] (const auto& trials, Trial& chosen, size_t& chosenBase) {
        std::vector<Candidate> candidates;
        std::vector<Evaluation> evals;
        for (size_t k = 0; k < bases.size(); ++k)
        {
            std::vector<Candidate> ofBase;
            for (const auto& t : trials)
                ofBase.push_back ({ bases[k].settings, shapedCurve (bases[k].curve, changes[k], t.strength, t.boostShare, region) });
            const auto more = evaluateOn (k, ofBase);
            candidates.insert (candidates.end(), ofBase.begin(), ofBase.end());
            evals.insert (evals.end(), more.begin(), more.end());
        }
        const int taken = takeBest (candidates, evals);
        if (taken < 0)
            return false;
        chosenBase = (size_t) taken / std::size (trials);
        chosen = trials[(size_t) taken % std::size (trials)];
        return true;
    };
    // With the onsets to check, the best base (which does not burst) is what remains when every
    // curve bursts.
    const auto keptBest = best;
    const auto keptEval = eval;
    auto checked = [&] {
        if (! checkOnsets || s.cancelled() || eval.onsetsChecked)
            return best;
        // A curve lifts the onsets' peaks about as much as the rest's: those that would then go
        // past the limit are not worth rendering at onsets.
        const double limit = s.options.constraints.peakRiseDb;
        auto likelyOver = [&] (const Candidate& c, const Evaluation& e) {
            const auto* o = onsetsOf (c);
            return o != nullptr && e.figures.peakRiseDb + o->abovePeak > limit;
        };
        met.erase (std::remove_if (met.begin(), met.end(), [&] (const auto& m) { return likelyOver (m.first, m.second); }), met.end());
        std::stable_sort (met.begin(), met.end(), [] (const auto& a, const auto& b) { return a.second.objective < b.second.objective; });
        const std::pair<Candidate, Evaluation>* burst = nullptr;
        for (size_t i = 0; i < met.size() && i < kOnsetTries && ! s.cancelled(); ++i)
        {
            auto& [c, e] = met[i];
            if (! better (e, keptEval))
                break;
            includeOnsetPeak (e.figures, s.onsetPeakRise (c, e.figures.matchGainDb), s.options.constraints, learn);
            e.onsetsChecked = true;
            if (e.figures.meetsConstraints)
            {
                eval = e;
                return c;
            }
            if (burst == nullptr)
                burst = &met[i];
        }
        // The best of them burst: its curve at the share of its change from the base's that
        // should bring its onsets back inside (their peak moves about in proportion).
        if (const auto* o = burst != nullptr ? onsetsOf (burst->first) : nullptr;
            o != nullptr && burst->second.figures.startPeakRiseDb > o->rise && ! s.cancelled())
        {
            const double share = std::clamp ((0.95 * limit - o->rise) / (burst->second.figures.startPeakRiseDb - o->rise), 0.1, 0.9);
            const Candidate c { burst->first.settings, partWay (base.curve, burst->first.curve, share) };
            auto e = s.evaluate ({ c })[0];
            includeOnsetPeak (e.figures, s.onsetPeakRise (c, e.figures.matchGainDb), s.options.constraints, learn);
            e.onsetsChecked = true;
            if (better (e, keptEval))
            {
                eval = e;
                return c;
            }
        }
        eval = keptEval;
        return keptBest;
    };

    Trial chosen {};
    size_t k = 0;
    if (! round (kTrials, chosen, k) && (s.cancelled() || ! round (kWeakTrials, chosen, k)))
        return checked();
    if (s.cancelled())
        return best;

    // Once more from what the best curved output leaves, and around the first round's best.
    const auto remaining = changeOf (eval);
    const auto firstBest = best;
    std::vector<Candidate> candidates;
    // The remaining change is added to the first round's in the bands, so that the refined curve
    // is shaped (and its steps limited) as one.
    auto scaled = [&] (const BandChange& c, double strength) {
        BandChange v (c.size());
        for (size_t b = 0; b < c.size(); ++b)
            v[b] = strength * (c[b] < 0.0 ? c[b] : chosen.boostShare * c[b]);
        return v;
    };
    for (const double t : kRefineStrengths)
    {
        auto sum = scaled (changes[k], chosen.strength);
        const auto more = scaled (remaining, t);
        for (size_t b = 0; b < sum.size() && b < more.size(); ++b)
            sum[b] += more[b];
        candidates.push_back ({ firstBest.settings, shapedCurve (bases[k].curve, sum, 1.0, 1.0, region) });
    }
    for (const double step : { -kStrengthStep, kStrengthStep })
        if (chosen.strength + step > 0.0 && chosen.strength + step <= 1.0)
            candidates.push_back (
                { bases[k].settings, shapedCurve (bases[k].curve, changes[k], chosen.strength + step, chosen.boostShare, region) });
    candidates.push_back ({ bases[k].settings, shapedCurve (bases[k].curve, changes[k], std::min (1.0, chosen.strength + kStrongerStep),
                                                           chosen.boostShare * kHeldBoostShare, region) });
    takeBest (candidates, evaluateOn (k, candidates));
    return checked();
}
} // namespace orbane::assistant
