#pragma once

// Broad equaliser errors of a known shape: low and high shelves and bells (second-order
// sections, the audio-EQ cookbook's formulas), run in double precision. The restoration checks
// give a recording such an error and let Match take it back toward the undamaged original.

#include "Audio.h"

#include <string>
#include <vector>

namespace orbane::assistant
{
struct EqBand
{
    enum class Kind
    {
        lowShelf,
        highShelf,
        bell
    };
    Kind kind = Kind::bell;
    double hz = 1000.0, gainDb = 0.0;
    double q = 0.7071; // bells: Q; shelves: their slope is the cookbook's S = 1 whatever this holds
};

/** `bands` parsed from "ls:HZ:DB", "hs:HZ:DB" and "bell:HZ:DB:Q"; throws std::invalid_argument. */
EqBand parseEqBand (const std::string& text);

/** `in` through the bands, one after another. */
Audio equalised (const Audio& in, const std::vector<EqBand>& bands);
} // namespace orbane::assistant
