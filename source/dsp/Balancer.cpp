// The balancer core's block driver, over 600 lines on purpose: the chunk grid, the
// configuration changes, the curve fit hand-over and Gain Match all decide together what one
// chunk does, and splitting them would hide the order in which they run.

#include "Balancer.h"

#include "GainComputer.h"
#include "NonFiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

namespace orbane
{
// Gain Match steps on the chunk grid the driver cuts the blocks into.
static_assert (GainMatch::kStep == Balancer::kChunk, "Gain Match and the block driver share one chunk");

namespace
{
/** Sample rates outside any sane range fall back to 44.1 kHz so coefficients stay finite. */
double sanitiseSampleRate (double sr) noexcept
{
    return (std::isfinite (sr) && sr >= 1000.0 && sr <= 1.0e7) ? sr : 44100.0;
}

/** Flushes denormals to zero (FTZ and DAZ) for its lifetime. */
class DenormalGuard
{
public:
    DenormalGuard() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~DenormalGuard() { _mm_setcsr (saved); }
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;

private:
    unsigned int saved;
};
} // namespace

int decodeBandCount (float v) noexcept
{
    if (! (v >= static_cast<float> (kMinBandCount)))
        return kMinBandCount;
    if (v >= static_cast<float> (kMaxBandCount))
        return kMaxBandCount;
    return static_cast<int> (v);
}

int decodeFftOrder (float v) noexcept
{
    if (! (v >= 0.0f))
        return Balancer::kMinFftOrder;
    if (v >= 2.0f)
        return Balancer::kMaxFftOrder;
    return Balancer::kMinFftOrder + static_cast<int> (v);
}

BlockParams BlockParams::read (const ParameterView& p) noexcept
{
    BlockParams b;
    b.numBands = decodeBandCount (orbane::read (p.bands));
    b.linear = orbane::read (p.linphase) > 0.5f;
    b.fftOrder = decodeFftOrder (orbane::read (p.fftsize));
    b.bypass = orbane::read (p.bypass) > 0.5f;

    b.thresholdDb = orbane::read (p.threshold);
    const float knee = orbane::read (p.knee);
    b.kneeDb = knee > 0.0f ? knee : 0.0f;

    b.mix = 0.0f;
    b.nullMode = false;
    if (! b.bypass)
    {
        b.mix = orbane::read (p.mix);
        b.nullMode = orbane::read (p.null) > 0.5f;
    }

    const float attack = orbane::read (p.attack);
    b.attackMs = attack > 0.1f ? attack : 0.1f;
    b.releaseMs = std::max (orbane::read (p.release), 1.0f);

    float tr = orbane::read (p.transient_release);
    if (! (tr > 20.0f))
        tr = 20.0f;
    b.transientReleaseMs = tr;
    b.coeffSmoothMs = orbane::read (p.coeff_smooth);
    b.transient = orbane::read (p.transient);

    const float curve = orbane::read (p.curve_amount);
    b.curveAmount = std::isfinite (curve) ? std::clamp (curve, 0.0f, 100.0f) * 0.01f : 1.0f;
    b.gainMatch = orbane::read (p.gain_match) > 0.5f;
    return b;
}

//==============================================================================
Balancer::Balancer()
{
    for (auto* lanes : { &depthA, &depthB })
        for (auto& v : *lanes)
            v.store (0.0f);
    correctionRatio.fill (1.0f);
    minimumPhase.attach (detectors.sampleViews());
}

int Balancer::latencyFor (const ParameterView& params) noexcept
{
    return orbane::read (params.linphase) > 0.5f ? (1 << decodeFftOrder (orbane::read (params.fftsize))) : kIirDelay;
}

void Balancer::resetDetectors() noexcept
{
    detectors.reset();
    correctionRatio.fill (1.0f);
}

void Balancer::clearEngineHistory() noexcept
{
    // The chunks count from here, with the hops and the bank's chunks.
    chunkFill = 0;
    linearPhase.reset();
    minimumPhase.clearDelayLines();
    // The engine's output is silent for one latency now: the loudness meter skips it.
    gainMatch.restart (latencySamples());
}

void Balancer::reset() noexcept
{
    resetDetectors();
    clearEngineHistory();
    minimumPhase.resetFilterStates();
}

void Balancer::startOver() noexcept
{
    resetDetectors();
    meanBandAmp = 0.0f;
    linearPhase.reset();
    minimumPhase.clearDelayLines();
    minimumPhase.resetFilterStates();
    chunkFill = 0;

    // The curve in force stays, at its destination; one handed over and not yet taken up
    // applies at once, as after prepare.
    minimumPhase.finishCurveChange();
    if (curveStale)
        curveSnap = true;

    // Gain Match's window starts afresh, from the gain the settings in play last settled on
    // (since the last slot switch; else the one that switch handed over), or from 0 dB.
    float fromDb = 0.0f;
    const auto settledAt = gainMatchSettledAt.load (std::memory_order_acquire);
    const auto handedOver = gainMatchStart.load (std::memory_order_acquire);
    auto dbOf = [] (std::uint64_t v) {
        const auto bits = (std::uint32_t) v;
        float db;
        std::memcpy (&db, &bits, sizeof db);
        return db;
    };
    if ((std::uint32_t) (settledAt >> 32) == gainMatchSwitchSeen)
        fromDb = dbOf (settledAt);
    else if (gainMatchSwitchSeen != 0 && (std::uint32_t) (handedOver >> 32) == gainMatchSwitchSeen)
        fromDb = dbOf (handedOver);
    gainMatch.restartFrom (chunkParams.gainMatch, fromDb);
    gainMatch.restart (latencySamples());
    display.gainMatchDb.store (gainMatch.appliedGainDb());
}

void Balancer::setupFFT (int order) noexcept
{
    order = std::max (std::min (order, kMaxFftOrder), kMinFftOrder);

    activeFftOrder = order;
    fftOrder = order;
    fftSize = 1 << order;
    hopSize = fftSize / 4;

    linearPhase.setOrder (order);
    detectors.setHopSize (currentSampleRate, hopSize);
}

void Balancer::rebuildIIR (int numBands)
{
    minimumPhase.design (currentSampleRate, numBands);
}

void Balancer::prepare (double sampleRate, int maxBlock, const ParameterView& params)
{
    currentSampleRate = sanitiseSampleRate (sampleRate);
    detectors.prepare (static_cast<float> (currentSampleRate));
    correctionRatio.fill (1.0f);

    linearPhase.prepare(); // no-op once prepared
    curveFit.prepare();
    setupFFT (decodeFftOrder (orbane::read (params.fftsize)));

    // Room for the largest block the host announced (LV2 hosts may use 65536 samples), so
    // no block it sends makes the audio thread allocate.
    maxBlockSize = std::max (kReservedBlock, std::min (maxBlock, kMaxBlockSize));
    for (auto& d : dry)
        if ((int) d.size() < maxBlockSize)
            d.assign ((size_t) maxBlockSize, 0.0f);

    const int numBands = decodeBandCount (orbane::read (params.bands));
    const bool linear = orbane::read (params.linphase) > 0.5f;

    minimumPhase.clearDelayLines();
    chunkFill = 0;

    rebuildIIR (numBands);
    linearPhase.setBands (numBands, currentSampleRate);

    activeBands = numBands;
    activeLinearPhase = linear;
    display.bandCount.store (numBands);

    gainMatch.prepare (currentSampleRate, 1 << kMaxFftOrder);
    gainMatch.restart (latencySamples());
    display.gainMatchDb.store (0.0f);
    display.gainMatchSettled.store (false);

    // The curve applies from the first sample, without a ramp.
    restartCurve();
    minimumPhase.setCurveValues (bandCurveNow.data(), bandCurveOlder.data(), 0, true);
    bankCurveBands = -1;
    pendingFit = 0;
    fitFloor = lastPostedFit;
}

void Balancer::setCurveFitWorker (MinimumPhaseCurveFitWorker* worker) noexcept
{
    if (worker == fitWorker)
        return;
    // A fit still out with the old worker is run here (or posted to the new one) instead.
    if (pendingFit != 0)
        curveStale = true;
    pendingFit = 0;
    fitFloor = lastPostedFit;
    fitWorker = worker;
}

void Balancer::takeUpCurve (float amount) noexcept
{
    bool snap = false;
    if (sharedCurve.takeIfNew (curveSeen, curveInForce, snap))
    {
        curveStale = true;
        curveSnap = curveSnap || snap;
    }
    if (amount != curveAmountInForce)
    {
        curveAmountInForce = amount;
        curveStale = true;
    }
}

void Balancer::applyCurveToBank (int numBands) noexcept
{
    // A change waits for the ramp in progress, so automating the amount re-fits at most once
    // per ramp.
    if (! curveSnap && minimumPhase.curveRamping())
        return;

    if (fitWorker != nullptr)
    {
        postCurveFit (numBands);
        return;
    }

    bandCurveNow.fill (0.0f);
    bandCurveOlder.fill (0.0f);
    if (curveAmountInForce > 0.0f && ! curveInForce.isFlat())
    {
        if (! curveFit.isBoundTo (numBands, currentSampleRate))
            curveFit.bind (minimumPhase, numBands, currentSampleRate);
        curveFit.solve (curveInForce, curveAmountInForce, bandCurveNow.data(), bandCurveOlder.data());
        ++fitsInProcess;
    }
    minimumPhase.setCurveValues (bandCurveNow.data(), bandCurveOlder.data(), numBands, curveSnap);
    bankCurveBands = numBands;
    bankCurveRate = currentSampleRate;
    curveStale = false;
    curveSnap = false;
}

void Balancer::postCurveFit (int numBands) noexcept
{
    // Values fitted for another band count or rate mean nothing to this bank: it runs without
    // the curve until the worker's come back, and results still under way are dropped.
    if (bankCurveBands != numBands || bankCurveRate != currentSampleRate)
    {
        bandCurveNow.fill (0.0f);
        bandCurveOlder.fill (0.0f);
        minimumPhase.setCurveValues (bandCurveNow.data(), bandCurveOlder.data(), numBands, true);
        bankCurveBands = numBands;
        bankCurveRate = currentSampleRate;
        fitFloor = lastPostedFit;
    }

    const bool snap = curveSnap;
    curveStale = false;
    curveSnap = false;

    if (! (curveAmountInForce > 0.0f) || curveInForce.isFlat())
    {
        // Nothing to fit: the curve goes at once, and a result still under way is for an older one.
        bandCurveNow.fill (0.0f);
        bandCurveOlder.fill (0.0f);
        minimumPhase.setCurveValues (bandCurveNow.data(), bandCurveOlder.data(), numBands, snap);
        pendingFit = 0;
        fitFloor = lastPostedFit;
        return;
    }

    if (++lastPostedFit == 0)
        ++lastPostedFit;
    auto& job = fitWorker->job();
    job.serial = lastPostedFit;
    job.numBands = numBands;
    job.sampleRate = currentSampleRate;
    job.curve = curveInForce;
    job.amount = curveAmountInForce;
    job.snap = snap;
    job.coefficients = BankCoefficients::of (minimumPhase);
    fitWorker->post();
    pendingFit = lastPostedFit;
}

void Balancer::collectCurveFit (int numBands) noexcept
{
    const auto* result = fitWorker->takeResult();
    if (result == nullptr || pendingFit == 0)
        return;
    // Only a result for this bank (band count, rate) and for a curve asked since it last
    // restarted; one for an earlier job than the newest is a step on the way and is used too.
    if (result->serial <= fitFloor || result->serial > pendingFit || result->numBands != numBands
        || result->sampleRate != currentSampleRate)
        return;
    minimumPhase.setCurveValues (result->now.data(), result->older.data(), numBands, result->snap);
    if (result->serial == pendingFit)
        pendingFit = 0;
}

//==============================================================================
void Balancer::updateDetectorCoeffs (int numBands, float attackMs, float releaseMs) noexcept
{
    detectors.updateBandCoefficients (static_cast<float> (currentSampleRate), hopSize, numBands, attackMs, releaseMs);
}

void Balancer::computeBlockGains (int numBands, float thresholdDb, float kneeDb, const ParameterView& params) noexcept
{
    GainComputerSettings s;
    s.thresholdDb = thresholdDb;
    s.kneeDb = kneeDb;
    s.range = orbane::read (params.range);
    s.clamp = orbane::read (params.clamp);
    s.stereoLink = orbane::read (params.stereo_link);

    computeGains (detectors, correctionRatio.data(), meanBandAmp, { depthA.data(), depthB.data() }, numBands, s);
}

void Balancer::update (int numBands, const ParameterView& params) noexcept
{
    chunkUpdate = UpdateSettings::read (params);
    updateCorrection (numBands);
    if (publishing)
        publishDisplayValues (numBands, params);
    updatedSincePublish = false;
}

void Balancer::publishDisplayValues (int numBands, const ParameterView& params) noexcept
{
    publishDisplay (detectors, shape, correctionRatio.data(), numBands, orbane::read (params.transient), display);
}

Balancer::UpdateSettings Balancer::UpdateSettings::read (const ParameterView& params) noexcept
{
    UpdateSettings u;
    TargetShapeSettings& s = u.shape;
    s.hpfHz = orbane::read (params.hpf_freq);
    s.lpfHz = orbane::read (params.lpf_freq);
    s.lowShelfHz = orbane::read (params.ls_freq);
    s.lowShelfDb = orbane::read (params.ls_gain);
    s.highShelfHz = orbane::read (params.hs_freq);
    s.highShelfDb = orbane::read (params.hs_gain);
    s.bellHz = orbane::read (params.lm_freq);
    s.bellDb = orbane::read (params.lm_gain);
    s.taperOctaves = orbane::read (params.window_taper);
    s.bellQ = orbane::read (params.lm_q);
    s.tilt = orbane::read (params.tilt);
    s.brighten = orbane::read (params.tilt_bright) > 0.5f;

    CorrectionSettings& c = u.correction;
    c.thresholdDb = orbane::read (params.threshold);
    c.kneeDb = orbane::read (params.knee);
    c.trimDb = orbane::read (params.target_trim);
    return u;
}

void Balancer::updateCorrection (int numBands) noexcept
{
    shape.update (chunkUpdate.shape, currentSampleRate, numBands);
    meanBandAmp = computeCorrection (detectors, shape, numBands, chunkUpdate.correction, correctionRatio.data());
    updatedSincePublish = true;
}

//==============================================================================
void Balancer::process (float* const* channels, int numChannels, int n, const ParameterView& params) noexcept
{
    DenormalGuard noDenormals;

    if (n <= 0 || numChannels <= 0)
        return;

    // A caller that skipped prepare still gets valid DSP state, built once here.
    if (! linearPhase.isPrepared())
        prepare (currentSampleRate, n, params);

    // A block longer than prepared would need memory the audio thread may not take: it comes
    // out silent.
    if (n > maxBlockSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (channels[ch], channels[ch] + n, 0.0f);
        return;
    }

    // A NaN or infinite input sample becomes 0 before anything sees it: it costs that one
    // sample, and no detector, ring or delay line has to be cleared for it.
    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
        zeroNonFiniteSamples (channels[ch], n);

    // The block in chunks of the grid that counts from the engine's start; a chunk the last
    // block left unfinished goes on with the settings it began with.
    for (int done = 0; done < n;)
    {
        if (chunkFill == 0)
            beginChunk (params);
        const int len = std::min (n - done, kChunk - chunkFill);
        processPiece (channels, numChannels, done, len);
        done += len;
    }

    // The display follows the host's block: the last update of the block is published.
    if (updatedSincePublish && publishing)
        publishDisplayValues (activeBands, params);
    updatedSincePublish = false;
    if (gainMatchRan)
    {
        display.gainMatchDb.store (gainMatch.appliedGainDb());
        const bool settled = gainMatch.settled();
        display.gainMatchSettled.store (settled);
        if (settled)
        {
            std::uint32_t bits;
            const float db = gainMatch.appliedGainDb();
            std::memcpy (&bits, &db, sizeof bits);
            gainMatchSettledAt.store (((std::uint64_t) gainMatchSwitchSeen << 32) | bits, std::memory_order_release);
        }
    }
    gainMatchRan = false;
}

void Balancer::beginChunk (const ParameterView& params) noexcept
{
    chunkParams = BlockParams::read (params);
    chunkUpdate = UpdateSettings::read (params);
    const BlockParams& bp = chunkParams;
    const int numBands = bp.numBands;
    const bool linear = bp.linear;

    if (bp.fftOrder != activeFftOrder)
    {
        setupFFT (bp.fftOrder);
        linearPhase.setBands (numBands, currentSampleRate);
        resetDetectors();
        restartCurve();
        gainMatch.restart (latencySamples());
    }

    if (numBands != activeBands || linear != activeLinearPhase)
    {
        resetDetectors();
        if (! linear)
            rebuildIIR (numBands);
        linearPhase.setBands (numBands, currentSampleRate);
        activeBands = numBands;
        activeLinearPhase = linear;
        clearEngineHistory(); // with the new latency in force, for the loudness meter
        display.bandCount.store (numBands);
        // The engine starts over: its curve applies at once.
        restartCurve();
    }

    takeUpCurve (bp.curveAmount);

    updateDetectorCoeffs (numBands, bp.attackMs, bp.releaseMs);
    detectors.setBlockTimeConstants (static_cast<float> (currentSampleRate),
                                     static_cast<float> (currentSampleRate / static_cast<double> (hopSize)),
                                     bp.coeffSmoothMs, bp.transientReleaseMs);

    // In linear phase only the hops read the gates and target gains, so a chunk that completes
    // no hop leaves them alone; the chunk that does computes them at its start, from the same
    // detector state (only hops change it) and that chunk's parameters.
    if (! linear || linearPhase.samplesUntilHop() <= kChunk)
        computeBlockGains (numBands, bp.thresholdDb, bp.kneeDb, params);

    if (! linear)
    {
        if (fitWorker != nullptr)
            collectCurveFit (numBands);
        if (curveStale)
            applyCurveToBank (numBands);
    }

    // Gain Match measures the input as it came in: the minimum-phase engine keeps a copy of it
    // anyway, linear phase gets one only while the match runs.
    takeGainMatchStart();
    chunkMatching = gainMatch.busy (bp.gainMatch);
}

void Balancer::processPiece (float* const* channels, int numChannels, int offset, int n) noexcept
{
    const BlockParams& bp = chunkParams;
    const int numBands = bp.numBands;
    const bool linear = bp.linear;

    float* a = channels[0] + offset;
    float* b = numChannels >= 2 ? channels[1] + offset : nullptr;

    if (linear && chunkMatching)
        copyDry (a, b, n);

    if (linear)
        processLinear (a, b, n, numBands, bp);
    else
        processMinimum (a, b, n, numBands, bp);

    chunkFill += n;
    const bool chunkEnds = chunkFill == kChunk;
    if (chunkEnds)
    {
        chunkFill = 0;
        if (! linear)
            updateCorrection (numBands);
    }

    if (chunkMatching)
    {
        gainMatch.process (dry[0].data(), b != nullptr ? dry[1].data() : nullptr, a, b, n, bp.gainMatch,
                           ! bp.bypass && ! bp.nullMode);
        gainMatchRan = true;
    }

    bool replaced = false;
    for (int ch = 0; ch < numChannels; ++ch)
        replaced |= zeroNonFiniteSamples (channels[ch] + offset, n);

    if (replaced && ! linear)
        minimumPhase.resetFilterStates();

    // Non-finite output from finite input means the state itself went bad: start over.
    if (replaced)
        reset();
}

void Balancer::startGainMatchFrom (float db) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &db, sizeof bits);
    ++gainMatchSwitches;
    gainMatchStart.store (((std::uint64_t) gainMatchSwitches << 32) | bits, std::memory_order_release);
}

float Balancer::settledGainMatchDb() const noexcept
{
    const auto v = gainMatchSettledAt.load (std::memory_order_acquire);
    if ((std::uint32_t) (v >> 32) != gainMatchSwitches)
        return std::numeric_limits<float>::quiet_NaN();
    const auto bits = (std::uint32_t) v;
    float db;
    std::memcpy (&db, &bits, sizeof db);
    return db;
}

void Balancer::takeGainMatchStart() noexcept
{
    const auto v = gainMatchStart.load (std::memory_order_acquire);
    const auto number = (std::uint32_t) (v >> 32);
    if (number == gainMatchSwitchSeen)
        return;
    gainMatchSwitchSeen = number;
    const auto bits = (std::uint32_t) v;
    float db;
    std::memcpy (&db, &bits, sizeof db);
    if (std::isfinite (db))
        gainMatch.startFrom (db);
    else
        gainMatch.startFrom (gainMatch.appliedGainDb()); // the window restarts, the gain goes on
}

void Balancer::copyDry (const float* chA, const float* chB, int n) noexcept
{
    std::copy (chA, chA + n, dry[0].data());
    std::copy (chB != nullptr ? chB : chA, (chB != nullptr ? chB : chA) + n, dry[1].data());
}

void Balancer::processLinear (float* chA, float* chB, int n, int numBands, const BlockParams& bp) noexcept
{
    // A mono block feeds channel A into B's analysis and writes A only.
    const float* inB = chB != nullptr ? chB : chA;
    PeakDetector peak = detectors.peakDetector();

    for (int done = 0; done < n;)
    {
        const int len = std::min (n - done, linearPhase.samplesUntilHop());
        linearPhase.processSamples (chA + done, inB + done, chA + done, chB != nullptr ? chB + done : nullptr, len,
                                    bp.mix, bp.nullMode, bp.transient, peak);
        done += len;

        // The hop runs after the wet value of its last sample was taken, so the new frame
        // first reaches the output at the next sample.
        if (linearPhase.hopDue())
        {
            // The curve's table changes between frames only.
            if (curveStale)
            {
                linearPhase.setCurve (curveInForce, curveAmountInForce, currentSampleRate);
                curveStale = false;
                curveSnap = false;
            }
            linearPhase.processHop (numBands, bp.transient, detectors.hopViews());
            updateCorrection (numBands);
        }
    }
}

void Balancer::processMinimum (float* chA, float* chB, int n, int numBands, const BlockParams& bp) noexcept
{
    copyDry (chA, chB, n);
    const auto settings = detectors.blockSettings (bp.transient, bp.mix, bp.nullMode);
    minimumPhase.process (dry[0].data(), dry[1].data(), chA, chB, n, numBands, settings);
}
} // namespace orbane
