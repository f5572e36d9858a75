// The factory starting points. Every one has a threshold far below the default -24 dB, because
// the bands of a full mix or a single instrument sit well under it; the correction depth
// (range) stays partial and transient bypass stays on, so material keeps its punch and the
// output peak never grows by more than 3 dB (tests/processor/FactoryPresetTest.cpp).

#include "FactoryPresets.h"

#include <cstring>
#include <iterator>

namespace orbane
{
namespace
{
// An id left out here, such as bands, takes the parameter's default, so changing that default also
// changes this preset.
const PresetValue kFullMixGentle[] = {
    { "threshold", -54.0f }, { "knee", 6.0f }, { "attack", 80.0f }, { "release", 300.0f },
    { "coeff_smooth", 600.0f }, { "range", 0.35f }, { "stereo_link", 0.8f }, { "clamp", 0.5f },
    { "transient", 0.7f },
};

// Against kFullMixGentle the threshold is 4 dB lower and range is 0.65 instead of 0.35, the lowest
// threshold and the largest range in these tables.
const PresetValue kFullMixFirm[] = {
    { "threshold", -58.0f }, { "knee", 6.0f }, { "attack", 25.0f }, { "release", 200.0f },
    { "coeff_smooth", 200.0f }, { "bands", 48.0f }, { "range", 0.65f }, { "stereo_link", 0.6f },
    { "clamp", 0.5f }, { "transient", 0.5f },
};

// The smallest range and the longest attack and release of these tables. fftsize holds a choice's
// index, so 1 means the second entry and not a length.
const PresetValue kMasterTransparent[] = {
    { "threshold", -56.0f }, { "knee", 9.0f }, { "attack", 150.0f }, { "release", 600.0f },
    { "coeff_smooth", 1000.0f }, { "bands", 24.0f }, { "range", 0.25f }, { "stereo_link", 1.0f },
    { "clamp", 0.8f }, { "transient", 0.8f }, { "fftsize", 1.0f },
};

// The preset's description quotes both filter frequencies, so a change to either needs the text
// changed with it.
const PresetValue kVocal[] = {
    { "threshold", -48.0f }, { "knee", 6.0f }, { "attack", 20.0f }, { "release", 150.0f },
    { "coeff_smooth", 200.0f }, { "range", 0.5f }, { "stereo_link", 1.0f }, { "clamp", 0.6f },
    { "transient", 0.5f }, { "hpf_freq", 90.0f }, { "lpf_freq", 16000.0f }, { "window_taper", 1.0f },
    { "lm_freq", 300.0f }, { "lm_gain", -2.0f },
};

const PresetValue kAcousticGuitar[] = {
    { "threshold", -50.0f }, { "knee", 6.0f }, { "attack", 30.0f }, { "release", 200.0f },
    { "range", 0.45f }, { "stereo_link", 0.5f }, { "clamp", 0.5f }, { "transient", 0.8f },
    { "hpf_freq", 70.0f }, { "window_taper", 1.0f }, { "lm_freq", 220.0f }, { "lm_gain", -3.0f },
    { "lm_q", 0.8f },
};

const PresetValue kDrumBus[] = {
    { "linphase", 0.0f }, { "threshold", -48.0f }, { "knee", 6.0f }, { "attack", 60.0f },
    { "release", 250.0f }, { "bands", 24.0f }, { "range", 0.4f }, { "stereo_link", 0.7f },
    { "clamp", 0.6f }, { "transient", 1.0f }, { "transient_release", 120.0f },
};

// A positive tilt leans the target brighter here because tilt_bright is 1; kHarshTame also has a
// positive tilt but leaves that switch at its default.
const PresetValue kDullOpenUp[] = {
    { "threshold", -56.0f }, { "knee", 6.0f }, { "attack", 60.0f }, { "release", 300.0f },
    { "coeff_smooth", 500.0f }, { "range", 0.55f }, { "stereo_link", 0.7f }, { "clamp", 0.4f },
    { "tilt", 0.3f }, { "tilt_bright", 1.0f }, { "transient", 0.7f },
};

const PresetValue kHarshTame[] = {
    { "threshold", -54.0f }, { "knee", 6.0f }, { "attack", 20.0f }, { "release", 200.0f },
    { "range", 0.5f }, { "stereo_link", 0.7f }, { "clamp", 0.6f },
    { "tilt", 0.2f }, { "transient", 0.7f }, { "hs_freq", 5000.0f }, { "hs_gain", -3.0f },
};

// A macro because std::size needs the array itself: passed through a pointer the length would be
// lost. The count so follows the table when entries are added or removed.
#define ORBANE_PRESET(name, description, values) { name, description, values, std::size (values) }

// The order matters: entry i is the host's program i + 1, so inserting or moving one renumbers
// those after it. The name is a lookup key compared byte for byte, including the dash.
const FactoryPreset kPresets[] = {
    ORBANE_PRESET ("Full mix – gentle", "Light, slow balancing of a whole mix; a safe first move", kFullMixGentle),
    ORBANE_PRESET ("Full mix – firm", "Stronger, faster balancing of a mix whose spectrum is clearly lopsided", kFullMixFirm),
    ORBANE_PRESET ("Master – transparent", "Very slow, shallow, fully linked correction for a finished master", kMasterTransparent),
    ORBANE_PRESET ("Vocal", "Evens out a voice between 90 Hz and 16 kHz and takes a little boxiness out", kVocal),
    ORBANE_PRESET ("Acoustic guitar", "Keeps the picking through and eases the boom around 220 Hz", kAcousticGuitar),
    ORBANE_PRESET ("Drum bus", "Minimum-phase correction that lets every hit through uncorrected", kDrumBus),
    ORBANE_PRESET ("Dull recording – open up", "Leans the target brighter to bring back air and presence", kDullOpenUp),
    ORBANE_PRESET ("Harsh recording – tame", "Leans the target darker and shelves off the top above 5 kHz", kHarshTame),
};

#undef ORBANE_PRESET
} // namespace

const PresetValue* FactoryPreset::find (const char* id) const noexcept
{
    // With numValues 0 the loop does not run, so a preset whose values pointer is null is allowed.
    // If an id were listed twice, the first entry would win.
    for (std::size_t i = 0; i < numValues; ++i)
        if (std::strcmp (values[i].id, id) == 0)
            return &values[i];
    return nullptr;
}

// Points at the first element of a static array, so callers may keep the pointer but must take the
// bound from numFactoryPresets().
const FactoryPreset* factoryPresets() noexcept { return kPresets; }
std::size_t numFactoryPresets() noexcept { return std::size (kPresets); }

const FactoryPreset* findFactoryPreset (const char* name) noexcept
{
    // strcmp must not be given a null pointer, so a null name counts as not found.
    if (name == nullptr)
        return nullptr;
    for (const auto& p : kPresets)
        if (std::strcmp (p.name, name) == 0)
            return &p;
    return nullptr;
}
} // namespace orbane
