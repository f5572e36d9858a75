#pragma once

// Presets beside the project's state: the factory presets as the host's programs ("Default",
// then every factory preset) and the user's preset files in ~/Orbane/Presets.
//
// A preset holds the settings of one A/B slot: every parameter but the monitoring switches
// (bypass, null, gain_match; see SettingsSlots.h) and the balance curve. Loading one puts it
// into the slot in play, as a host restoring a state without slots does; the other slot, the
// monitoring switches and the per-band depths stay as they are. Message thread only.
//
// A preset file is plain XML, the state's own elements without the slots:
//
//   <PARAMETERS>
//     <PARAM id="threshold" value="-54"/> ... (one per slot parameter)
//     <BalanceCurve p0="0" ... p60="0"/>
//   </PARAMETERS>
//
// Loading also takes a saved state (a project's blob, orbane-render --save-state); both pass
// the XML gate before the parser sees them.

#include "FactoryPresets.h"

#include <juce_core/juce_core.h>

class OrbaneAudioProcessor;

namespace orbane::presets
{
/** Where the editor saves and looks for preset files: ~/Orbane/Presets. */
juce::File userFolder();

/** The ending of a preset file's name. */
inline constexpr const char* kFileSuffix = ".orbanepreset";

/** Writes the slot in play to a preset file (making its folder); false when it cannot. */
bool saveFile (OrbaneAudioProcessor&, const juce::File&);

/** Loads a preset file (or a saved state) into the slot in play; false, changing nothing, when
    the file cannot be read or holds no Orbane settings. Parameters the file lacks take their
    defaults, a missing curve is flat. */
bool loadFile (OrbaneAudioProcessor&, const juce::File&);

/** Loads a factory preset into the slot in play; null loads the defaults and a flat curve. */
void loadFactory (OrbaneAudioProcessor&, const FactoryPreset*);

//==============================================================================
// Programs, as a VST3 host lists them: 0 is "Default", i > 0 the factory preset i - 1.

int numPrograms() noexcept;
juce::String programName (int index);

/** Loads a program; an index out of range does nothing. */
void loadProgram (OrbaneAudioProcessor&, int index);

/** True when the slot in play holds exactly that program's settings (and a flat curve). */
bool holdsProgram (const OrbaneAudioProcessor&, int index);

/** The program whose settings the slot in play holds now: the first factory preset it equals,
    else 0. So after an edit that leaves a preset, choosing that preset again loads it again. */
int programInPlay (const OrbaneAudioProcessor&);
} // namespace orbane::presets
