// What a rendered output measures against the input (and a reference), and how far that goes
// past the constraints.

#include "ClosedLoop.h"

#include <algorithm>
#include <cmath>

namespace orbane::assistant
{
// Band choices come from the input, so both renders are judged on the same bands; the excess is
// worked out last because it reads the figures filled in before it.
Figures compare (const Measurement& in, const Measurement& out, const Measurement* reference, const Constraints& c,
                 const std::vector<bool>* window)
{
    Figures f;
    const auto use = bandsInUse (in.bandDb);
    f.bumpinessDb = bumpiness (out.bandDb, bumpinessBands (in.bandDb));
    if (reference != nullptr)
    {
        auto both = use;
        const auto refUse = bandsInUse (reference->bandDb);
        // A band silent in either signal would distort the distance, so it must be in use in both.
        for (size_t b = 0; b < both.size(); ++b)
            both[b] = both[b] && refUse[b];
        f.distanceDb = distance (out.bandDb, reference->bandDb, both);
    }

    const bool audible = in.integratedLufs > -200.0 && out.integratedLufs > -200.0;
    // Input at -14 and output at -16.5 LUFS give +2.5 dB; with either at or below -200 the gain
    // stays 0 instead of becoming huge.
    f.matchGainDb = audible ? in.integratedLufs - out.integratedLufs : 0.0;
    f.loudnessLu = audible ? (out.integratedLufs + f.matchGainDb) - in.integratedLufs : 0.0;
    // Peaks are compared after loudness matching: -3 dB out, +2.5 dB gain and -1 dB in make a rise
    // of 0.5 dB.
    f.peakRiseDb = out.samplePeakDb + f.matchGainDb - in.samplePeakDb;
    f.rangeChangeLu = out.rangeLu - in.rangeLu;
    f.spreadRiseDb = std::max (0.0, largestSpreadRise (in, out, use));
    f.slopeChangeDbPerOctave = slopeDbPerOctave (out.bandDb, use) - slopeDbPerOctave (in.bandDb, use);
    if (reference == nullptr && window != nullptr)
    {
        double inside = 0.0, outside = 0.0, nIn = 0.0, nOut = 0.0;
        for (size_t b = 0; b < use.size(); ++b)
            if (use[b])
            {
                // No match gain is needed here, as a constant offset cancels in outside minus
                // inside. The window is indexed unchecked, so it must cover every band.
                const double change = out.bandDb[b] - in.bandDb[b];
                ((*window)[b] ? inside : outside) += change;
                ((*window)[b] ? nIn : nOut) += 1.0;
            }
        // Both sides need a band, or a mean would divide by zero.
        if (nIn > 0.0 && nOut > 0.0)
            f.windowEdgeShiftDb = outside / nOut - inside / nIn;
    }

    f.excessOverConstraints = excessOverConstraints (f, c, reference == nullptr);
    f.meetsConstraints = f.excessOverConstraints == 0.0;
    return f;
}

// Both edges are inclusive; if hpfHz exceeds lpfHz, no band is inside.
std::vector<bool> bandsInside (double hpfHz, double lpfHz)
{
    const auto& centres = thirdOctaveCentresHz();
    std::vector<bool> inside (centres.size());
    for (size_t b = 0; b < centres.size(); ++b)
        inside[b] = centres[b] >= hpfHz && centres[b] <= lpfHz;
    return inside;
}
} // namespace orbane::assistant
