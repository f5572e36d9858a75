#pragma once

// Value texts with their units, for hosts that show a parameter's text as it is and have no
// field for its unit (CLAP): "-24.0 dB", "40.0 ms", "1234 Hz", "100.0 %". The parameters' own
// texts stay bare numbers, since the VST3 wrapper and the editor add the label themselves.
// It lives with the parameters it describes; the CLAP binding uses it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace orbane::units
{
/** True for a parameter labelled "%" that holds a fraction from 0 to 1 (shown as 0...100 %). */
bool isFraction (const juce::RangedAudioParameter&);

/** The parameter's text for a normalised value, with its unit after a space: the value at the
    parameter's step ("-24.0 dB", "1234 Hz", "1.00 oct"), a fraction in percent with one decimal
    ("60.0 %"). Switches, choices and unitless values read as the parameter's own text. ASCII. */
juce::String textWithUnit (const juce::RangedAudioParameter&, float normalised);

/** The normalised value for a text: one that textWithUnit gives (the unit may be left out, its
    case and the space before it do not matter; "2.5 kHz" is 2500 Hz) or a plain value as the
    parameter holds it ("0.35" is 35 % of a fraction). A switch takes on/off, true/false and
    numbers (on above 0.5), a choice its text. Values outside the range are limited to it.
    Nothing for a text that is not a number (or a unit that is not the parameter's). */
std::optional<float> valueFromText (const juce::RangedAudioParameter&, const juce::String& text);
} // namespace orbane::units
