#pragma once

// The machinery the search runs on (not part of the assistant's interface): candidates rendered
// on the analysis excerpt in parallel and measured, a cache of what was rendered, the renders
// that check a candidate's peaks at onsets, and the small helpers the stages share.

#include "ClosedLoop.h"
#include "Render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace orbane::assistant
{
/** What a render runs with. */
struct Candidate
{
    ParameterValues settings;
    BalanceCurve curve;
};

struct Evaluation
{
    Figures figures;
    double objective = 0.0;
    bool complete = true;           // loudness, range and peak measured
    bool onsetsChecked = false;     // the onset renders' peak is in the figures
    std::vector<double> outputBandDb; // the output's long-term 1/3-octave levels
};

// A step must improve the objective by this much (dB) to be taken: differences below it are
// measurement noise, and ignoring them keeps the search from wandering.
constexpr double kMinImprovementDb = 0.002;

/** True when a is better than b: meeting the constraints first, then the objective. */
bool better (const Evaluation& a, const Evaluation& b);

/** Clearly better than the input: by 3 % and 0.05 dB at least. */
bool clearlyBetter (double after, double before);

/** A plain value on the parameter's grid and inside its range, snapped in single precision as
    the plug-in's parameters snap it. */
float legalValue (int index, double v);

/** True for what the search leaves alone: the user's own choices, and always the engine, the
    FFT size, bypass, null, mix and the Curve amount. */
bool isFixed (const SearchOptions& o, const std::string& id);

/** The threads a search may use: as many as asked, or one per core. */
int threadsFor (const SearchOptions& o);

/** What the reference's figures leave out at its start (when it is over 20 s long), in seconds:
    as the reports on a rendered file leave out. */
constexpr double kReferenceSkipSeconds = 5.0;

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

/** Runs task(worker, 0 ... count-1) on up to `threads` threads, this one among them; no task
    starts once `cancel` (when given) is set. */
template <typename Task>
void inParallel (int threads, size_t count, const std::atomic<bool>* cancel, Task&& task)
{
    std::atomic<size_t> next { 0 };
    auto work = [&] (int worker) {
        for (size_t k; (k = next.fetch_add (1)) < count;)
        {
            if (cancel != nullptr && cancel->load())
                return;
            task (worker, k);
        }
    };
    const int n = (int) std::min<size_t> ((size_t) std::max (threads, 1), count);
    std::vector<std::thread> pool;
    for (int t = 1; t < n; ++t)
        pool.emplace_back (work, t);
    work (0);
    for (auto& t : pool)
        t.join();
}

/** The candidate the search starts from: the start's settings with the curve it applies, at a
    Curve amount of 100 % unless the user fixed the amount. */
Candidate startingCandidate (const SearchOptions& o);

/** The onsets a candidate is checked at on the excerpt: the start of every stretch, rendered from
    the balancer's rest state and after 2 s of silence (the input's own start is checked over the
    whole input, where loudness matching sets the gain the peak is judged at). */
StretchLayout onsetLayout (const Audio& input, const std::vector<Stretch>& excerpt);

/** The figures with the peak rise of the onset renders folded in (and the constraints re-checked). */
void includeOnsetPeak (Figures& f, double startPeakRiseDb, const Constraints& c, bool learn);

/** Measures a candidate's output for `goal`: the figures, with the bands the objective counts. */
class Searcher
{
public:
    Searcher (const Audio& input, const SearchOptions& options);

    Figures inputFigures() const;

    /** The objective: the bumpiness compare() measures (40 Hz to 12.5 kHz), or the distance. */
    double objectiveOf (const Figures& f, const Measurement& out) const;

    /** The bands learn's curve acts on: bumpiness bands of the input, inside the window. */
    std::vector<bool> learnBands() const;

    /**
        Renders and measures every candidate (in parallel), in the order given. With `toBeat`
        meeting the constraints, a candidate whose objective does not beat it is left without its
        loudness figures (marked incomplete): it cannot win now, nor later, since the best only
        gets better.
    */
    std::vector<Evaluation> evaluate (const std::vector<Candidate>& candidates, const Evaluation* toBeat = nullptr);

    /** The peak rise after loudness matching (by `matchGainDb`) of the candidate's onset renders
        over the input's peak (on the excerpt or at those onsets, whichever is higher). */
    double onsetPeakRise (const Candidate& candidate, double matchGainDb);

    bool cancelled() const { return options.cancel != nullptr && options.cancel->load(); }

    /** Judges the figures against `constraints` (meetsConstraints, excessOverConstraints). */
    void judge (Evaluation& e) const;

    /** Runs task(worker, 0 ... count-1) on up to `threads` threads; stops early when cancelled. */
    template <typename Task>
    void inParallel (size_t count, Task&& task)
    {
        assistant::inParallel (threads, count, options.cancel, std::forward<Task> (task));
    }

    const Audio& input;
    SearchOptions options; // a copy: match raises its peak limit by what its curve alone does
    Constraints constraints; // what evaluate judges by: the options' or, for a while, tighter ones
    std::vector<Stretch> excerpt;
    StretchLayout layout; // the excerpt's pieces, each with its warm-up before it
    Measurement inputMeasure, referenceMeasure; // the excerpt's; the whole reference's (past kReferenceSkipSeconds)
    bool hasReference = false;
    int threads = 1;
    int rendered = 0;
    std::vector<bool> objectiveBands = bandsInside (20.0, 20000.0);

private:
    /** Bit patterns of all the values and curve points: equal keys render equally. */
    using Key = std::array<std::uint32_t, kNumParameters + BalanceCurve::kPoints>;
    static Key keyOf (const Candidate& c);

    std::map<Key, Evaluation> cache;
    std::vector<std::unique_ptr<Balancer>> cores; // one per worker, kept prepared between renders
    std::vector<Audio> outputs;                   // rendered candidates, reused by every step
};

/** Lists in result.chosen the values of result.settings that differ from the start's. */
void listChosen (SearchResult& result, const SearchOptions& options);

/** A milder version of `chosen`: its range at `rangeShare` (when the user left it free) and its
    curve's change from the start's curve at `curveShare`. */
Candidate milderVersion (const SearchOptions& o, const Candidate& chosen, double rangeShare, double curveShare);

/** Whether milderVersion can differ from `chosen`. */
bool canBeMilder (const SearchOptions& o, const Candidate& chosen);

/**
    The curve stage: from the candidate `base` (evaluated as `baseEval`), derives the curve that
    evens out (learn) or matches (match) what its output leaves, renders it at a few strengths,
    then refines once from the best curved output; the curves start from the base and from it at
    less range. With `checkOnsets`, only those of them that do not burst at onsets (else the base
    at no range), and the best curved candidates are checked at onsets in turn: the first that
    does not burst is taken (else the best base). Returns the best candidate (the base when no
    curve beats it) and sets `eval` to its evaluation.
*/
Candidate chooseCurve (Searcher& s, const Candidate& base, const Evaluation& baseEval, Evaluation& eval, bool checkOnsets);
} // namespace orbane::assistant
