/*
 * Turns a balance curve into two static values per band by solving a regularised least-squares
 * problem. prepare() must size the storage before bind(), which leaves the grid, the basis
 * responses and the factor for solve() to reuse with any curve and amount. Each pass of solve()
 * borrows the phase of the previous fit, solves two triangular systems and rebuilds the response
 * for the next pass. An unbound fit writes no values, so callers must initialise their arrays. The
 * scratch vectors are members, which rules out two threads using one object at once.
 */
#include "MinimumPhaseCurveFit.h"

#include "BandMath.h"
#include "MinimumPhaseBank.h"

#include <algorithm>
#include <cmath>

namespace orbane
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr int kMaxGrid = 4 * kMaxBandCount + 1;
constexpr int kMaxUnknowns = 2 * kMaxBandCount;

// For 16 bands, 4 * 16 = 64 is raised to 128, giving 129 points; 40 bands ask for 161. The cap
// keeps every grid index inside the storage made by prepare().
int gridSizeFor (int numBands) noexcept
{
    return std::min (std::max (4 * numBands, 128) + 1, kMaxGrid);
}

template <class Bank>
std::complex<double> bandPassResponse (const Bank& bank, int band, std::complex<double> z1,
                                       std::complex<double> z2) noexcept
{
    const double b0 = bank.coefficient (band, 0), b1 = bank.coefficient (band, 1), b2 = bank.coefficient (band, 2);
    const double a1 = bank.coefficient (band, 3), a2 = bank.coefficient (band, 4);
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}
} // namespace

BankCoefficients BankCoefficients::of (const MinimumPhaseBank& bank) noexcept
{
    BankCoefficients c;
    // Every slot is copied, including bands past the count in use, so a change there also makes
    // isBoundTo() report different coefficients.
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < kMaxBandCount; ++j)
            c.values[(size_t) k][(size_t) j] = bank.coefficient (j, k);
    return c;
}

void MinimumPhaseCurveFit::prepare()
{
    gridHz.resize ((size_t) kMaxGrid);
    quadratureScale.resize ((size_t) kMaxBandCount);
    responsesRe.resize ((size_t) (kMaxGrid * kMaxUnknowns));
    responsesIm.resize ((size_t) (kMaxGrid * kMaxUnknowns));
    factor.resize ((size_t) (kMaxUnknowns * kMaxUnknowns));
    targetGain.resize ((size_t) kMaxGrid);
    rhs.resize ((size_t) kMaxUnknowns);
    fitted.resize ((size_t) kMaxGrid);
    wantRe.resize ((size_t) kMaxGrid);
    wantIm.resize ((size_t) kMaxGrid);
    boundBands = -1;
}

void MinimumPhaseCurveFit::bind (const MinimumPhaseBank& bank, int numBands, double sampleRate) noexcept
{
    bind (BankCoefficients::of (bank), numBands, sampleRate);
}

void MinimumPhaseCurveFit::bind (const BankCoefficients& bank, int numBands, double sampleRate) noexcept
{
    // Unbound until the factor is complete: a rejected band count, or a call before prepare(),
    // leaves solve() returning early instead of reading a stale or partial factor.
    boundBands = -1;
    if (gridHz.empty() || numBands < 1 || numBands > kMaxBandCount)
        return;

    const int n = numBands;
    const int m = 2 * n;
    const int g = gridSizeFor (n);
    gridSize = g;

    // |1 - z^-1| = 2 sin (w / 2): the twin's gain at the band's centre, divided out.
    for (int j = 0; j < n; ++j)
    {
        // The cap matches the top of the grid. At 48 kHz a centre of 100 Hz gives w = 0.0131 and a
        // scale of about 76, so without it the twin would be tiny beside its band-pass.
        const double w = 2.0 * kPi * std::min (static_cast<double> (bandCentreHz (j, n)), 0.45 * sampleRate) / sampleRate;
        quadratureScale[(size_t) j] = 1.0 / (2.0 * std::sin (0.5 * w));
    }

    // The grid spans the band centres (beyond them the bank cannot shape anything) and stays
    // below the Nyquist frequency.
    const double low = bandCentreHz (0, n);
    const double high = std::min (static_cast<double> (bandCentreHz (n - 1, n)), 0.45 * sampleRate);
    for (int i = 0; i < g; ++i)
    {
        // Logarithmic spacing: neighbouring points keep a constant frequency ratio, so low bands
        // get as much weight per octave as high ones.
        const double hz = low * std::pow (high / low, static_cast<double> (i) / static_cast<double> (g - 1));
        gridHz[(size_t) i] = hz;
        const double w = 2.0 * kPi * hz / sampleRate;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        for (int j = 0; j < n; ++j)
        {
            const auto h = bandPassResponse (bank, j, z1, z2);
            const auto twin = h * (1.0 - z1) * quadratureScale[(size_t) j];
            responsesRe[(size_t) (2 * j * g + i)] = h.real();
            responsesIm[(size_t) (2 * j * g + i)] = h.imag();
            responsesRe[(size_t) ((2 * j + 1) * g + i)] = twin.real();
            responsesIm[(size_t) ((2 * j + 1) * g + i)] = twin.imag();
        }
    }

    // Normal matrix Re(B^H B), then its Cholesky factor in place (lower triangle). Each entry
    // is a dot product over the grid, summed in four interleaved parts.
    double largest = 0.0;
    for (int j = 0; j < m; ++j)
        for (int k = 0; k <= j; ++k)
        {
            const double* ar = &responsesRe[(size_t) (j * g)];
            const double* ai = &responsesIm[(size_t) (j * g)];
            const double* br = &responsesRe[(size_t) (k * g)];
            const double* bi = &responsesIm[(size_t) (k * g)];
            double part[4] = {};
            int i = 0;
            for (; i + 4 <= g; i += 4)
                for (int q = 0; q < 4; ++q)
                    part[q] += ar[i + q] * br[i + q] + ai[i + q] * bi[i + q];
            // Picks up what the groups of four leave: with 129 points, the last one.
            for (; i < g; ++i)
                part[0] += ar[i] * br[i] + ai[i] * bi[i];
            const double sum = (part[0] + part[1]) + (part[2] + part[3]);
            factor[(size_t) (j * m + k)] = sum;
            largest = std::max (largest, sum);
        }

    // A small ridge keeps the factor well defined and the values moderate where the grid
    // hardly tells two bases apart.
    const double ridge = 1.0e-9 * largest + 1.0e-12;
    // Row j needs only finished rows above it and its own earlier entries, so the factor can
    // overwrite the matrix. Flooring the pivot at the ridge keeps rounding from producing the root
    // of a negative number or a later division by zero.
    for (int j = 0; j < m; ++j)
    {
        for (int k = 0; k <= j; ++k)
        {
            double sum = factor[(size_t) (j * m + k)] + (j == k ? ridge : 0.0);
            for (int p = 0; p < k; ++p)
                sum -= factor[(size_t) (j * m + p)] * factor[(size_t) (k * m + p)];
            if (j == k)
                factor[(size_t) (j * m + j)] = std::sqrt (std::max (sum, ridge));
            else
                factor[(size_t) (j * m + k)] = sum / factor[(size_t) (k * m + k)];
        }
    }

    boundBands = n;
    boundRate = sampleRate;
    boundCoefficients = bank;
}

void MinimumPhaseCurveFit::solve (const BalanceCurve& curve, float amount, float* now, float* older) noexcept
{
    if (boundBands < 1)
        return;

    const int n = boundBands;
    const int m = 2 * n;
    const int g = gridSize;
    for (int i = 0; i < g; ++i)
    {
        const float db = amount * curve.gainDbAt (static_cast<float> (gridHz[(size_t) i]));
        targetGain[(size_t) i] = std::pow (10.0, 0.05 * static_cast<double> (db));
        fitted[(size_t) i] = 1.0;
    }

    for (int pass = 0; pass < kPasses; ++pass)
    {
        // Target: the magnitude asked for, with the phase the fit reached so far.
        for (int i = 0; i < g; ++i)
        {
            // On the first pass the fit is 1, so the phase is zero: a -6 dB target gives 0.501 - 1
            // = -0.499 real and 0 imaginary. The 1 taken off is the dry signal, which the bands
            // only correct. Near zero magnitude the phase is undefined, and zero phase stands in.
            const auto r = fitted[(size_t) i];
            const double mag = std::abs (r);
            const std::complex<double> unit = mag > 1.0e-9 ? r / mag : std::complex<double> (1.0, 0.0);
            wantRe[(size_t) i] = targetGain[(size_t) i] * unit.real() - 1.0;
            wantIm[(size_t) i] = targetGain[(size_t) i] * unit.imag();
        }
        // Projects the target on each basis. The unknowns are real, so real and imaginary parts
        // count as separate equations and their products simply add up.
        for (int j = 0; j < m; ++j)
        {
            const double* br = &responsesRe[(size_t) (j * g)];
            const double* bi = &responsesIm[(size_t) (j * g)];
            double sum = 0.0;
            for (int i = 0; i < g; ++i)
                sum += br[i] * wantRe[(size_t) i] + bi[i] * wantIm[(size_t) i];
            rhs[(size_t) j] = sum;
        }

        // Forward and back substitution through the factor.
        for (int j = 0; j < m; ++j)
        {
            double sum = rhs[(size_t) j];
            for (int p = 0; p < j; ++p)
                sum -= factor[(size_t) (j * m + p)] * rhs[(size_t) p];
            rhs[(size_t) j] = sum / factor[(size_t) (j * m + j)];
        }
        // Only the lower triangle is stored, so the transpose is read by swapping indices: entry
        // (j, p) comes from factor[p * m + j]. Going from the last unknown down, each step uses
        // values already solved.
        for (int j = m; --j >= 0;)
        {
            double sum = rhs[(size_t) j];
            for (int p = j + 1; p < m; ++p)
                sum -= factor[(size_t) (p * m + j)] * rhs[(size_t) p];
            rhs[(size_t) j] = sum / factor[(size_t) (j * m + j)];
        }

        // Starts again from the dry signal's 1 and adds every basis times its value; the next pass
        // takes its phase from this.
        std::fill (fitted.begin(), fitted.begin() + g, std::complex<double> (1.0, 0.0));
        for (int j = 0; j < m; ++j)
        {
            const double v = rhs[(size_t) j];
            const double* br = &responsesRe[(size_t) (j * g)];
            const double* bi = &responsesIm[(size_t) (j * g)];
            for (int i = 0; i < g; ++i)
                fitted[(size_t) i] += std::complex<double> (v * br[i], v * bi[i]);
        }
    }

    // Back from the band-pass and its twin to the two taps: u H + v k (1 - z^-1) H.
    for (int j = 0; j < n; ++j)
    {
        // Collecting terms puts u + v on the delayed sample and -v on the older one: u = -0.3 with
        // a scaled v of 0.2 gives now = -0.1 and older = -0.2. If either is not finite, the band
        // gets zero for both and adds nothing.
        const double u = rhs[(size_t) (2 * j)];
        const double v = rhs[(size_t) (2 * j + 1)] * quadratureScale[(size_t) j];
        const bool finite = std::isfinite (u) && std::isfinite (v);
        now[j] = finite ? static_cast<float> (u + v) : 0.0f;
        older[j] = finite ? static_cast<float> (-v) : 0.0f;
    }
}

// Band count and sample rate come from the last bind(), the coefficients from the bank passed in,
// so both must describe the same design.
std::complex<double> MinimumPhaseCurveFit::response (const MinimumPhaseBank& bank, const float* now, const float* older,
                                                     double hz) const noexcept
{
    if (boundBands < 1)
        return 1.0;
    const double w = 2.0 * kPi * hz / boundRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    std::complex<double> r = 1.0;
    for (int j = 0; j < boundBands; ++j)
        r += (static_cast<double> (now[j]) + static_cast<double> (older[j]) * z1) * bandPassResponse (bank, j, z1, z2);
    return r;
}
} // namespace orbane
