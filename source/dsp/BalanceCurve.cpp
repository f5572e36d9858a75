/*
 * Evaluates a gain curve stored at fixed points and passes it between threads. Lookups turn a
 * frequency into a fractional point index and interpolate. Publishing limits the curve, then
 * writes it point by point between two steps of a sequence count; the reader copies the points and
 * drops the copy if the count moved meanwhile.
 */
#include "BalanceCurve.h"

#include "BandMath.h"

#include <algorithm>
#include <cmath>

namespace orbane
{
float BalanceCurve::pointHz (int i) noexcept
{
    return 20.0f * std::exp ((static_cast<float> (i) / static_cast<float> (kPoints - 1)) * kLogRange);
}

float BalanceCurve::gainDbAt (float hz) const noexcept
{
    if (! (hz > 20.0f))
        return gainsDb.front();
    const float position = static_cast<float> (kPoints - 1) * (std::log (hz / 20.0f) / kLogRange);
    // From here the index is at most kPoints - 2, so reading point i + 1 below stays inside the
    // array. 200 Hz, a third of the log range, lands on position 20.
    if (! (position < static_cast<float> (kPoints - 1)))
        return gainsDb.back();
    const int i = static_cast<int> (position);
    const float t = position - static_cast<float> (i);
    return gainsDb[(size_t) i] + (gainsDb[(size_t) i + 1] - gainsDb[(size_t) i]) * t;
}

bool BalanceCurve::isFlat() const noexcept
{
    return std::all_of (gainsDb.begin(), gainsDb.end(), [] (float g) { return g == 0.0f; });
}

void BalanceCurve::limit() noexcept
{
    for (auto& g : gainsDb)
        g = std::isfinite (g) ? std::clamp (g, -kLimitDb, kLimitDb) : 0.0f;
}

float BalanceCurve::largestBoostDb() const noexcept
{
    return std::max (0.0f, *std::max_element (gainsDb.begin(), gainsDb.end()));
}

float BalanceCurve::largestCutDb() const noexcept
{
    return std::min (0.0f, *std::min_element (gainsDb.begin(), gainsDb.end()));
}

//==============================================================================
SharedBalanceCurve::SharedBalanceCurve() noexcept
{
    for (auto& p : points)
        p.store (0.0f, std::memory_order_relaxed);
}

void SharedBalanceCurve::publish (const BalanceCurve& curve, bool snap) noexcept
{
    latest = curve;
    latest.limit();

    const std::uint32_t s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    // Keeps the point stores from becoming visible before the odd count. It pairs with the
    // reader's acquire fence: a reader that saw a new point also sees the count changed.
    std::atomic_thread_fence (std::memory_order_release);
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        points[(size_t) i].store (latest.gainsDb[(size_t) i], std::memory_order_relaxed);
    if (snap)
        snapAt.store (s + 2, std::memory_order_relaxed);
    sequence.store (s + 2, std::memory_order_release);
}

bool SharedBalanceCurve::takeIfNew (std::uint32_t& seen, BalanceCurve& out, bool& snap) const noexcept
{
    const std::uint32_t before = sequence.load (std::memory_order_acquire);
    if (before == seen || (before & 1u) != 0)
        return false;

    BalanceCurve copy;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        copy.gainsDb[(size_t) i] = points[(size_t) i].load (std::memory_order_relaxed);
    const std::uint32_t snapSequence = snapAt.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (sequence.load (std::memory_order_relaxed) != before)
        return false;

    out = copy;
    seen = before;
    // The snap mark holds the count of the publish that asked for it, so a later publish without
    // snap doesn't match.
    snap = snapSequence == before;
    return true;
}
} // namespace orbane
