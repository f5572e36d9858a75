#pragma once

// The balance curve the assistant proposes, derived from a rendered output's long-term
// 1/3-octave levels (Measure.h), never from a prediction of what a setting will do:
//
//  learn: the change that would take the output's levels to their best-fit line over
//         log-frequency (what the moving correction leaves of the bumps, around the material's
//         own slope), over the bands bumpiness counts inside the HPF/LPF window;
//  match: the change that would take out the input's difference to the reference's levels after
//         removing its mean (25 Hz to 16 kHz), smoothed over the Smoothing width.
//
// A change holds one value per 1/3-octave band (0 where it does not act). Shaped into a curve at
// a strength, it is linear in dB over log-frequency between band centres, so it has no detail
// finer than 1/3 octave. Learn evens out the spectrum smoothed over the Smoothing width, with its
// narrow dips (a band under both neighbours) bridged, and its curve steps by 1.5 dB at most from
// one point to the next (1/6 octave). It stays inside its region (40 Hz to 12.5 kHz and the
// window): 0 dB on and outside its edges, tapering in over 1/3 octave, where it only cuts; near
// the HPF's and the LPF's edges, where the material's own roll-offs begin, it only cuts over an
// octave, so it never lifts a roll-off. Where peaks are at stake, the boosts can be taken at a
// smaller share of the strength than the cuts.

#include "dsp/BalanceCurve.h"

#include <array>
#include <vector>

namespace orbane::assistant
{
/** Per 1/3-octave band of thirdOctaveCentresHz(): the change in dB a curve should make. */
using BandChange = std::vector<double>;

/** Where a curve may act, in Hz; with `holdEnds` it acts everywhere, the outermost bands'
    values held beyond them (match); otherwise it is 0 dB on and outside the edges and tapers in
    over 1/3 octave, cutting only there, and within an octave of an edge that is a roll-off (the
    HPF's or the LPF's) it cuts only too (learn). */
struct CurveRegion
{
    double lowHz = 20.0, highHz = 20000.0;
    bool holdEnds = true;
    bool lowRollOff = false, highRollOff = false;
};

/** Learn's region: 40 Hz to 12.5 kHz, inside the HPF/LPF window. */
CurveRegion learnRegion (double hpfHz, double lpfHz);

/** Learn: minus each band's residual around the best-fit line through the bands in `use` (the
    others 0). */
BandChange evenOutChange (const std::vector<double>& outputBandDb, const std::vector<bool>& use);

/**
    Learn: the change that evens out the bands bumpiness is judged on (`judged`) as far as a curve
    that acts on the bands of `region` only can, by least squares. The bands outside the region
    stay as they are, near an edge where the region only cuts the change only cuts, it averages
    0 dB over the bands it acts on (so what lies outside keeps its level against what lies
    inside), and it moves the balance's overall slope (its best-fit line over the bands in
    `slopeBands`) by no less than `slopeLow` and no more than `slopeHigh` dB per octave: it
    evens out the bumps around the material's own balance, it does not tilt it.
*/
BandChange evenOutChange (const std::vector<double>& outputBandDb, const std::vector<bool>& judged, const CurveRegion& region,
                          const std::vector<bool>& slopeBands, double slopeLow, double slopeHigh);

/** Match: minus the difference output - reference over the bands in `use` after removing its
    mean, smoothed over `smoothingOctaves` (smoothedOverOctaves; 2/3 octave weighs a band and its
    neighbours 1/4, 1/2, 1/4); 0 for the bands not in use. */
BandChange matchChange (const std::vector<double>& outputBandDb, const std::vector<double>& referenceBandDb,
                        const std::vector<bool>& use, double smoothingOctaves = 2.0 / 3.0);

/** The values of the bands in `use` averaged over the bands in use whose centres lie within half
    of `octaves` of theirs (those on the edge at half weight): 1/3 octave or less leaves them as
    they are, 2/3 weighs 1/4, 1/2, 1/4, one octave 1/3 each. 0 for the bands not in use. */
std::vector<double> smoothedOverOctaves (const std::vector<double>& values, const std::vector<bool>& use, double octaves);

/** The levels with every narrow dip (a band in use lower than both neighbours in use) raised to
    the mean of its neighbours: what learn evens out, so that it never fills the gaps between
    notes. */
std::vector<double> withoutNarrowDips (const std::vector<double>& bandDb, const std::vector<bool>& use);

/** Learn: evenOutChange of the levels without their narrow dips (withoutNarrowDips over the
    judged bands) and smoothed over `smoothingOctaves`: its boosts come from the smoothed
    spectrum, so it never fills a gap between notes. */
BandChange learnChange (const std::vector<double>& outputBandDb, const std::vector<bool>& judged, const CurveRegion& region,
                        const std::vector<bool>& slopeBands, double slopeLow, double slopeHigh, double smoothingOctaves);

/** Learn's curves step by at most this much from one point to the next (1/6 octave), edges
    included: they reach 0 dB in such steps. */
constexpr double kLearnStepDb = 1.5;

/** Brings neighbouring gains within `maxStepDb` of each other by shrinking the larger of two
    (in size) toward the other: a gain at 0 stays 0. */
void limitSteps (std::array<double, BalanceCurve::kPoints>& gains, double maxStepDb);

/**
    `base` plus the change at `strength`, its boosts at `boostShare` of that: interpolated over
    log-frequency at the curve's points, confined to the region and limited to +-12 dB a point.
*/
BalanceCurve shapedCurve (const BalanceCurve& base, const BandChange& change, double strength, double boostShare,
                          const CurveRegion& region);

/** `from` moved `share` of the way to `to`, point by point (the milder versions of a curve). */
BalanceCurve partWay (const BalanceCurve& from, const BalanceCurve& to, double share);

/** The curve scaled by a Curve amount (0...1): what it applies at that amount. */
BalanceCurve scaledBy (const BalanceCurve& curve, double amount);
} // namespace orbane::assistant
