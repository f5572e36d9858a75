#pragma once

// The balancing assistant. It does not predict what a setting will do: it renders candidate
// settings through the balancer core on an analysis excerpt of the material, measures what comes
// out (Measure.h) and keeps the best candidate that meets the constraints. A candidate is a set of
// parameter values together with a balance curve (dsp/BalanceCurve.h), the static correction
// beside the moving one.
//
//  learn: minimises the output's bumpiness (its 1/3-octave levels from 40 Hz to 12.5 kHz around
//         their own best-fit line);
//  match: minimises the output's distance to a reference's balance (25 Hz to 16 kHz).
//
// Constraints, on the output after loudness matching: integrated loudness within 0.3 LU of the
// input's, sample peak at most 2 dB higher (over all of the output, its start included, rendered
// from the balancer's rest state and after silence), loudness range within 1 LU, and no band
// pumping (the spread over time of no 1/3-octave band's 400 ms level rises by more than 1.5 dB).
// Learn also keeps the material's own overall slope (within 0.5 dB per octave): it evens out bumps
// around the material's balance, it does not re-voice it, and it never opens the HPF/LPF window
// over roll-offs that the open-loop fit left out; it acts on what lies inside that window, and the
// bumpiness it minimises counts every band from 40 Hz to 12.5 kHz in use (the inside is evened out
// against what lies outside too).
//
// Match's curve comes first (CurveFit.h): the difference between the long-term spectra of the
// whole input and the whole reference, smoothed only by the Smoothing width, at the largest share
// whose curve alone (the moving correction at no range) meets the constraints on the excerpt, its
// peaks allowed up to kMatchCurvePeakRiseDb. The moving settings are then searched with that
// curve in place, for what it leaves; on the excerpt the reference counts as it would sound in the
// excerpt's passages (its balance plus the excerpt's difference from the whole input), so that they
// do not chase what only the excerpt holds.
//
// Learn's moving settings come first, within 3/4 of the limits (the curve gets the rest of the
// margin): the open-loop fit (OpenLoopFit.h) is the starting point (for both goals); joint samples
// around it, drawn from a fixed sequence, look at settings that only work together (depth, speed,
// gating and clamp); coordinate passes over the settings that decide the outcome on real material
// then go on from the best of them, from a coarse grid to finer steps. Learn's curve comes next:
// derived from what the chosen settings, and the same at 2/3 and 1/3 of their range, render (those
// of them that burst at onsets left out), it evens out the smoothed spectrum the moving correction
// leaves (narrow dips left alone, steps of 1.5 dB at most from one point to the next), at a
// strength chosen by rendering a few, then refined once from what the curved output still leaves.
//
// A candidate is proposed only when it improves the objective clearly (by 3 % and 0.05 dB at
// least) and does not burst at onsets (the excerpt's stretches rendered from rest and after 2 s of
// silence). Chosen on the excerpt, it is confirmed over the whole input (rendered from rest, its
// start after silence too, and measured as it renders): the finalists (the curve alone, the choice
// at half its range and the choice itself) are ranked there on the constraints and the objective,
// and the moving correction stays only when the whole input comes out better with it than with
// the curve alone. When the choice breaks a constraint there, milder versions aimed just inside
// it are tried before the assistant gives up.
//
// Candidates of one step are rendered in parallel; the result depends only on the input, the
// reference, the settings and the curve given, never on the number of threads.

#include "Audio.h"
#include "Measure.h"
#include "OpenLoopFit.h"
#include "dsp/BalanceCurve.h"
#include "dsp/Parameters.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace orbane::assistant
{
enum class Goal
{
    learn,
    match
};

struct Constraints
{
    double loudnessLu = 0.3;   // integrated loudness after matching, either way
    double peakRiseDb = 2.0;   // sample peak after loudness matching
    double rangeLu = 1.0;      // loudness range, either way
    double spreadRiseDb = 1.5; // largest rise of a band's spread over time
    double slopeChangeDbPerOctave = 0.5; // learn only: the material's own overall slope stays
    double windowEdgeShiftDb = 1.5;      // learn only: what lies outside the window moves with the rest
};

/** What a rendered output measures against the input (and the reference). */
struct Figures
{
    double bumpinessDb = 0.0;
    double distanceDb = 0.0;     // to the reference (match only)
    double loudnessLu = 0.0;     // output minus input after loudness matching
    double peakRiseDb = 0.0;     // sample peak after loudness matching minus the input's (the start's
                                 // renders from rest and after silence included once they are made)
    double startPeakRiseDb = 0.0; // the same, of those renders alone (0 until they are made)
    double rangeChangeLu = 0.0;  // loudness range of the output minus the input's
    double spreadRiseDb = 0.0;   // the largest rise of a band's spread over time
    double slopeChangeDbPerOctave = 0.0; // of the best-fit line over log-frequency
    double windowEdgeShiftDb = 0.0;      // change outside the window minus change inside it
    double matchGainDb = 0.0;    // the gain loudness matching applies
    bool meetsConstraints = true;
    double excessOverConstraints = 0.0; // how far past the constraints, summed (0 when met)
};

/** The figures of `output` against `input` measured on the same stretches of both. Bumpiness
    counts the bands bumpinessBands() gives, distance, slope and spread the bands in use from
    25 Hz to 16 kHz. */
Figures compare (const Measurement& input, const Measurement& output, const Measurement* reference,
                 const Constraints& constraints = {}, const std::vector<bool>* window = nullptr);

/** The sum of how far these figures go past the constraints, for `goal` (0 when they meet them). */
double excessOverConstraints (const Figures& f, const Constraints& c, bool learn);

/** The 1/3-octave bands whose centres lie inside an HPF/LPF window. */
std::vector<bool> bandsInside (double hpfHz, double lpfHz);

/** The assistant's default smoothing, in octaves. */
constexpr double kDefaultSmoothingOctaves = 1.0 / 3.0;

/** Match: how far its curve alone may lift the sample peak (after loudness matching), in dB. The
    moving correction then adds at most Constraints::peakRiseDb on top of what the curve alone
    does (or of none, when the curve lowers the peaks). A static EQ that restores a cut raises
    the peaks as any EQ does; the output may clip without a limiter after the balancer. */
constexpr double kMatchCurvePeakRiseDb = 6.0;
/** Match: how far its curve alone may move the loudness range, either way, in LU: a static EQ
    reweights the loudness of what it lifts or cuts, it does not pump, and restoring a broad
    balance error moves the range by a little over 1 LU on real music. The moving correction
    then moves it by at most Constraints::rangeLu further. */
constexpr double kMatchCurveRangeLu = 3.0;

struct SearchOptions
{
    Goal goal = Goal::learn;
    const Audio* reference = nullptr; // match only

    /** The settings in force; the ids in `fixedIds` (the user's own choices) stay as they are, and
        so do the engine, the FFT size, bypass, null and mix. */
    ParameterValues start;
    std::vector<std::string> fixedIds;
    /** The balance curve in force: the starting point of the curve the search chooses. It applies
        at the start's Curve amount; the search renders at 100 % with the amount baked into the
        curve's points (unless the user fixed "curve_amount"). */
    BalanceCurve startCurve;
    /** False: the curve stays as it is (startCurve) and only the settings are searched. */
    bool searchCurve = true;
    Constraints constraints;
    int threads = 0; // 0: one per core

    /** Called on the calling thread after every step, with candidates rendered and planned. */
    std::function<void (int done, int planned)> progress;
    /** Set from another thread to stop early; the best settings found so far are returned. */
    const std::atomic<bool>* cancel = nullptr;

    /** How widely the spectra the balance curve follows are smoothed, in octaves (1/3, 2/3 or 1;
        finer than 1/3 is the bands themselves): match's curve follows the smoothed difference
        to the reference, learn's evens out the smoothed spectrum. */
    double smoothingOctaves = kDefaultSmoothingOctaves;

    /** False: search stops at the excerpt's best and leaves the check over the whole input to
        the caller (checkOnWhole), which can render the settings meanwhile. */
    bool checkOnWhole = true;
};

struct SearchResult
{
    ParameterValues settings;          // the chosen settings, fixed ones included
    BalanceCurve curve;                // the chosen balance curve (strength and limits baked into its points;
                                       // it applies with Curve at 100 %); startCurve when nothing was found
    std::vector<ChosenValue> chosen;   // the searched values that differ from the start
    Figures input;                     // the input measured against itself (bumpiness, distance)
    Figures result;                    // the chosen settings' rendered output, on the excerpt
    std::vector<Stretch> excerpt;      // the analysis excerpt, in input samples
    int candidates = 0;                // settings rendered and measured
    bool found = false;                // a candidate met the constraints and clearly improved on the input,
                                       // on the excerpt and then on the whole input
    bool failedOnWhole = false;        // the excerpt's best broke a constraint (or did not improve) on the whole input
    Figures whole;                     // the chosen settings (else the excerpt's best), rendered and measured on the whole input
    Figures wholeInput;                // the input measured against itself on the whole input
    bool milder = false;               // the excerpt's best went past a constraint on the whole input; the settings
                                       // are it with less range and a weaker curve, and `result` holds their figures
                                       // on the whole input
    bool milderAtOnsets = false;       // the excerpt's best burst at onsets; the settings are it with less range and
                                       // a weaker curve, or the curve alone (range 0); `result` on the excerpt
    bool cancelled = false;
    AssistantResult openLoop;          // the starting point

    /** Over the whole input the finalists are ranked: the excerpt's best, it at less range, and
        the curve alone (the moving correction at no range). `finalist` names the one kept. */
    enum class Finalist
    {
        excerptBest,
        lessRange,
        curveAlone,
        none
    };
    Finalist finalist = Finalist::none;
    struct Ranked
    {
        Finalist kind = Finalist::none;
        float range = 0.0f;   // its range setting
        Figures whole;        // over the whole input
        bool holds = false;   // met the constraints there and improved on the input
    };
    std::vector<Ranked> ranked;        // every finalist rendered over the whole input, in the order rendered
    bool curveAlone = false;           // the kept settings are the curve alone: the moving correction did not
                                       // improve on it over the whole input (or did not hold up)
    Figures excerptBest;               // the excerpt's best on the excerpt (what `result` held before the check)
    Figures curveAloneExcerpt;         // match: the curve alone on the excerpt (onsets included)
    double curvePeakRiseDb = 0.0;      // match: what the curve alone does to the sample peak on the excerpt
    double curveRangeChangeLu = 0.0;   // match: what the curve alone does to the loudness range on the excerpt
    double peakLimitDb = 0.0;          // match: the peak limit the moving correction was held to (curve's rise + 2 dB)

    /** What the check over the whole input needs; `due` while it has yet to be made. */
    struct WholeCheck
    {
        bool due = false;
        std::vector<bool> objectiveBands; // the bands the objective counts
        Measurement reference;
        bool hasReference = false;
    } wholeCheck;
};

/** The analysis excerpt: the loudest stretches of the material that do not overlap, 10 s each,
    at least `minSeconds` in all, or nearly the whole input when it is not much longer. */
std::vector<Stretch> chooseExcerpt (const Audio& input, double minSeconds = 30.0);

/** How long the balancer runs before a stretch it is measured on, in seconds. */
constexpr double kWarmUpSeconds = 3.0;

/** The silence before the start renders that check the peaks at onsets, in seconds. */
constexpr double kOnsetSilenceSeconds = 2.0;

SearchResult search (const Audio& input, const SearchOptions& options);

/**
    The check over the whole input that a search with `checkOnWhole` false left due. The
    finalists are rendered over the whole input from the balancer's rest state, side by side, and
    measured as they render (never kept), with the input's start after 2 s of silence; they are
    judged as the search judges the excerpt (the sample peak over all of the output, its start
    included; the other figures leave out the first 5 s, at most a quarter of it, as the reports on
    a rendered file do). The finalists: the curve alone (range 0, when the range is free and the
    curve is not flat), the choice at half its range, and the choice itself. Of those that meet the
    constraints and improve on the input, the best is kept; a later one only when it is better than
    the one before (finalist and curveAlone say which; milder true when it is not the choice).
    Match judges the curve alone's peaks against kMatchCurvePeakRiseDb and its loudness range
    against kMatchCurveRangeLu, and the others' against the limits on top of what the curve alone
    does. When the choice itself breaks a constraint or does not improve on the input, milder
    versions are tried instead: their range and the curve's change from the start's at the share
    that should bring the figures back just inside the constraints, beside it the range at half of
    that with more of the curve (at 2/3 when it broke none), and the curve alone; when none holds
    up, both at the share that the line through the full correction's figures and the first one's
    points to (they seldom fall in proportion all the way to none), or at half of it when that broke
    none. When none does, settings and curve go back to the start (found false, failedOnWhole true,
    chosen empty). Every finalist's figures are in `ranked`. Nothing to do when no check is due.
    Thread-safe for distinct results.
*/
void checkOnWhole (const Audio& input, const SearchOptions& options, SearchResult& result);

/** Renders these settings and this curve on the excerpt the search would use and measures them
    as it does (onsets not included). */
Figures evaluateOnExcerpt (const Audio& input, const ParameterValues& settings, const BalanceCurve& curve = {},
                           const Audio* reference = nullptr, const Constraints& constraints = {});

/** Decimal places of a parameter's step (0.1 -> 1). */
int stepDecimals (int parameterIndex);
} // namespace orbane::assistant
