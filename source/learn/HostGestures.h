#pragma once

// Changing parameters the way a user's move does: each changed parameter reaches the host as a
// begin / value / end gesture, so the host records it and can undo it. Learn's Apply and Undo
// and the A/B slots set their values this way. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace orbane
{
/** A parameter by id with the normalised (0...1) value the host sees. */
struct NormalisedValue
{
    juce::String id;
    float normalised;
};

/** Sets each value through the host's parameter system, one begin / value / end gesture per
    parameter whose value changes; parameters already at their value and unknown ids are left
    alone. Returns what to pass back to undo it (each changed parameter's value before). */
std::vector<NormalisedValue> setThroughHost (juce::AudioProcessorValueTreeState&, const std::vector<NormalisedValue>&);
} // namespace orbane
