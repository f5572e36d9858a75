#pragma once

// The A/B slots: two complete sets of settings (every parameter but the monitoring switches,
// plus the balance curve) to compare. The one in play is the live parameters and curve
// themselves; the processor keeps the other as a stored copy (PluginProcessor.h). Message thread
// only: the audio thread sees a slot only as the parameter values and curve it puts in play.

#include "learn/HostGestures.h"
#include "dsp/BalanceCurve.h"
#include "dsp/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

namespace orbane
{
/** What one slot holds: the value of each slot parameter as the host sees it (normalised), and
    the balance curve. The entries of the parameters a slot does not hold stay 0. */
struct SlotSettings
{
    std::array<float, kNumParameters> normalised {};
    BalanceCurve curve;

    bool operator== (const SlotSettings& other) const noexcept { return normalised == other.normalised && curve == other.curve; }
    bool operator!= (const SlotSettings& other) const noexcept { return ! (*this == other); }
};

/** True for the parameters the slots hold: all but bypass, null and gain_match, which decide how
    one listens while comparing and so stay as they are when the slot changes. */
bool isSlotParameter (int index) noexcept;

/** The live values of the slot parameters and this curve, as a slot. */
SlotSettings captureSlot (const juce::AudioProcessorValueTreeState&, const BalanceCurve&);

/** The slot's values for setThroughHost, in host order. */
std::vector<NormalisedValue> slotValues (const SlotSettings&);
} // namespace orbane
