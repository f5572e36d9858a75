// The block driver's detector steps: the per-band time constants and the block-rate gain
// computer, both over the detectors module.

#include "PluginProcessor.h"
#include "dsp/GainComputer.h"

void OrbaneAudioProcessor::updateDetectorCoeffs (int numBands, float attackMs, float releaseMs)
{
    detectors.updateBandCoefficients (static_cast<float> (currentSampleRate), hopSize, numBands, attackMs, releaseMs);
}

void OrbaneAudioProcessor::computeBlockGains (int numBands, float thresholdDb, float kneeDb)
{
    orbane::GainComputerSettings s;
    s.thresholdDb = thresholdDb;
    s.kneeDb = kneeDb;
    s.range = rawValue (range, 1.0f);
    s.hasClamp = clamp != nullptr;
    s.clamp = rawValue (clamp, 0.0f);
    s.hasStereoLink = stereo_link != nullptr;
    s.stereoLink = rawValue (stereo_link, 0.0f);

    orbane::computeGains (detectors, correctionRatio.data(), meanBandAmp, { bandDepthA.data(), bandDepthB.data() },
                          numBands, s);
}
