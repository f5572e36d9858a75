#pragma once

// The per-band values the balancer publishes after every update for the band display: written
// by the audio thread, read by the editor on the message thread. Each value is an atomic of its
// own (stored sequentially consistent, read relaxed); a reader may see two updates mixed, which
// a display tolerates.

#include "BandMath.h"

#include <array>
#include <atomic>

namespace orbane
{
struct DisplayState
{
    using AtomicLanes = std::array<std::atomic<float>, kMaxBands>;

    DisplayState() noexcept
    {
        for (auto* lanes : { &correctionDb, &targetDb, &transient })
            for (auto& v : *lanes)
                v.store (0.0f);
        for (auto* lanes : { &inputDbA, &inputDbB, &outputDbA, &outputDbB })
            for (auto& v : *lanes)
                v.store (-96.0f);
    }

    DisplayState (const DisplayState&) = delete;
    DisplayState& operator= (const DisplayState&) = delete;

    std::atomic<int> bandCount { 32 };
    AtomicLanes inputDbA, inputDbB;   // band level of each channel's input, dB
    AtomicLanes outputDbA, outputDbB; // band level after the applied gain, dB
    AtomicLanes correctionDb;         // the correction each band is asked for, dB (0 = none)
    AtomicLanes targetDb;             // the target shape, dB (-96 outside the window)
    AtomicLanes transient;            // how far transient bypass holds the band back, 0...1
    std::atomic<float> gainMatchDb { 0.0f }; // the gain Gain Match applies, dB (0 when off)
    std::atomic<bool> gainMatchSettled { false }; // that gain has settled (GainMatch::settled)
};
} // namespace orbane
