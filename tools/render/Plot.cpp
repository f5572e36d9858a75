/*
 * Draws the --plot picture, a spectrum panel above a correction panel on one logarithmic frequency
 * axis, and encodes it as PNG in memory. renderPlot() first sets the level at the top of the
 * spectrum panel in the caller's geometry; the data drawn afterwards is placed through
 * PlotGeometry, so the picture matches the geometry handed back. Later shapes cover earlier ones,
 * which makes the drawing order matter.
 */
#include "Plot.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace orbane::render
{
// Three decades share the width, so 200 Hz, one decade up, lands at 80 + 1080 / 3 = 440. Nothing
// is clamped, and hz must be above zero.
double PlotGeometry::xOf (double hz)
{
    return left + (right - left) * std::log10 (hz / 20.0) / 3.0;
}

// At 6 pixels per dB, a level 10 dB under specTopDb lands at y = 110. It needs specTopDb set first
// and leaves clamping to curve().
double PlotGeometry::yOfLevel (double db) const
{
    return specTop + (specBottom - specTop) * (specTopDb - db) / specSpanDb;
}

double PlotGeometry::yOfCorrection (double db)
{
    // Corrections beyond the range stick to the panel's edge. 0 dB falls at y = 635, +6 dB at 550
    // + 170 * 6 / 24 = 592.5.
    const double d = std::clamp (db, -corrRangeDb, corrRangeDb);
    return corrTop + (corrBottom - corrTop) * (corrRangeDb - d) / (2.0 * corrRangeDb);
}

// With 32 bands each is about 0.311 octave wide, so the level rises by about 0.3 dB; with 64 it
// rises by about 3.3 dB. Without this the target would sit off the 1/3-octave spectra. numBands
// must be positive.
double bandToThirdOctaveDb (double bandDb, int numBands)
{
    // A band of the N-band layout is log2(1000) / N octaves wide; pink power scales with width.
    return bandDb + 10.0 * std::log10 ((1.0 / 3.0) / (std::log2 (1000.0) / numBands));
}

namespace
{
const juce::Colour kBackground (0xff16181d), kPanel (0xff1f232a), kGrid (0xff353b45), kText (0xffd8dce3);

// Uses only as many points as both lists have, and clamps finite levels to the spectrum panel.
juce::Path curve (const std::vector<double>& hz, const std::vector<double>& db, const PlotGeometry& g)
{
    juce::Path p;
    bool started = false;
    for (size_t i = 0; i < hz.size() && i < db.size(); ++i)
    {
        if (! std::isfinite (db[i]))
        {
            // The next finite point opens a new subpath, so no line bridges the missing stretch.
            started = false;
            continue;
        }
        const float x = (float) PlotGeometry::xOf (hz[i]);
        const float y = (float) std::clamp (g.yOfLevel (db[i]), (double) g.specTop, (double) g.specBottom);
        if (! started)
            p.startNewSubPath (x, y);
        else
            p.lineTo (x, y);
        started = true;
    }
    return p;
}
} // namespace

std::vector<char> renderPlot (const PlotData& d, PlotGeometry& g)
{
    // The spectrum panel spans 70 dB below a top rounded up from the loudest point plotted.
    double top = -200.0;
    // The target takes no part in this search, so a target above the top is drawn along the
    // panel's upper edge.
    for (const auto* v : { &d.inputDb, &d.outputDb, &d.referenceDb })
        for (double x : *v)
            if (std::isfinite (x))
                top = std::max (top, x);
    // Leaves at least 3 dB of headroom and lands on a multiple of 10: a loudest point of -23.4 dB
    // gives ceil (-2.04) * 10 = -20. With nothing finite to plot, top stays at -200 and the panel
    // starts at 0 dB.
    g.specTopDb = top > -190.0 ? std::ceil ((top + 3.0) / 10.0) * 10.0 : 0.0;

    juce::Image image (juce::Image::RGB, PlotGeometry::width, PlotGeometry::height, true, juce::SoftwareImageType());
    juce::Graphics gr (image);
    gr.fillAll (kBackground);
    gr.setColour (kPanel);
    gr.fillRect (g.left, g.specTop, g.right - g.left, g.specBottom - g.specTop);
    gr.fillRect (g.left, g.corrTop, g.right - g.left, g.corrBottom - g.corrTop);

    gr.setFont (juce::Font (14.0f));
    gr.setColour (kText);
    gr.drawText (d.title, g.left, 10, g.right - g.left, 22, juce::Justification::centredLeft);

    // Frequency grid and labels, on both panels.
    const double marks[] = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
    const char* markText[] = { "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k" };
    for (int i = 0; i < 10; ++i)
    {
        const int x = (int) std::lround (PlotGeometry::xOf (marks[i]));
        gr.setColour (kGrid);
        gr.drawVerticalLine (x, (float) g.specTop, (float) g.specBottom);
        gr.drawVerticalLine (x, (float) g.corrTop, (float) g.corrBottom);
        gr.setColour (kText);
        gr.drawText (markText[i], x - 30, g.specBottom + 4, 60, 16, juce::Justification::centred);
        gr.drawText (markText[i], x - 30, g.corrBottom + 4, 60, 16, juce::Justification::centred);
    }
    gr.drawText ("Hz", g.right - 40, g.corrBottom + 22, 40, 16, juce::Justification::centredRight);
    gr.drawText ("Hz", g.right - 40, g.specBottom + 20, 40, 16, juce::Justification::centredRight);

    // Level grid: every 10 dB.
    for (int k = 0; k <= 7; ++k)
    {
        const double db = g.specTopDb - 10.0 * k;
        const int y = (int) std::lround (g.yOfLevel (db));
        gr.setColour (kGrid);
        gr.drawHorizontalLine (y, (float) g.left, (float) g.right);
        gr.setColour (kText);
        gr.drawText (juce::String ((int) db), 10, y - 8, g.left - 16, 16, juce::Justification::centredRight);
    }
    gr.drawText ("dB", 10, g.specTop - 22, g.left - 16, 16, juce::Justification::centredRight);
    gr.drawText ("level per 1/3 octave", g.left + 8, g.specTop + 4, 300, 16, juce::Justification::centredLeft);

    for (double db : { 12.0, 6.0, 0.0, -6.0, -12.0 })
    {
        const int y = (int) std::lround (PlotGeometry::yOfCorrection (db));
        // The zero line is brighter because the bars grow from it.
        gr.setColour (db == 0.0 ? kText.withAlpha (0.6f) : kGrid);
        gr.drawHorizontalLine (y, (float) g.left, (float) g.right);
        gr.setColour (kText);
        gr.drawText ((db > 0 ? "+" : "") + juce::String ((int) db), 10, y - 8, g.left - 16, 16, juce::Justification::centredRight);
    }
    gr.drawText ("dB", 10, g.corrTop - 22, g.left - 16, 16, juce::Justification::centredRight);
    gr.drawText (d.curveDb.empty() ? "average correction per band (the plug-in's own: output - input, before any loudness gain)"
                                   : "average correction per band (the plug-in's own: output - input, before any loudness gain); "
                                     "line: the balance curve",
                 g.left + 8, g.corrTop + 4, 1000, 16, juce::Justification::centredLeft);

    // Correction bars, one per plug-in band, across the band's own slice of the axis.
    gr.setColour (juce::Colour (kPlotCorrectionColour));
    const int n = d.numBands;
    for (int j = 0; j < n && j < (int) d.correctionBandDb.size(); ++j)
    {
        const double c = d.correctionBandDb[(size_t) j];
        if (! std::isfinite (c))
            continue;
        // With 32 bands each takes 1080 / 32 = 33.75 pixels; taking one off either side leaves a
        // gap between neighbours, so band 0 runs from x = 81 to 112.75.
        const double x0 = PlotGeometry::xOf (20.0 * std::pow (1000.0, (double) j / n)) + 1.0;
        const double x1 = PlotGeometry::xOf (20.0 * std::pow (1000.0, (double) (j + 1) / n)) - 1.0;
        const double y0 = PlotGeometry::yOfCorrection (0.0), y1 = PlotGeometry::yOfCorrection (c);
        // The smaller y is the top edge for boosts and cuts alike. The one-pixel minimum keeps a 0
        // dB band visible.
        gr.fillRect (juce::Rectangle<double> (x0, std::min (y0, y1), std::max (1.0, x1 - x0), std::max (1.0, std::fabs (y1 - y0))).toFloat());
    }

    // The balance curve over the bars, as it applies (the bars hold its effect too).
    if (! d.curveDb.empty())
    {
        juce::Path line;
        for (size_t i = 0; i < d.curveHz.size() && i < d.curveDb.size(); ++i)
        {
            const auto x = (float) PlotGeometry::xOf (d.curveHz[i]), y = (float) PlotGeometry::yOfCorrection (d.curveDb[i]);
            if (i == 0)
                line.startNewSubPath (x, y);
            else
                line.lineTo (x, y);
        }
        gr.setColour (juce::Colour (kPlotCurveColour));
        gr.strokePath (line, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Spectra: reference, input, output; the target on top.
    gr.saveState();
    // Keeps the strokes' width from spilling over the panel's edges. The matching restoreState()
    // must come before the legend, which lies above this region and would be clipped away.
    gr.reduceClipRegion (g.left, g.specTop, g.right - g.left, g.specBottom - g.specTop);
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (! d.referenceDb.empty())
    {
        gr.setColour (juce::Colour (kPlotReferenceColour));
        gr.strokePath (curve (d.thirdOctaveHz, d.referenceDb, g), stroke);
    }
    gr.setColour (juce::Colour (kPlotInputColour));
    gr.strokePath (curve (d.thirdOctaveHz, d.inputDb, g), stroke);
    gr.setColour (juce::Colour (kPlotOutputColour));
    gr.strokePath (curve (d.thirdOctaveHz, d.outputDb, g), stroke);

    std::vector<double> targetHz, targetDb;
    for (int j = 0; j < n && j < (int) d.targetBandDb.size(); ++j)
    {
        // The band's centre in log frequency: for j = 0 of 32, 20 * exp (0.5 / 32 * ln 1000) is
        // about 22.3 Hz.
        targetHz.push_back (20.0 * std::exp (((j + 0.5) / n) * std::log (1000.0)));
        // Non-finite bands are passed on, not dropped, so curve() sees them and breaks the line
        // there.
        targetDb.push_back (std::isfinite (d.targetBandDb[(size_t) j]) ? bandToThirdOctaveDb (d.targetBandDb[(size_t) j], n)
                                                                        : d.targetBandDb[(size_t) j]);
    }
    juce::Path target = curve (targetHz, targetDb, g), dashed;
    // Gaps as long as the dashes, so that what runs under the target always shows.
    const float dashes[] = { 6.0f, 6.0f };
    // The dashes come back as an outline, which is why it is filled below, not stroked.
    juce::PathStrokeType (2.0f).createDashedStroke (dashed, target, dashes, 2);
    gr.setColour (juce::Colour (kPlotTargetColour));
    gr.fillPath (dashed);
    gr.restoreState();

    // Legend.
    struct Entry
    {
        const char* name;
        unsigned colour;
    };
    std::vector<Entry> legend { { "input", kPlotInputColour }, { "output", kPlotOutputColour } };
    if (! d.referenceDb.empty())
        legend.push_back ({ "reference", kPlotReferenceColour });
    legend.push_back ({ "target", kPlotTargetColour });
    legend.push_back ({ "correction", kPlotCorrectionColour });
    if (! d.curveDb.empty())
        legend.push_back ({ "curve", kPlotCurveColour });
    // Right-aligns slots of 100 pixels: four entries start at x = 760, six at 560.
    int lx = g.right - 100 * (int) legend.size();
    for (const auto& e : legend)
    {
        gr.setColour (juce::Colour (e.colour));
        gr.fillRect (lx, 20, 18, 4);
        gr.setColour (kText);
        gr.drawText (e.name, lx + 22, 12, 76, 20, juce::Justification::centredLeft);
        lx += 100;
    }

    juce::MemoryOutputStream stream;
    juce::PNGImageFormat png;
    // An empty result tells the caller that encoding failed.
    if (! png.writeImageToStream (image, stream))
        return {};
    const auto* bytes = static_cast<const char*> (stream.getData());
    return std::vector<char> (bytes, bytes + stream.getDataSize());
}
} // namespace orbane::render
