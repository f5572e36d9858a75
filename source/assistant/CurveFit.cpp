#include "CurveFit.h"

#include "Measure.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orbane::assistant
{
namespace
{
// Learn's curve fades in over this much of an octave inside its region's edges, and cuts only
// this far inside an edge that is a roll-off.
constexpr double kTaperOctaves = 1.0 / 3.0;
constexpr double kRollOffOctaves = 1.0;
// The curve's points lie this far apart.
const double kPointOctaves = std::log2 (1000.0) / (BalanceCurve::kPoints - 1);

/** The band values interpolated linearly over log-frequency at f, the end values held. */
double interpolated (const std::vector<double>& values, double hz)
{
    const auto& centres = thirdOctaveCentresHz();
    if (values.empty())
        return 0.0;
    if (hz <= centres.front())
        return values.front();
    if (hz >= centres.back())
        return values.back();
    size_t b = 0;
    while (b + 2 < centres.size() && centres[b + 1] < hz)
        ++b;
    const double t = std::log2 (hz / centres[b]) / std::log2 (centres[b + 1] / centres[b]);
    return values[b] + (values[b + 1] - values[b]) * t;
}
/** The curve's gain at hz from its points' gains, as BalanceCurve::gainDbAt reads them. */
double atPoints (const std::array<double, BalanceCurve::kPoints>& gains, double hz)
{
    const double position = (BalanceCurve::kPoints - 1) * std::log2 (hz / 20.0) / std::log2 (1000.0);
    if (! (position > 0.0))
        return gains.front();
    if (! (position < BalanceCurve::kPoints - 1))
        return gains.back();
    const auto i = (size_t) position;
    return gains[i] + (gains[i + 1] - gains[i]) * (position - (double) i);
}

/**
    Shifts the points where the curve acts fully so that over the bands it evens out (those with a
    change) it averages 0 dB: where it may only cut, and where the boosts are held back, it would
    otherwise lower the level of what it evens out against what lies outside, and loudness
    matching would lift that.
*/
void centre (std::array<double, BalanceCurve::kPoints>& gains, const std::array<bool, BalanceCurve::kPoints>& full,
             const BandChange& change)
{
    const auto& centres = thirdOctaveCentresHz();
    double sum = 0.0, count = 0.0, fullCount = 0.0;
    for (size_t b = 0; b < change.size() && b < centres.size(); ++b)
        if (change[b] != 0.0)
        {
            sum += atPoints (gains, centres[b]);
            count += 1.0;
            const double position = (BalanceCurve::kPoints - 1) * std::log2 (centres[b] / 20.0) / std::log2 (1000.0);
            const auto i = (size_t) std::clamp (position, 0.0, (double) BalanceCurve::kPoints - 2.0);
            fullCount += full[i] && full[i + 1] ? 1.0 : 0.0;
        }
    if (fullCount < 1.0)
        return;
    const double shift = -sum / fullCount;
    for (size_t i = 0; i < gains.size(); ++i)
        if (full[i])
            gains[i] += shift;
}

/** Whether the region's curve acts at hz at all, and whether it only cuts there (see shapedCurve). */
bool inRegion (const CurveRegion& region, double hz)
{
    return region.holdEnds || (hz > region.lowHz && hz < region.highHz);
}
bool cutsOnlyAt (const CurveRegion& region, double hz)
{
    if (region.holdEnds)
        return false;
    const double above = std::log2 (hz / region.lowHz), below = std::log2 (region.highHz / hz);
    const double lowCuts = (region.lowRollOff ? kRollOffOctaves : kTaperOctaves) + kPointOctaves;
    const double highCuts = (region.highRollOff ? kRollOffOctaves : kTaperOctaves) + kPointOctaves;
    return above < lowCuts || below < highCuts;
}
} // namespace

CurveRegion learnRegion (double hpfHz, double lpfHz)
{
    CurveRegion r;
    r.lowHz = std::max (40.0, hpfHz);
    r.highHz = std::min (12500.0, lpfHz);
    r.holdEnds = false;
    r.lowRollOff = hpfHz > 40.0;
    r.highRollOff = lpfHz < 12500.0;
    return r;
}

BandChange evenOutChange (const std::vector<double>& outputBandDb, const std::vector<bool>& use)
{
    auto change = residualAroundLine (outputBandDb, use);
    for (auto& c : change)
        c = -c;
    return change;
}

BandChange evenOutChange (const std::vector<double>& outputBandDb, const std::vector<bool>& judged, const CurveRegion& region,
                          const std::vector<bool>& slopeBands, double slopeLow, double slopeHigh)
{
    const auto& centres = thirdOctaveCentresHz();
    const size_t n = std::min ({ outputBandDb.size(), judged.size(), slopeBands.size(), centres.size() });
    BandChange change (outputBandDb.size(), 0.0);

    // Where the curve acts, as shapedCurve shapes it: fully, or cutting only.
    std::vector<bool> acts (n, false), cutsOnly (n, false);
    size_t full = 0, acting = 0;
    for (size_t b = 0; b < n; ++b)
    {
        const double hz = centres[b];
        if (! judged[b] || ! inRegion (region, hz))
            continue;
        acts[b] = true;
        cutsOnly[b] = cutsOnlyAt (region, hz);
        ++acting;
        full += cutsOnly[b] ? 0 : 1;
    }
    if (full < 2 || acting < 3)
        return change;

    // The slope a change adds to the balance: a weighted sum over the slope's bands.
    std::vector<double> slopeWeight (n, 0.0);
    {
        double sx = 0.0, count = 0.0;
        for (size_t b = 0; b < n; ++b)
            if (slopeBands[b])
            {
                sx += std::log2 (centres[b]);
                count += 1.0;
            }
        const double mx = count > 0.0 ? sx / count : 0.0;
        double sxx = 0.0;
        for (size_t b = 0; b < n; ++b)
            if (slopeBands[b])
                sxx += (std::log2 (centres[b]) - mx) * (std::log2 (centres[b]) - mx);
        for (size_t b = 0; b < n; ++b)
            if (slopeBands[b] && sxx > 0.0)
                slopeWeight[b] = (std::log2 (centres[b]) - mx) / sxx;
    }
    double fullSlopeNorm = 0.0;
    for (size_t b = 0; b < n; ++b)
        if (acts[b] && ! cutsOnly[b])
            fullSlopeNorm += slopeWeight[b] * slopeWeight[b];

    // Keeps the slope within its bounds and the mean at 0 by moving the bands the curve acts on
    // fully (alternating projections onto the two conditions).
    auto holdSlopeAndLevel = [&] (std::vector<double>& d) {
        for (int k = 0; k < 8; ++k)
        {
            double slope = 0.0;
            for (size_t b = 0; b < n; ++b)
                slope += slopeWeight[b] * d[b];
            const double excess = slope > slopeHigh ? slope - slopeHigh : slope < slopeLow ? slope - slopeLow : 0.0;
            if (excess != 0.0 && fullSlopeNorm > 0.0)
                for (size_t b = 0; b < n; ++b)
                    if (acts[b] && ! cutsOnly[b])
                        d[b] -= excess * slopeWeight[b] / fullSlopeNorm;
            double mean = 0.0;
            for (size_t b = 0; b < n; ++b)
                mean += acts[b] ? d[b] : 0.0;
            mean /= (double) acting;
            for (size_t b = 0; b < n; ++b)
                if (acts[b] && ! cutsOnly[b])
                    d[b] -= mean * (double) acting / (double) full;
        }
    };

    // Projected gradient descent on the judged bands' squared residual around their own line
    // (its gradient is twice the residual; steps of 0.4 converge for a projection's Hessian).
    std::vector<double> d (n, 0.0), levels (n, 0.0);
    constexpr int kIterations = 400;
    constexpr double kStep = 0.4;
    for (int it = 0; it < kIterations; ++it)
    {
        for (size_t b = 0; b < n; ++b)
            levels[b] = outputBandDb[b] + d[b];
        const auto r = residualAroundLine (levels, judged);
        for (size_t b = 0; b < n; ++b)
            if (acts[b])
            {
                d[b] = std::clamp (d[b] - kStep * 2.0 * r[b], -(double) BalanceCurve::kLimitDb, (double) BalanceCurve::kLimitDb);
                if (cutsOnly[b])
                    d[b] = std::min (0.0, d[b]);
            }
        holdSlopeAndLevel (d);
    }
    for (size_t b = 0; b < n; ++b)
        change[b] = d[b];
    return change;
}

std::vector<double> smoothedOverOctaves (const std::vector<double>& values, const std::vector<bool>& use, double octaves)
{
    // The bands lie 1/3 octave apart: a neighbour k bands away is inside the width when k/3 is
    // less than half of it, and counts half when it lies on the edge.
    const double half = 0.5 * octaves;
    std::vector<double> out (values.size(), 0.0);
    const size_t n = std::min (values.size(), use.size());
    const int reach = (int) std::floor (3.0 * half + 1.0e-9);
    for (size_t b = 0; b < n; ++b)
    {
        if (! use[b])
            continue;
        double sum = 0.0, weight = 0.0;
        for (int k = -reach; k <= reach; ++k)
        {
            const long j = (long) b + k;
            if (j < 0 || j >= (long) n || ! use[(size_t) j])
                continue;
            const double w = std::fabs (std::abs (k) / 3.0 - half) < 1.0e-9 ? 0.5 : 1.0;
            sum += w * values[(size_t) j];
            weight += w;
        }
        out[b] = sum / weight;
    }
    return out;
}

std::vector<double> withoutNarrowDips (const std::vector<double>& bandDb, const std::vector<bool>& use)
{
    auto out = bandDb;
    const size_t n = std::min (bandDb.size(), use.size());
    for (size_t b = 1; b + 1 < n; ++b)
        if (use[b] && use[b - 1] && use[b + 1] && bandDb[b] < bandDb[b - 1] && bandDb[b] < bandDb[b + 1])
            out[b] = 0.5 * (bandDb[b - 1] + bandDb[b + 1]);
    return out;
}

BandChange learnChange (const std::vector<double>& outputBandDb, const std::vector<bool>& judged, const CurveRegion& region,
                        const std::vector<bool>& slopeBands, double slopeLow, double slopeHigh, double smoothingOctaves)
{
    const auto levels = smoothedOverOctaves (withoutNarrowDips (outputBandDb, judged), judged, smoothingOctaves);
    auto toEven = outputBandDb;
    for (size_t b = 0; b < toEven.size() && b < judged.size(); ++b)
        if (judged[b])
            toEven[b] = levels[b];
    return evenOutChange (toEven, judged, region, slopeBands, slopeLow, slopeHigh);
}

BandChange matchChange (const std::vector<double>& outputBandDb, const std::vector<double>& referenceBandDb,
                        const std::vector<bool>& use, double smoothingOctaves)
{
    const size_t n = std::min ({ outputBandDb.size(), referenceBandDb.size(), use.size() });
    BandChange change (outputBandDb.size(), 0.0);
    double mean = 0.0, count = 0.0;
    for (size_t b = 0; b < n; ++b)
        if (use[b])
        {
            mean += outputBandDb[b] - referenceBandDb[b];
            count += 1.0;
        }
    if (count < 1.0)
        return change;
    mean /= count;
    std::vector<double> difference (n, 0.0);
    for (size_t b = 0; b < n; ++b)
        difference[b] = use[b] ? outputBandDb[b] - referenceBandDb[b] - mean : 0.0;
    const auto smooth = smoothedOverOctaves (difference, use, smoothingOctaves);
    for (size_t b = 0; b < n; ++b)
        change[b] = use[b] ? -smooth[b] : 0.0;
    return change;
}

void limitSteps (std::array<double, BalanceCurve::kPoints>& gains, double maxStepDb)
{
    // Of two neighbours too far apart, the larger (in size) moves to within the step of the other:
    // sizes only shrink, so the points held at 0 stay there and the sweeps come to rest.
    for (int sweep = 0; sweep < 4 * BalanceCurve::kPoints; ++sweep)
    {
        bool moved = false;
        for (int direction : { 1, -1 })
            for (int i = direction > 0 ? 0 : BalanceCurve::kPoints - 1; i >= 0 && i < BalanceCurve::kPoints; i += direction)
            {
                const int j = i + direction;
                if (j < 0 || j >= BalanceCurve::kPoints)
                    continue;
                double& a = gains[(size_t) i];
                double& b = gains[(size_t) j];
                if (std::fabs (a - b) <= maxStepDb)
                    continue;
                double& larger = std::fabs (a) >= std::fabs (b) ? a : b;
                const double other = &larger == &a ? b : a;
                larger = other + (larger > other ? maxStepDb : -maxStepDb);
                moved = true;
            }
        if (! moved)
            break;
    }
}

BalanceCurve shapedCurve (const BalanceCurve& base, const BandChange& change, double strength, double boostShare,
                          const CurveRegion& region)
{
    std::vector<double> values (change.size());
    for (size_t b = 0; b < change.size(); ++b)
        values[b] = strength * (change[b] < 0.0 ? change[b] : boostShare * change[b]);

    std::array<double, BalanceCurve::kPoints> gains {};
    std::array<bool, BalanceCurve::kPoints> full {};
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        const double hz = BalanceCurve::pointHz (i);
        double g = interpolated (values, hz);
        if (! region.holdEnds)
        {
            if (hz <= region.lowHz || hz >= region.highHz)
                g = 0.0;
            else
            {
                // A point's line reaches to the next point: cutting only up to one point beyond
                // where the curve may only cut keeps the lines there at or under 0 dB too.
                const double above = std::log2 (hz / region.lowHz), below = std::log2 (region.highHz / hz);
                const double weight = std::min ({ 1.0, above / kTaperOctaves, below / kTaperOctaves });
                const double lowCuts = (region.lowRollOff ? kRollOffOctaves : kTaperOctaves) + kPointOctaves;
                const double highCuts = (region.highRollOff ? kRollOffOctaves : kTaperOctaves) + kPointOctaves;
                const bool cutsOnly = above < lowCuts || below < highCuts;
                g = (cutsOnly ? std::min (0.0, g) : g) * weight;
                full[(size_t) i] = ! cutsOnly && weight == 1.0;
            }
        }
        gains[(size_t) i] = g;
    }
    if (! region.holdEnds)
        centre (gains, full, change);
    if (! region.holdEnds)
    {
        // Between two points the curve is a straight line: the points on either side of an edge
        // are both 0, so that nothing leaks past it.
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
            if (BalanceCurve::pointHz (i) > region.lowHz)
            {
                gains[(size_t) i] = 0.0;
                break;
            }
        for (int i = BalanceCurve::kPoints - 1; i >= 0; --i)
            if (BalanceCurve::pointHz (i) < region.highHz)
            {
                gains[(size_t) i] = 0.0;
                break;
            }
    }

    if (! region.holdEnds)
        limitSteps (gains, kLearnStepDb);

    BalanceCurve curve = base;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        curve.gainsDb[(size_t) i] = (float) ((double) base.gainsDb[(size_t) i] + gains[(size_t) i]);
    curve.limit();
    return curve;
}

BalanceCurve partWay (const BalanceCurve& from, const BalanceCurve& to, double share)
{
    BalanceCurve c;
    for (size_t i = 0; i < c.gainsDb.size(); ++i)
        c.gainsDb[i] = (float) ((double) from.gainsDb[i] + share * ((double) to.gainsDb[i] - (double) from.gainsDb[i]));
    c.limit();
    return c;
}

BalanceCurve scaledBy (const BalanceCurve& curve, double amount)
{
    return partWay (BalanceCurve {}, curve, amount);
}
} // namespace orbane::assistant
