// The analysis excerpt: the loudest stretches of the material that do not overlap.

#include "ClosedLoop.h"

#include <algorithm>
#include <cmath>

namespace orbane::assistant
{
namespace
{
constexpr double kStretchSeconds = 10.0;
} // namespace

std::vector<Stretch> chooseExcerpt (const Audio& input, double minSeconds)
{
    const double sr = input.sampleRate;
    const size_t n = input.frames();
    const auto second = (size_t) std::max (1.0, std::round (sr));
    const auto stretch = (size_t) (kStretchSeconds * sr);
    const auto warmUp = (size_t) (kWarmUpSeconds * sr);
    const int wanted = (int) std::ceil (minSeconds / kStretchSeconds);

    // Not much longer than what the excerpt needs (stretches plus their warm-up): nearly all of
    // it, after a lead-in that serves as the warm-up.
    if (n < (size_t) wanted * (stretch + warmUp))
        return { { std::min (warmUp, n / 4), n } };

    // Power of every second, then of every 10 s window on a one-second grid.
    std::vector<double> power (n / second, 0.0);
    for (size_t s = 0; s < power.size(); ++s)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = s * second; i < (s + 1) * second; ++i)
                sum += (double) input.ch[c][i] * input.ch[c][i];
        power[s] = sum;
    }
    const size_t perStretch = stretch / second;
    const size_t firstStart = warmUp / second; // room for the warm-up before it
    struct Window
    {
        size_t start;
        double power;
    };
    std::vector<Window> windows;
    for (size_t s = firstStart; s + perStretch <= power.size(); ++s)
    {
        double sum = 0.0;
        for (size_t k = 0; k < perStretch; ++k)
            sum += power[s + k];
        windows.push_back ({ s, sum });
    }
    // Loudest first; equal power: earlier first.
    std::stable_sort (windows.begin(), windows.end(), [] (const Window& a, const Window& b) { return a.power > b.power; });

    std::vector<Stretch> chosen;
    for (const auto& w : windows)
    {
        if ((int) chosen.size() >= wanted)
            break;
        const size_t start = w.start * second;
        const bool overlaps = std::any_of (chosen.begin(), chosen.end(),
                                           [&] (const Stretch& c) { return start < c.end && c.start < start + stretch; });
        if (! overlaps)
            chosen.push_back ({ start, start + stretch });
    }
    std::sort (chosen.begin(), chosen.end(), [] (const Stretch& a, const Stretch& b) { return a.start < b.start; });
    return chosen;
}
} // namespace orbane::assistant
