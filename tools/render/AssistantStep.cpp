/*
 * Searches for better plug-in settings and a balance curve, puts them into the host and reports
 * what they gained. The constructor searches and applies the outcome; if the search asks for it, a
 * second thread then checks that outcome on the whole input while the caller carries on. That
 * thread works on the shared result, so changedByCheck() has to collect it before inputFigures()
 * or report() read it. When the check rejects or softens the choice, changedByCheck() rolls the
 * host back, applies the new outcome and returns true, because audio rendered with the earlier
 * settings no longer matches.
 */
#include "AssistantStep.h"

#include "CurveFile.h"
#include "HostSettings.h"
#include "assistant/ClosedLoop.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orbane::render
{
namespace
{
double percentChange (double before, double after) { return before > 0.0 ? 100.0 * (after - before) / before : 0.0; }

// The distance is printed only when matching, since learning has no reference to measure against.
// The last three figures are changes rather than levels, hence their forced sign.
void printFigures (const char* label, const assistant::Figures& f, bool match)
{
    std::printf ("  %-8s bumpiness %6.2f dB", label, f.bumpinessDb);
    if (match)
        std::printf (", distance to the reference %6.2f dB", f.distanceDb);
    std::printf (", peak %+5.2f dB, loudness range %+5.2f LU, band spread %+5.2f dB\n", f.peakRiseDb, f.rangeChangeLu,
                 f.spreadRiseDb);
}
} // namespace

// Blocks until the search is done and leaves the host with the chosen settings. With neither
// learning nor a reference asked for, it returns early: active is not set here, no check is
// started and the host is untouched.
AssistantStep::AssistantStep (RenderHost& h, const std::vector<ParamInfo>& parameters, const Options& options, const Audio& input,
                              const Audio& ref, std::string* batchSummary)
    : host (h), params (parameters), o (options), in (input), summary (batchSummary)
{
    if (! o.learn && o.matchRef.empty())
        return;
    active = true;

    namespace as = orbane::assistant;
    // Learning wins when both options are given; the reference is then left out, and report()
    // tests o.learn in the same way.
    search.goal = o.learn ? as::Goal::learn : as::Goal::match;
    search.reference = o.learn ? nullptr : &ref;
    // Taken before anything is applied. The starting curve is also what chosenCurve() falls back
    // to and what report() compares with to tell a chosen curve from a kept one.
    search.start = currentValues (host);
    search.startCurve = currentCurve (host);
    // Zero or a negative width keeps the search's own default.
    if (o.smoothingOctaves > 0.0)
        search.smoothingOctaves = o.smoothingOctaves;
    curveInForce = search.startCurve;
    // The user's own choices stay as they are.
    for (const auto& a : o.sets)
        search.fixedIds.push_back (a.id);
    // A batch runs files side by side, one search each on one thread.
    search.threads = summary != nullptr ? 1 : 0;
    search.checkOnWhole = summary != nullptr;

    // Progress goes to stderr, so a redirected report on stdout stays free of it. A batch shows
    // none, even when asked.
    const bool showProgress = summary == nullptr && (o.progress || isatty (STDERR_FILENO));
    const char* verb = o.learn ? "learning" : "matching";
    if (showProgress)
        search.progress = [verb] (int done, int planned) {
            // The carriage return rewrites the same terminal line on each call.
            std::fprintf (stderr, "\r%s: %d of %d candidate settings rendered", verb, done, planned);
        };

    result = as::search (in, search);
    // The search's renders of the excerpt are freed now, but the allocator keeps the pages of
    // its threads' arenas: given back, they leave room for the plug-in's render of a long file.
    malloc_trim (0);
    // The 40 blanks wipe the tail of the longer progress text that this line overwrites.
    if (showProgress)
        std::fprintf (stderr, "\r%s: done%40s\n", verb, "");
   #if ORBANE_TEST_HOOKS
    // Tests choose the curve when they need a known one.
    if (const char* csv = std::getenv ("ORBANE_TEST_CHOSEN_CURVE"); csv != nullptr && result.found)
        result.curve = readCurveFile (csv);
   #endif

    // The chosen settings are applied before the check starts: it may change the result.
    const bool checkDue = result.wholeCheck.due;
    // Must be saved before applyChosen() changes the host: this is the state that changedByCheck()
    // returns to.
    if (checkDue)
        stateBefore = host.saveState();
    applyChosen();
    // From here until check.get() the thread may be changing result, so nothing else may touch it.
    // The thread holds this object's address, so the object must stay in place until the check has
    // ended.
    if (checkDue)
        check = std::async (std::launch::async, [this] { as::checkOnWhole (in, search, result); });
}

// The curve the host should have for the current result: the found one, or the starting one if
// nothing was found or the whole-file check turned it down. Either is limited before use, so a
// starting curve outside the limits comes back changed.
BalanceCurve AssistantStep::chosenCurve() const
{
    auto curve = result.found && ! result.failedOnWhole ? result.curve : search.startCurve;
    curve.limit();
    return curve;
}

// Runs once after the search and again after a check that changed the result. It sets only the
// parameters listed in result.chosen; the others keep the value the host already has.
void AssistantStep::applyChosen()
{
    InputEvents chosen;
    // All events share sample 0, and add() puts each one after those at the same time, so the
    // order of result.chosen is kept.
    for (const auto& c : result.chosen)
        chosen.add (0, orbaneClapParamId (c.id.c_str()), toNormalised (host, params, { c.id, c.text() }));
    host.setParamsNow (chosen);
    // After the values: the state that carries the curve carries them too.
    curveInForce = chosenCurve();
    if (curveInForce != currentCurve (host))
        setCurve (host, curveInForce);
}

// The check thread uses members of this object, so it has to end before they are destroyed. Unlike
// get(), wait() does not rethrow an exception from the check, which must not leave a destructor.
AssistantStep::~AssistantStep()
{
    if (check.valid())
        check.wait();
}

// Waits for the check and returns true if the host now has other settings than the constructor
// applied. An exception thrown by the check comes out here. get() empties the future, so a second
// call returns false.
bool AssistantStep::changedByCheck()
{
    if (! check.valid())
        return false;
    check.get();
   #if ORBANE_TEST_HOOKS
    // Tests follow a turned-down check through the second render: real material rarely gets there.
    if (std::getenv ("ORBANE_TEST_TURN_DOWN_ON_WHOLE") != nullptr && ! result.failedOnWhole)
    {
        // Sets every field that the code below and report() read for a rejected choice, with an
        // empty chosen list so that applyChosen() changes no parameter.
        result.failedOnWhole = true;
        result.found = false;
        result.milder = false;
        result.settings = search.start;
        result.curve = search.startCurve;
        result.chosen.clear();
    }
    // ... and through a milder version of the chosen settings (here: their range at 0.5).
    if (std::getenv ("ORBANE_TEST_MILDER_ON_WHOLE") != nullptr && result.found && ! result.milder)
    {
        result.milder = true;
        result.settings.set ("range", 0.5f);
        // The old range entry goes first, so the list holds just one value for that parameter.
        result.chosen.erase (std::remove_if (result.chosen.begin(), result.chosen.end(), [] (const auto& c) { return c.id == "range"; }),
                             result.chosen.end());
        result.chosen.push_back ({ "range", 0.5, assistant::stepDecimals (parameterIndex ("range")) });
    }
   #endif
    if (! result.failedOnWhole && ! result.milder)
        return false;
    // The rollback comes before applying: a parameter from the first choice that is absent from
    // the new list would otherwise keep its value.
    host.loadState (stateBefore);
    applyChosen();
    restored = true;
    return true;
}

// The input figures to compare result.result with. A milder choice was measured over the whole
// input, so its starting figures must come from there too, not from the excerpt.
const assistant::Figures& AssistantStep::inputFigures() const
{
    return result.milder ? result.wholeInput : result.input;
}

// Call it after changedByCheck(), as it reads result without waiting for the check.
void AssistantStep::report() const
{
    if (! active)
        return;
    const bool match = ! o.learn;
    std::string line;
    // Gives id=value pairs with single spaces between them and none in front.
    for (const auto& c : result.chosen)
        line += (line.empty() ? "" : " ") + c.id + "=" + c.text();
    const bool curveChosen = curveInForce != search.startCurve;
    if (curveChosen)
    {
        char buf[80];
        std::snprintf (buf, sizeof (buf), "%scurve %+.2f/%+.2f dB", line.empty() ? "" : " ", (double) curveInForce.largestBoostDb(),
                       (double) curveInForce.largestCutDb());
        line += buf;
    }
    // The curve in force afterwards, whether chosen now or kept.
    const auto curveLine = std::string ("balance curve ") + (curveChosen ? "chosen: " : "kept: ") + curveSummary (curveInForce)
                           + (curveChosen && o.curveOut.empty() ? " (--curve-out FILE writes its points)" : "") + "\n";
    // A batch gets one piece of text without a line break, appended to the caller's string, and
    // nothing on stdout.
    if (summary != nullptr)
    {
        char buf[200];
        if (result.failedOnWhole)
            std::snprintf (buf, sizeof (buf), "%s: the excerpt's best did not hold up over the whole file, settings kept; ",
                           o.learn ? "learn" : "match");
        else if (! result.found)
            std::snprintf (buf, sizeof (buf), "%s: nothing clearly better found, settings kept; ", o.learn ? "learn" : "match");
        else
        {
            const auto& before = inputFigures();
            const char* where = result.milder ? "over the whole file, with less range" : "on the excerpt";
            if (match)
                std::snprintf (buf, sizeof (buf), "matched (distance %.2f -> %.2f dB %s) ", before.distanceDb, result.result.distanceDb,
                               where);
            else
                std::snprintf (buf, sizeof (buf), "learned (bumpiness %.2f -> %.2f dB %s) ", before.bumpinessDb,
                               result.result.bumpinessDb, where);
        }
        *summary += buf + line;
        return;
    }

    std::printf ("%s: %d candidate settings rendered through the balancer on an analysis excerpt of", o.learn ? "learn" : "match",
                 result.candidates);
    // Excerpt bounds are sample positions: 480000 at 48 kHz prints as 10.0 s.
    for (const auto& s : result.excerpt)
        std::printf (" %.1f-%.1f s", (double) s.start / in.sampleRate, (double) s.end / in.sampleRate);
    std::printf ("\n  measured on the excerpt, after loudness matching:\n");
    printFigures ("input", result.input, match);
    // The excerpt's best as measured there (after the check, `result` holds the whole input's
    // figures of what was kept).
    printFigures ("output", result.ranked.empty() ? result.result : result.excerptBest, match);
    if (result.milder)
    {
        if (result.finalist == assistant::SearchResult::Finalist::curveAlone)
            std::printf ("  over the whole input the curve alone (no range) does better than the best of them:\n");
        else
            std::printf ("  over the whole input the best of them went past a constraint or did less; with less range it holds there:\n");
        printFigures ("input", result.wholeInput, match);
        printFigures ("whole", result.whole, match);
    }
    if (result.failedOnWhole)
    {
        std::printf ("  over the whole input the best of them does not hold up:\n");
        printFigures ("whole", result.whole, match);
        std::printf ("the settings stay as they were%s\n", restored ? " (the file was rendered again with them)" : "");
        std::fputs (curveLine.c_str(), stdout);
        return;
    }
    if (! result.found)
    {
        std::printf ("no candidate met the constraints (peak +2 dB, loudness range 1 LU, band spread +1.5 dB) and %s\n"
                     "clearly (by 3 %%); the settings stay as they were\n",
                     match ? "came closer to the reference" : "evened out the balance");
        std::fputs (curveLine.c_str(), stdout);
        return;
    }
    const double before = match ? inputFigures().distanceDb : inputFigures().bumpinessDb;
    const double after = match ? result.result.distanceDb : result.result.bumpinessDb;
    std::printf ("  %s %.1f %%\n", match ? "distance" : "bumpiness", percentChange (before, after));
    if (! result.ranked.empty())
    {
        // Chosen on the excerpt, confirmed on the whole: every finalist's figure there.
        auto objective = [match] (const assistant::Figures& f) { return match ? f.distanceDb : f.bumpinessDb; };
        const double excerptBefore = objective (result.input), wholeBefore = objective (result.wholeInput);
        using F = assistant::SearchResult::Finalist;
        // The excerpt's best is the first finalist rendered as it was chosen (a curve alone when
        // its range is 0).
        const auto excerptBest = std::find_if (result.ranked.begin(), result.ranked.end(), [&] (const auto& r) {
            // A curve alone counts as the excerpt's best only when it is the sole finalist; among
            // several it is a rival to the best.
            return r.kind == F::excerptBest || (r.kind == F::curveAlone && result.ranked.size() == 1);
        });
        // Each percentage uses the input figure of its own span, as the excerpt and the whole file
        // start from different values.
        if (excerptBest != result.ranked.end())
            std::printf ("  excerpt's best: %s %.1f %% on the excerpt, %.1f %% over the whole input\n", match ? "distance" : "bumpiness",
                         percentChange (excerptBefore, objective (result.excerptBest)),
                         percentChange (wholeBefore, objective (excerptBest->whole)));
        for (const auto& r : result.ranked)
        {
            std::printf ("    %-22s range %.2f: %+6.1f %% over the whole input (peak %+.2f dB, loudness range %+.2f LU)%s",
                         r.kind == F::curveAlone ? "the curve alone" : r.kind == F::lessRange ? "with less range" : "as chosen",
                         (double) r.range, percentChange (wholeBefore, objective (r.whole)), r.whole.peakRiseDb, r.whole.rangeChangeLu,
                         r.holds ? "" : ", does not hold up");
            // A distance of 0 is treated as not measured, and the excerpt figure is then left out.
            if (r.kind == F::curveAlone && match && result.curveAloneExcerpt.distanceDb > 0.0)
                std::printf (", %+.1f %% on the excerpt", percentChange (excerptBefore, objective (result.curveAloneExcerpt)));
            std::printf ("\n");
        }
        const char* kept = result.finalist == F::curveAlone && result.ranked.size() == 1 ? "the curve alone"
                         : result.finalist == F::curveAlone ? "the curve alone (the moving correction did not improve on it)"
                         : result.finalist == F::lessRange  ? "the chosen settings with less range"
                                                            : "the excerpt's best";
        std::printf ("  kept: %s, %s %.1f %% over the whole input\n", kept, match ? "distance" : "bumpiness",
                     percentChange (wholeBefore, objective (result.whole)));
    }
    if (match && result.peakLimitDb != 0.0)
        std::printf ("  peaks: the curve alone moves the sample peak by %+.2f dB (up to %+.0f dB allowed) and the loudness range\n"
                     "  by %+.2f LU (up to %.0f LU); the moving correction adds at most %.0f dB and %.0f LU on top.\n"
                     "  The output may clip without a limiter after the plug-in.\n",
                     result.curvePeakRiseDb, assistant::kMatchCurvePeakRiseDb, result.curveRangeChangeLu, assistant::kMatchCurveRangeLu,
                     search.constraints.peakRiseDb, search.constraints.rangeLu);
    // The renders are compared at equal loudness; the plug-in plays the chosen settings at the
    // level loudness matching takes back.
    const auto& played = result.ranked.empty() ? result.result : result.whole;
    // The sign is flipped because the figure is the gain that matching applied: a gain of -1.5 dB
    // means the settings play 1.5 LU louder.
    std::printf ("  level as played (Gain Match off): %+.2f LU\n", -played.matchGainDb);
    std::printf ("chosen settings:\n");
    for (const auto& c : result.chosen)
        std::printf ("  --set %s=%s\n", c.id.c_str(), c.text().c_str());
    for (const auto& a : o.sets)
        std::printf ("  (%s kept as you set it)\n", a.id.c_str());
    std::fputs (curveLine.c_str(), stdout);
}
} // namespace orbane::render
