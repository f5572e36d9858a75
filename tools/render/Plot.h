#pragma once

// The before/after picture of --plot: long-term 1/3-octave spectra of input, output and (when
// matching) reference, the target curve, the average correction per band and the balance curve,
// drawn with the library's software renderer into a PNG (no display needed).

#include <string>
#include <vector>

namespace orbane::render
{
struct PlotData
{
    std::vector<double> thirdOctaveHz;              // centres of the spectrum points
    std::vector<double> inputDb, outputDb, referenceDb; // per 1/3 octave, power dB; reference may be empty
    int numBands = 32;
    std::vector<double> targetBandDb;     // per plug-in band, band power dB; NaN where nothing is corrected
    std::vector<double> correctionBandDb; // per plug-in band, output minus input, dB
    std::vector<double> curveHz, curveDb; // the balance curve's points as it applies (Curve scales it); empty when flat
    std::string title;
};

// Fixed geometry, so that a reader (and the tests) can find things by pixel.
struct PlotGeometry
{
    static constexpr int width = 1200, height = 780;
    static constexpr int left = 80, right = 1160;          // 20 Hz ... 20 kHz, log axis
    static constexpr int specTop = 50, specBottom = 470;   // spectrum panel
    static constexpr int corrTop = 550, corrBottom = 720;  // correction panel
    static constexpr double corrRangeDb = 12.0;            // correction panel spans +/- this
    static constexpr double specSpanDb = 70.0;
    double specTopDb = 0.0;                                // level at specTop (set from the data)

    static double xOf (double hz);
    double yOfLevel (double db) const;
    static double yOfCorrection (double db);
};

// Colours (ARGB), also used by the tests to find the curves.
constexpr unsigned kPlotInputColour = 0xff4a7fd6;     // blue
constexpr unsigned kPlotOutputColour = 0xffef7d1a;    // orange
constexpr unsigned kPlotReferenceColour = 0xff2e9e4f; // green
constexpr unsigned kPlotTargetColour = 0xffc42fc4;    // magenta
constexpr unsigned kPlotCorrectionColour = 0xff1a9e9e; // teal
constexpr unsigned kPlotCurveColour = 0xffe8c547;      // yellow

/** Draws the plot and returns the PNG bytes; `geometry` receives the axis mapping used. */
std::vector<char> renderPlot (const PlotData& data, PlotGeometry& geometry);

/** Level of the target curve per 1/3 octave from a band power in an N-band layout. */
double bandToThirdOctaveDb (double bandDb, int numBands);
} // namespace orbane::render
