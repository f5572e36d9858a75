/*
 * Turns times in milliseconds into smoothing coefficients and gives the engines pointers into one
 * detector state. Each time is multiplied by a rate, samples or hops per second, before it reaches
 * onePole; apart from the gate, both coefficient sets describe the same times on different clocks.
 * prepare comes first, then the hop, band and block time constants. blockSettings and hopViews
 * copy scalar coefficients by value, so they must be fetched after those calls.
 */
#include "BandDetectors.h"

#include "DetectorRules.h"

namespace orbane
{
using rules::onePole;

BandDetectors::BandDetectors() noexcept
{
    for (auto& c : channels)
    {
        // The member default is 0, which as a gain means silence, and reset() leaves this lane
        // alone, so unity has to be set here.
        c.targetGain.fill (1.0f);
        c.smoothGain.fill (1.0f);
    }
}

void BandDetectors::prepare (float sr) noexcept
{
    // The argument is a length in samples: at 48 kHz the 5 ms attack is 240 and the 40 ms release
    // 1920.
    gateAttackCoef = onePole (0.005f * sr);
    gateReleaseCoef = onePole (0.04f * sr);
    wideFastCoef = onePole (0.001f * sr);
    wideSlowCoef = onePole ((sr * 60.0f) * 0.001f);
    transientAttackCoef = onePole ((sr * 0.5f) * 0.001f);

    reset();
    // The default key has a band count of -1, which no real count equals, so the early return
    // cannot be taken next time.
    bandKey = {};
}

void BandDetectors::setHopSize (double sampleRate, int hopSize) noexcept
{
    const float hopRate = static_cast<float> (sampleRate / static_cast<double> (hopSize));
    // One coefficient covers both gate directions here, using the 40 ms release time. At 48 kHz
    // with a 1024-sample hop there are 46.875 hops per second, so 40 ms is 1.875 hops.
    gateCoefHop = onePole ((40.0f * hopRate) * 0.001f);
    wideFastCoefHop = onePole (0.001f * hopRate);
    wideSlowCoefHop = onePole ((hopRate * 60.0f) * 0.001f);
    transientAttackCoefHop = onePole (0.001f * (0.5f * hopRate));
}

void BandDetectors::updateBandCoefficients (float sr, int hopSize, int numBands, float attackMs, float releaseMs) noexcept
{
    // The tables depend only on these inputs; recomputing them for equal inputs would give
    // the same values, so the work is skipped.
    const BandKey key { numBands, attackMs, releaseMs, sr, hopSize };
    if (key == bandKey)
        return;
    bandKey = key;

    const float hopRate = sr / static_cast<float> (hopSize);
    const float atk = 0.001f * attackMs;
    const float rel = releaseMs * 0.001f;

    // Slots from numBands upward keep what an earlier, larger count left there, so readers must
    // stay below numBands.
    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float fc = bandCentreHz (j, numBands);

        // No band follows faster than four periods of its centre frequency.
        const float base = 4.0f / fc;
        // Band 0 of 32 is centred near 22.3 Hz, so base is about 180 ms and a 40 ms attack is
        // raised to that; at 1 kHz base is 4 ms and the 40 ms stands.
        const float tA = std::max (base, atk);
        const float tR = std::max (base, rel);

        attackCoef[s] = onePole (sr * tA);
        releaseCoef[s] = onePole (sr * tR);
        attackCoefHop[s] = onePole (tA * hopRate);
        releaseCoefHop[s] = onePole (tR * hopRate);

        const float fastCandidate = 2.0f / fc;
        // Two periods, but at least 1 ms, a floor reached at 2 kHz. The slow time is four times
        // this and at least 60 ms: 20 and 80 ms at 100 Hz, 1 and 60 ms at 4 kHz.
        const float tFast = fastCandidate > 0.001f ? fastCandidate : 0.001f;
        const float slowCandidate = 4.0f * tFast;
        const float tSlow = slowCandidate > 0.06f ? slowCandidate : 0.06f;

        fastCoef[s] = onePole (sr * tFast);
        slowCoef[s] = onePole (sr * tSlow);
        fastCoefHop[s] = onePole (tFast * hopRate);
        slowCoefHop[s] = onePole (tSlow * hopRate);

        // Dividing by ln 10 makes this log10 (2000 / fc): 1 at 200 Hz and below, 0.5 near 632 Hz.
        lowBandWeight[s] = std::clamp (std::log (2000.0f / fc) / 2.3025851f, 0.0f, 1.0f);
    }
}

void BandDetectors::setBlockTimeConstants (float sr, float hopRate, float gainSmoothMs, float transientReleaseMs) noexcept
{
    // A NaN time fails this test too and gets the zero coefficients.
    if (gainSmoothMs > 0.01f)
    {
        gainSmoothCoef = onePole ((sr * gainSmoothMs) * 0.001f);
        gainSmoothCoefHop = onePole (0.001f * (hopRate * gainSmoothMs));
    }
    else
    {
        gainSmoothCoef = 0.0f;
        gainSmoothCoefHop = 0.0f;
    }

    transientReleaseCoef = onePole ((sr * transientReleaseMs) * 0.001f);
    transientReleaseCoefHop = onePole ((hopRate * transientReleaseMs) * 0.001f);
}

void BandDetectors::reset() noexcept
{
    // The gate and target gain are outputs of the gain computer, which sets them before any
    // engine reads them; they keep their values.
    for (auto& c : channels)
    {
        for (auto* lanes : { &c.bandPower, &c.gateSmooth, &c.bandFast, &c.bandSlow, &c.bandTransient })
            lanes->fill (0.0f);
        c.smoothGain.fill (1.0f);
        c.wideFast = c.wideSlow = c.wideTransient = 0.0f;
    }
    peakFast = peakSlow = peakTransient = 0.0f;
}

// The pointers lead into this object's own arrays, so they are valid only while it stays alive and
// in place.
MinimumPhaseBank::Detectors BandDetectors::sampleViews() noexcept
{
    MinimumPhaseBank::Detectors v;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[(size_t) ch];
        v.bandPower[ch] = c.bandPower.data();
        v.gateSmooth[ch] = c.gateSmooth.data();
        v.bandFast[ch] = c.bandFast.data();
        v.bandSlow[ch] = c.bandSlow.data();
        v.bandTransient[ch] = c.bandTransient.data();
        v.smoothGain[ch] = c.smoothGain.data();
        v.gate[ch] = c.gate.data();
        v.targetGain[ch] = c.targetGain.data();
        v.wideFast[ch] = &c.wideFast;
        v.wideSlow[ch] = &c.wideSlow;
        v.wideTransient[ch] = &c.wideTransient;
    }
    v.attackCoef = attackCoef.data();
    v.releaseCoef = releaseCoef.data();
    v.fastCoef = fastCoef.data();
    v.slowCoef = slowCoef.data();
    v.lowBandWeight = lowBandWeight.data();
    return v;
}

MinimumPhaseBank::BlockSettings BandDetectors::blockSettings (float transientAmount, float mix, bool nullMode) const noexcept
{
    MinimumPhaseBank::BlockSettings s;
    s.gateAttackCoef = gateAttackCoef;
    s.gateReleaseCoef = gateReleaseCoef;
    s.wideFastCoef = wideFastCoef;
    s.wideSlowCoef = wideSlowCoef;
    s.transientAttackCoef = transientAttackCoef;
    s.transientReleaseCoef = transientReleaseCoef;
    s.gainSmoothCoef = gainSmoothCoef;
    s.transientAmount = transientAmount;
    s.mix = mix;
    s.nullMode = nullMode;
    return s;
}

HopDetectors BandDetectors::hopViews() noexcept
{
    HopDetectors d;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        // Initialised by position with pointers of one type: two swapped entries would still
        // compile, so the order must follow the struct's fields.
        d.channels[ch] = { c.bandPower.data(), c.gateSmooth.data(), c.gate.data(), c.bandFast.data(),
                           c.bandSlow.data(), c.bandTransient.data(), c.smoothGain.data(), c.targetGain.data(),
                           &c.wideFast, &c.wideSlow, &c.wideTransient };
    }
    d.attackCoef = attackCoefHop.data();
    d.releaseCoef = releaseCoefHop.data();
    d.fastCoef = fastCoefHop.data();
    d.slowCoef = slowCoefHop.data();
    // A weight, not a time constant, so the same table serves both rates.
    d.lowBandWeight = lowBandWeight.data();
    d.gateCoef = gateCoefHop;
    d.wideFastCoef = wideFastCoefHop;
    d.wideSlowCoef = wideSlowCoefHop;
    d.transientAttackCoef = transientAttackCoefHop;
    d.transientReleaseCoef = transientReleaseCoefHop;
    d.gainSmoothCoef = gainSmoothCoefHop;
    return d;
}

PeakDetector BandDetectors::peakDetector() noexcept
{
    // Uses the broadband detector's per-sample times, not the hop set; the release is current only
    // after setBlockTimeConstants.
    return { peakFast, peakSlow, peakTransient, wideFastCoef, wideSlowCoef, transientAttackCoef, transientReleaseCoef };
}
} // namespace orbane
