#pragma once

// A factory preset as a saved state: loading it behaves exactly like loading a project.

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace orbane
{
/** The processor's state blob for the preset: every parameter of `processor` at the preset's
    value or its default, and all per-band depths 0. */
juce::MemoryBlock makeFactoryPresetState (const FactoryPreset& preset, const juce::AudioProcessor& processor);

/** The preset's plain value for one parameter: its own, or the parameter's default. */
float factoryPresetPlainValue (const FactoryPreset& preset, const juce::RangedAudioParameter& parameter);
} // namespace orbane
