#pragma once

// Component property keys shared by the editor and the knob and button looks.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm
{
/** "qmAccentColour": the control's accent colour as an ARGB int var; absent = the look's default. */
extern const juce::Identifier& kAccentColour;

/** "qmBipolar": bool var; a bipolar knob draws its arc from the centre of the sweep. */
extern const juce::Identifier& kBipolar;

/** The process-wide 96 x 96 knob grain texture (seeded, so every knob shows the same grain). */
juce::Image grainTexture();
} // namespace qm
