#pragma once

// The factory starting points: named settings that every format offers (LV2 presets, CLAP
// preset discovery, orbane-render --preset). Each one lists only the parameters it changes,
// by string id and plain value; every other parameter stays at its default.

#include <cstddef>

namespace orbane
{
struct PresetValue
{
    const char* id;
    float value; // plain, un-normalised (a switch is 0 or 1, a choice its index)
};

struct FactoryPreset
{
    const char* name;        // shown in hosts' preset browsers; also the CLAP load key
    const char* description; // one line: what it is for
    const PresetValue* values;
    std::size_t numValues;

    /** The preset's value for the parameter id, or nullptr when it leaves it at its default. */
    const PresetValue* find (const char* id) const noexcept;
};

/** All factory presets, in the order hosts list them. */
const FactoryPreset* factoryPresets() noexcept;
std::size_t numFactoryPresets() noexcept;

/** The factory preset with exactly this name, or nullptr. */
const FactoryPreset* findFactoryPreset (const char* name) noexcept;
} // namespace orbane
