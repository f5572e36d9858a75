#include "Finish.h"

#include "HostSettings.h"
#include "assistant/Analysis.h"
#include "assistant/ClosedLoop.h"
#include "assistant/Measure.h"
#include "assistant/OpenLoopFit.h"
#include "Loudness.h"
#include "Plot.h"

#include <algorithm>
#include <future>
#include <cmath>
#include <cstdio>

namespace orbane::render
{
using namespace orbane::assistant;

std::future<Loudness> startInputLoudness (const FinishOptions& o, const Audio& in)
{
    if (! o.loudnessMatch)
        return {};
    return std::async (std::launch::async, [&in] { return measureLoudness (in); });
}

namespace
{
// A learn's or match's figures on the whole output: input and output compared where they line up,
// the first 5 s left out (the detectors start from silence) unless the file is short.
struct AssessedRange
{
    double skipSeconds;
    Stretch input, output;
};

AssessedRange assessedRange (const FinishOptions& o, const Audio& in, uint32_t latency)
{
    const size_t n = in.frames();
    const size_t shift = o.compensate ? 0 : std::min<size_t> (latency, n);
    const double skip = n > (size_t) (4.0 * kWarmUpSeconds * in.sampleRate) ? 5.0 : 0.0;
    const auto skipped = (size_t) (skip * in.sampleRate);
    return { skip, { skipped, n - shift }, { skipped + shift, n } };
}

InputAssessment assessInput (const FinishOptions& o, const Audio& in, const Audio& ref, uint32_t latency)
{
    InputAssessment a;
    a.input = measure (in, { assessedRange (o, in, latency).input });
    if (o.match)
        a.reference = measureSkipping (ref, ref.frames() > (size_t) (20.0 * ref.sampleRate) ? 5.0 : 0.0);
    return a;
}
} // namespace

std::future<InputAssessment> startInputAssessment (const FinishOptions& o, const Audio& in, const Audio& ref, uint32_t latency,
                                                   bool batch)
{
    if (batch || ! (o.learn || o.match))
        return {};
    return std::async (std::launch::async, [o, &in, &ref, latency] { return assessInput (o, in, ref, latency); });
}

Afterwards finishOutput (const RenderHost& host, const FinishOptions& o, const Audio& in, const Audio& ref, Audio& out,
                         uint32_t latency, std::string* summary, std::future<Loudness> inputLoudness,
                         std::future<InputAssessment> inputAssessment)
{
    Afterwards after;
    if (! inputLoudness.valid())
        inputLoudness = startInputLoudness (o, in);

    // The stretch of output that corresponds to the input, for the spectra.
    const size_t n = in.frames();
    const size_t shift = o.compensate ? 0 : std::min<size_t> (latency, n);
    Spectrum inSpec, outSpec;
    CurrentSettings current;
    BalanceCurve curve;
    double curveScale = 1.0;
    if (! o.plot.empty())
    {
        const auto values = currentValues (host);
        current = currentSettings (values);
        curve = currentCurve (host);
        curveScale = values.get ("curve_amount") / 100.0;
        inSpec = longTermSpectrum (in, 0, n - shift);
        outSpec = longTermSpectrum (out, shift, n);
    }

    // What the chosen settings did to this file, measured on the output itself. Its figures
    // compare input and output at equal loudness, so the loudness-match gain below, applied
    // afterwards, does not change them.
    const bool assisted = (o.learn || o.match) && summary == nullptr;
    // The EBU R128 table (with the true peak, the costly part) goes with the loudness match; a
    // learn or match on its own reports the loudness change with its other figures.
    const auto range = assessedRange (o, in, latency);
    const double skip = range.skipSeconds;
    Measurement mi, mo, mr;
    auto assessInputHere = [&] {
        auto a = inputAssessment.valid() ? inputAssessment.get() : assessInput (o, in, ref, latency);
        mi = std::move (a.input);
        mr = std::move (a.reference);
    };

    // Two threads. With the loudness table: the output's loudness and true peak (the costly part)
    // on this one, the assessment on the other. Without it: the output's spectrum here, its levels
    // there. The input's side was started while the plug-in rendered, its loudness earlier still.
    Loudness lo;
    if (assisted && o.loudnessMatch)
    {
        auto side = std::async (std::launch::async, [&] {
            assessInputHere();
            mo = measure (out, { range.output });
        });
        lo = measureLoudness (out);
        side.get();
    }
    else if (assisted)
    {
        Measurement levels;
        auto side = std::async (std::launch::async, [&] { measureLevels (out, { range.output }, levels); });
        mo = measureSpectrum (out, { range.output });
        side.get();
        mo.integratedLufs = levels.integratedLufs;
        mo.rangeLu = levels.rangeLu;
        mo.samplePeakDb = levels.samplePeakDb;
        assessInputHere();
    }
    else if (o.loudnessMatch)
        lo = measureLoudness (out);

    double gainDb = 0.0;
    if (o.loudnessMatch)
    {
        const auto li = inputLoudness.get(); // started above when the caller did not
        const auto before = lo;
        // Loudness scales with gain, so one step lands on it; a second one absorbs the gating's
        // rounding should the first miss by more than a hundredth. The true peak scales with the
        // gain exactly (the oversampling that finds it is linear), so the steps measure loudness
        // and range only.
        for (int step = 0; step < 2 && std::isfinite (lo.integratedLufs) && std::isfinite (li.integratedLufs)
                           && std::fabs (lo.integratedLufs - li.integratedLufs) > 0.01;
             ++step)
        {
            const double g = loudnessMatchGain (li, lo);
            applyGain (out, g);
            gainDb += 20.0 * std::log10 (g);
            lo = measureLoudness (out, false);
            lo.truePeakDbtp = before.truePeakDbtp + gainDb;
        }
        const bool hot = std::isfinite (lo.truePeakDbtp) && lo.truePeakDbtp > -1.0;
        // With the plug-in's own Gain Match on, its output already sits near the input's
        // loudness; the offline match evens out what is left.
        const bool gainMatched = currentValues (host).get ("gain_match") > 0.5f;
        char buf[1024];
        if (summary != nullptr)
        {
            std::snprintf (buf, sizeof (buf), "%sloudness %s -> %s, true peak %s -> %s%s%s", summary->empty() ? "" : "; ",
                           formatLevel (li.integratedLufs, "LUFS").c_str(), formatLevel (lo.integratedLufs, "LUFS").c_str(),
                           formatLevel (li.truePeakDbtp, "dBTP").c_str(), formatLevel (lo.truePeakDbtp, "dBTP").c_str(),
                           gainMatched ? " (Gain Match on, then matched)" : "",
                           hot ? " (warning: output true peak above -1 dBTP)" : "");
            *summary += buf;
        }
        else
        {
            std::snprintf (buf, sizeof (buf),
                           "\nloudness (EBU R128)       input        output\n"
                           "  integrated        %12s  %12s\n"
                           "  loudness range    %12s  %12s\n"
                           "  true peak         %12s  %12s\n",
                           formatLevel (li.integratedLufs, "LUFS").c_str(), formatLevel (lo.integratedLufs, "LUFS").c_str(),
                           formatLevel (li.rangeLu, "LU").c_str(), formatLevel (lo.rangeLu, "LU").c_str(),
                           formatLevel (li.truePeakDbtp, "dBTP").c_str(), formatLevel (lo.truePeakDbtp, "dBTP").c_str());
            after.loudnessText = buf;
            std::snprintf (buf, sizeof (buf), "  gain after the plug-in %+.2f dB (the plug-in's output was %s%s)\n", gainDb,
                           formatLevel (before.integratedLufs, "LUFS").c_str(),
                           gainMatched ? ", with its Gain Match on" : "");
            after.loudnessText += buf;
            if (hot)
            {
                std::snprintf (buf, sizeof (buf), "warning: the output's true peak (%.1f dBTP) is above -1 dBTP\n", lo.truePeakDbtp);
                after.loudnessText += buf;
            }
        }
    }

    if (assisted)
    {
        const auto* r = o.match ? &mr : nullptr;
        const auto fi = compare (mi, mi, r), fo = compare (mi, mo, r);
        char buf[512];
        std::snprintf (buf, sizeof (buf), "\nmeasured on the whole output%s, after loudness matching:\n", skip > 0.0 ? " (first 5 s skipped)" : "");
        after.loudnessText += buf;
        if (o.match)
            std::snprintf (buf, sizeof (buf), "  distance to the reference %.2f -> %.2f dB (%+.1f %%)\n", fi.distanceDb, fo.distanceDb,
                           fi.distanceDb > 0.0 ? 100.0 * (fo.distanceDb - fi.distanceDb) / fi.distanceDb : 0.0);
        else
            std::snprintf (buf, sizeof (buf), "  bumpiness %.2f -> %.2f dB (%+.1f %%)\n", fi.bumpinessDb, fo.bumpinessDb,
                           fi.bumpinessDb > 0.0 ? 100.0 * (fo.bumpinessDb - fi.bumpinessDb) / fi.bumpinessDb : 0.0);
        after.loudnessText += buf;
        std::snprintf (buf, sizeof (buf), "  sample peak %+.2f dB, loudness range %+.2f LU, largest rise of a band's spread %.2f dB\n",
                       fo.peakRiseDb, fo.rangeChangeLu, fo.spreadRiseDb);
        after.loudnessText += buf;
        if (! o.loudnessMatch)
        {
            // The measure holds silence as a very low level.
            auto lufs = [] (double v) { return formatLevel (v > -200.0 ? v : -HUGE_VAL, "LUFS"); };
            std::snprintf (buf, sizeof (buf), "  loudness %s -> %s (--loudness-match evens it out)\n", lufs (mi.integratedLufs).c_str(),
                           lufs (mo.integratedLufs).c_str());
            after.loudnessText += buf;
        }
    }

    if (! o.plot.empty())
    {
        PlotData d;
        d.thirdOctaveHz = thirdOctaveCentres();
        for (double p : thirdOctavePowers (inSpec))
            d.inputDb.push_back (powerToDb (p));
        for (double p : thirdOctavePowers (outSpec))
            d.outputDb.push_back (powerToDb (p) + gainDb);
        if (o.match)
            for (double p : thirdOctavePowers (longTermSpectrum (ref, 0, ref.frames())))
                d.referenceDb.push_back (powerToDb (p));
        d.numBands = current.bands;
        const auto inPowers = bandPowers (inSpec, current.bands);
        const auto outPowers = bandPowers (outSpec, current.bands);
        d.targetBandDb = targetBandLevels (inPowers, current, in.sampleRate);
        for (auto& t : d.targetBandDb)
            t += gainDb;
        for (int j = 0; j < current.bands; ++j)
            d.correctionBandDb.push_back (powerToDb (outPowers[(size_t) j]) - powerToDb (inPowers[(size_t) j]));
        if (! curve.isFlat() && curveScale > 0.0)
            for (int i = 0; i < BalanceCurve::kPoints; ++i)
            {
                d.curveHz.push_back (BalanceCurve::pointHz (i));
                d.curveDb.push_back (curveScale * curve.gainsDb[(size_t) i]);
            }
        const auto slash = o.input.find_last_of ('/');
        d.title = (slash == std::string::npos ? o.input : o.input.substr (slash + 1))
                  + (o.learn ? "  (learned)" : o.match ? "  (matched)" : "");

        PlotGeometry g;
        after.plotPng = renderPlot (d, g);
        if (after.plotPng.empty())
            throw Failure ("cannot draw the plot");
        char buf[256];
        std::snprintf (buf, sizeof (buf),
                       "plot: x %d..%d px = 20 Hz..20 kHz (log), levels y %d..%d px = %.0f..%.0f dB, correction y %d..%d px = +%.0f..-%.0f dB\n",
                       g.left, g.right, g.specTop, g.specBottom, g.specTopDb, g.specTopDb - g.specSpanDb, g.corrTop,
                       g.corrBottom, g.corrRangeDb, g.corrRangeDb);
        after.loudnessText += buf;
    }
    return after;
}
} // namespace orbane::render
