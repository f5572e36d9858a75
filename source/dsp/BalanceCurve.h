#pragma once

// The balance curve: a static gain over frequency that sits beside the moving correction. It
// is held as gains in dB at fixed points, 1/6 octave apart from 20 Hz to 20 kHz, whatever the
// band count; between points it is linear in dB over log-frequency, and beyond the ends it
// holds the end values. Nothing gates, limits or fades it: threshold, knee, range and the
// transient bypass act on the moving correction only. Mix, null and bypass act on both.
//
// The message thread (or whoever owns the balancer) publishes a new curve through
// SharedBalanceCurve; the audio thread takes it up lock-free at its next block.

#include <array>
#include <atomic>
#include <cstdint>

namespace orbane
{
struct BalanceCurve
{
    /** Points from 20 Hz to 20 kHz: 60 steps of 1/60 of the range, just over six per octave. */
    static constexpr int kPoints = 61;
    /** No point boosts or cuts by more than this. */
    static constexpr float kLimitDb = 12.0f;

    std::array<float, kPoints> gainsDb {};

    /** Frequency of point i, in Hz: 20 * 1000^(i / 60). */
    static float pointHz (int i) noexcept;

    /** The curve's gain at a frequency, in dB (ends held; NaN or 0 Hz gives the low end). */
    float gainDbAt (float hz) const noexcept;

    /** True when every point is exactly 0 dB. */
    bool isFlat() const noexcept;

    /** Non-finite points become 0 dB, the rest are limited to +-kLimitDb. */
    void limit() noexcept;

    /** The largest boost and the deepest cut in dB (0 when there is none). */
    float largestBoostDb() const noexcept;
    float largestCutDb() const noexcept;

    bool operator== (const BalanceCurve& other) const noexcept { return gainsDb == other.gainsDb; }
    bool operator!= (const BalanceCurve& other) const noexcept { return ! (*this == other); }
};

/**
    A curve handed from one writer thread to the audio thread without a lock: a sequence count
    around the points (odd while a write is under way). The reader copies the points and keeps
    the copy only when the count was even and unchanged across the copy; otherwise it tries
    again at its next block. Writers must not write concurrently with each other.
*/
class SharedBalanceCurve
{
public:
    SharedBalanceCurve() noexcept;

    /** Publishes a curve (limited first). With snap, the audio thread applies it at once,
        without the change ramp (after a state load). */
    void publish (const BalanceCurve& curve, bool snap) noexcept;

    /** The last published curve, read on a writer's thread. */
    const BalanceCurve& current() const noexcept { return latest; }

    /** Audio thread: copies the curve when one newer than `seen` is complete; returns true and
        updates seen and snap then. */
    bool takeIfNew (std::uint32_t& seen, BalanceCurve& out, bool& snap) const noexcept;

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<std::uint32_t> snapAt { 0 };
    std::array<std::atomic<float>, BalanceCurve::kPoints> points;
    BalanceCurve latest;
};
} // namespace orbane
