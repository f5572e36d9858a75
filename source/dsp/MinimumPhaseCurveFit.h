#pragma once

// The values that make the minimum-phase bank reproduce a balance curve. The bank adds, to the
// dry signal, each band's delayed signal times a static value and the same band's signal one
// sample older times a second one, so its response is 1 + sum of (a_j + b_j z^-1) H_j(f), H_j
// being band j's band-pass. One value a band would not do: the band-passes overlap, and between
// two centres their phases pull apart, so a plain sum ripples by several dB wherever the curve
// cuts deeply; the second value lets the fit turn each band's phase as well. The pair is fitted
// as a band-pass and its quadrature twin, (1 - z^-1) H_j scaled to unit gain at the band's
// centre, which keeps the normal equations well conditioned for the lowest bands too.
//
// The fit is least squares on a grid of frequencies between the first and the last band
// centre (four points a band), toward the curve's magnitude with the phase the fit reaches (a
// few passes, since only the magnitude is asked for).
//
// bind() computes the basis responses on the grid and factors the normal equations (once per
// band count and sample rate); solve() then costs a few products of the grid by the bands.
// Storage is made in prepare(); bind() and solve() neither allocate nor lock.
//
// The fit reads nothing but the band-passes' coefficients, so it can run on any thread from a
// copy of them (BankCoefficients); MinimumPhaseCurveFitWorker runs it beside the audio thread.

#include "BalanceCurve.h"
#include "BandMath.h"

#include <array>
#include <complex>
#include <vector>

namespace orbane
{
class MinimumPhaseBank;

/** A copy of the bank's band-pass coefficients: b0, b1, b2, a1, a2 of every band. */
struct BankCoefficients
{
    std::array<std::array<float, kMaxBandCount>, 5> values {};

    static BankCoefficients of (const MinimumPhaseBank& bank) noexcept;
    float coefficient (int band, int k) const noexcept { return values[(size_t) k][(size_t) band]; }
    bool operator== (const BankCoefficients& other) const noexcept { return values == other.values; }
};

class MinimumPhaseCurveFit
{
public:
    /** Makes room for the largest band count. May allocate. */
    void prepare();

    /** Basis responses and factored normal equations for the bank's first numBands bands. */
    void bind (const MinimumPhaseBank& bank, int numBands, double sampleRate) noexcept;
    void bind (const BankCoefficients& bank, int numBands, double sampleRate) noexcept;
    bool isBoundTo (int numBands, double sampleRate) const noexcept { return boundBands == numBands && boundRate == sampleRate; }
    /** True when bound to exactly these coefficients. */
    bool isBoundTo (const BankCoefficients& bank, int numBands, double sampleRate) const noexcept
    {
        return isBoundTo (numBands, sampleRate) && boundCoefficients == bank;
    }

    /** The values of every band for the curve scaled by amount: now[j] for the delayed band
        signal, older[j] for the one a sample older (j < numBands). */
    void solve (const BalanceCurve& curve, float amount, float* now, float* older) noexcept;

    /** The response these values give at a frequency (for tests). */
    std::complex<double> response (const MinimumPhaseBank& bank, const float* now, const float* older, double hz) const noexcept;

private:
    static constexpr int kPasses = 10;

    int boundBands = -1;
    double boundRate = 0.0;
    int gridSize = 0;
    BankCoefficients boundCoefficients;

    std::vector<double> gridHz;
    std::vector<double> quadratureScale;         // per band
    // Basis responses on the grid, [basis][grid]: band j's band-pass is basis 2j, its twin 2j + 1.
    std::vector<double> responsesRe, responsesIm;
    std::vector<double> factor;                  // lower Cholesky factor of the normal matrix
    std::vector<double> targetGain, rhs, wantRe, wantIm;
    std::vector<std::complex<double>> fitted;
};
} // namespace orbane
