#include "Searcher.h"

#include "CurveFit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace orbane::assistant
{
namespace
{
// How much of each onset the onset renders hold: past it, the correction has long caught up.
constexpr double kOnsetSeconds = 3.0;
} // namespace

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

bool clearlyBetter (double after, double before)
{
    return after < before - std::max (0.05, 0.03 * before);
}

float legalValue (int index, double v)
{
    // In single precision as the parameters snap: a value the grid puts at 0 dB is exactly 0
    // here too (in double precision, -12 + 120 x 0.1f is 1.8e-7, which a host would hold as 0).
    const auto& declared = kParameters[(size_t) index];
    auto f = (float) std::clamp (v, (double) declared.min, (double) declared.max);
    if (declared.step > 0.0f)
        f = declared.min + declared.step * std::floor ((f - declared.min) / declared.step + 0.5f);
    return std::clamp (f, declared.min, declared.max);
}

bool isFixed (const SearchOptions& o, const std::string& id)
{
    static const char* const always[] = { "linphase", "fftsize", "bypass", "null", "mix", "curve_amount", "gain_match" };
    for (const auto* a : always)
        if (id == a)
            return true;
    return std::find (o.fixedIds.begin(), o.fixedIds.end(), id) != o.fixedIds.end();
}

int threadsFor (const SearchOptions& o)
{
    return o.threads > 0 ? o.threads : (int) std::max (1u, std::thread::hardware_concurrency());
}

Candidate startingCandidate (const SearchOptions& o)
{
    Candidate c { o.start, o.startCurve };
    const bool userAmount = std::find (o.fixedIds.begin(), o.fixedIds.end(), "curve_amount") != o.fixedIds.end();
    const float amount = o.start.get ("curve_amount");
    if (! userAmount && amount != 100.0f)
    {
        c.curve = scaledBy (o.startCurve, amount * 0.01);
        c.settings.set ("curve_amount", 100.0f);
    }
    return c;
}

StretchLayout onsetLayout (const Audio& input, const std::vector<Stretch>& excerpt)
{
    std::vector<size_t> starts;
    for (const auto& s : excerpt)
        starts.push_back (s.start);

    const auto length = (size_t) std::round (kOnsetSeconds * input.sampleRate);
    const auto silence = (size_t) std::round (kOnsetSilenceSeconds * input.sampleRate);
    StretchLayout layout;
    for (const size_t start : starts)
    {
        const size_t end = std::min (input.frames(), start + length);
        if (start >= end)
            continue;
        for (const size_t before : { (size_t) 0, silence })
        {
            layout.pieces.push_back ({ start, end, layout.frames, before });
            layout.measured.push_back ({ layout.frames, layout.frames + (end - start) });
            layout.frames += end - start;
        }
    }
    return layout;
}

double excessOverConstraints (const Figures& f, const Constraints& c, bool learn)
{
    double excess = std::max (0.0, std::fabs (f.loudnessLu) - c.loudnessLu) + std::max (0.0, f.peakRiseDb - c.peakRiseDb)
                  + std::max (0.0, std::fabs (f.rangeChangeLu) - c.rangeLu) + std::max (0.0, f.spreadRiseDb - c.spreadRiseDb);
    if (learn)
        excess += std::max (0.0, std::fabs (f.slopeChangeDbPerOctave) - c.slopeChangeDbPerOctave)
                + std::max (0.0, std::fabs (f.windowEdgeShiftDb) - c.windowEdgeShiftDb);
    return excess;
}

void includeOnsetPeak (Figures& f, double startPeakRiseDb, const Constraints& c, bool learn)
{
    f.startPeakRiseDb = startPeakRiseDb;
    f.peakRiseDb = std::max (f.peakRiseDb, startPeakRiseDb);
    f.excessOverConstraints = excessOverConstraints (f, c, learn);
    f.meetsConstraints = f.excessOverConstraints == 0.0;
}

//==============================================================================
Searcher::Searcher (const Audio& in, const SearchOptions& o) : input (in), options (o), constraints (o.constraints)
{
    excerpt = chooseExcerpt (input);
    layout = layOutStretches (input, excerpt, kWarmUpSeconds);
    std::vector<Stretch> measured;
    const auto cut = cutStretches (input, excerpt, kWarmUpSeconds, measured);
    inputMeasure = measure (cut, measured);
    if (o.goal == Goal::match && o.reference != nullptr)
    {
        const double skip = o.reference->frames() > (size_t) (20.0 * o.reference->sampleRate) ? kReferenceSkipSeconds : 0.0;
        referenceMeasure = measureSkipping (*o.reference, skip);
        hasReference = true;
    }
    threads = threadsFor (o);
    for (int t = 0; t < threads; ++t)
        cores.push_back (std::make_unique<Balancer>());
}

Figures Searcher::inputFigures() const
{
    return compare (inputMeasure, inputMeasure, hasReference ? &referenceMeasure : nullptr, options.constraints);
}

std::vector<bool> Searcher::learnBands() const
{
    auto use = bumpinessBands (inputMeasure.bandDb);
    for (size_t b = 0; b < use.size(); ++b)
        use[b] = use[b] && objectiveBands[b];
    return use;
}

double Searcher::objectiveOf (const Figures& f, const Measurement&) const
{
    // Learn: the bumpiness of every band it is judged on, those outside the window included (the
    // curve and the correction act inside it only, but evening out the inside against what lies
    // outside is part of it).
    return options.goal == Goal::match ? f.distanceDb : f.bumpinessDb;
}

void Searcher::judge (Evaluation& e) const
{
    e.figures.excessOverConstraints = excessOverConstraints (e.figures, constraints, options.goal == Goal::learn);
    e.figures.meetsConstraints = e.figures.excessOverConstraints == 0.0;
}

Searcher::Key Searcher::keyOf (const Candidate& c)
{
    Key k {};
    for (int i = 0; i < kNumParameters; ++i)
    {
        const float v = c.settings.get (i);
        std::memcpy (&k[(size_t) i], &v, sizeof (float));
    }
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        std::memcpy (&k[(size_t) (kNumParameters + i)], &c.curve.gainsDb[(size_t) i], sizeof (float));
    return k;
}

std::vector<Evaluation> Searcher::evaluate (const std::vector<Candidate>& candidates, const Evaluation* toBeat)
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
            judge (results[i]); // the constraints may have changed since
            if (results[i].complete && results[i].figures.meetsConstraints)
                settled[i] = results[i].objective;
        }
        else
            todo.push_back ((int) i);
    }

    const bool canSkip = toBeat != nullptr && toBeat->figures.meetsConstraints;

    // Every piece of every candidate is a task of its own, so that the cores stay busy to the
    // end of a step; the worker that renders a candidate's last piece measures its output right
    // away, while the other goes on with the next pieces.
    const size_t numPieces = layout.pieces.size();
    // The outputs are kept from step to step: the pieces cover every sample of them.
    while (outputs.size() < todo.size())
        outputs.push_back (silenceLike (input, layout.frames));
    auto& outs = outputs;
    std::unique_ptr<std::atomic<size_t>[]> piecesDone (new std::atomic<size_t>[todo.size()]);
    for (size_t k = 0; k < todo.size(); ++k)
        piecesDone[k].store (0);

    // The caller takes the candidates in order, each only when it meets the constraints and beats
    // the one it holds: a candidate that meets them bounds everything after it, which then needs a
    // lower objective still. Such a candidate, once measured, spares the later ones that cannot
    // get below it their loudness measurement (whichever finishes first).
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
        e.objective = objectiveOf (compare (inputMeasure, m, ref, constraints, &objectiveBands), m);
        e.complete = (! canSkip || e.objective < toBeat->objective - kMinImprovementDb)
                  && ! boundedBefore ((size_t) todo[k], e.objective);
        if (e.complete)
            measureLevels (out, where, m);
        else
        {
            // Not measured: stands in as the input's, so the figures stay finite.
            m.integratedLufs = inputMeasure.integratedLufs;
            m.rangeLu = inputMeasure.rangeLu;
            m.samplePeakDb = inputMeasure.samplePeakDb;
        }
        e.figures = compare (inputMeasure, m, ref, constraints, &objectiveBands);
        e.outputBandDb = m.bandDb;
        results[(size_t) todo[k]] = e;
        if (e.complete && e.figures.meetsConstraints)
        {
            const std::lock_guard<std::mutex> lock (settledMutex);
            settled[(size_t) todo[k]] = e.objective;
        }
    };

    inParallel (todo.size() * numPieces, [&] (int worker, size_t task) {
        const size_t k = task / numPieces;
        const auto& c = candidates[(size_t) todo[k]];
        renderStretchPiece (*cores[(size_t) worker], input, layout.pieces[task % numPieces], c.settings, c.curve, outs[k]);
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

double Searcher::onsetPeakRise (const Candidate& candidate, double matchGainDb)
{
    const auto onsets = onsetLayout (input, excerpt);
    Audio out = silenceLike (input, onsets.frames);
    inParallel (onsets.pieces.size(), [&] (int worker, size_t p) {
        renderStretchPiece (*cores[(size_t) worker], input, onsets.pieces[p], candidate.settings, candidate.curve, out);
    });
    std::vector<Stretch> inputAtOnsets;
    for (const auto& p : onsets.pieces)
        inputAtOnsets.push_back ({ p.from, p.to });
    const double inputPeak = std::max (inputMeasure.samplePeakDb, samplePeakDb (input, inputAtOnsets));
    return samplePeakDb (out, onsets.measured) + matchGainDb - inputPeak;
}
} // namespace orbane::assistant
