#include "RenderLoop.h"

#include <algorithm>
#include <cstdio>

namespace orbane::render
{
Audio renderAudio (RenderHost& host, const Audio& in, const std::vector<ParamChange>& changes,
                   const RenderLoopSettings& settings, uint32_t& latency)
{
    const size_t n = in.frames();
    const uint32_t block = settings.block;

    Audio out;
    out.sampleRate = in.sampleRate;
    out.channels = in.channels;
    for (auto& c : out.ch)
        c.assign (n, 0.0f);

    std::vector<float> bufL (block), bufR (block);
    float* channels[2] = { bufL.data(), bufR.data() };

    // One segment per activation. In a segment, fed sample k is input sample segStart + k; its
    // output lands at segStart + k - latency when compensating, at segStart + k otherwise.
    size_t segStart = 0, fed = 0, nextChange = 0;
    int lastPercent = -1;
    InputEvents events;

    auto end = [&] { return n + (settings.compensate ? (size_t) latency : 0); };
    while (segStart + fed < end())
    {
        const size_t pos = segStart + fed;
        uint32_t frames = (uint32_t) std::min<size_t> (block, end() - pos);

        // Timed changes: delivered inside the block that contains them.
        events.clear();
        while (nextChange < changes.size() && changes[nextChange].sample < pos + frames)
        {
            const auto& c = changes[nextChange++];
            events.add ((uint32_t) (c.sample > pos ? c.sample - pos : 0), c.id, c.value);
        }

        for (uint32_t i = 0; i < frames; ++i)
        {
            const size_t src = pos + i;
            bufL[i] = src < n ? in.ch[0][src] : 0.0f;
            bufR[i] = src < n ? in.ch[1][src] : 0.0f;
        }

        if (host.process (channels, frames, events) == CLAP_PROCESS_ERROR)
            throw Failure ("the plug-in failed to process audio");

        host.serviceMainThread();
        if (host.takeRestartRequest())
        {
            // The block that changed the latency ran on the new configuration from a cleared
            // history: when compensating, go back to the first output sample not yet written
            // correctly and feed again from there.
            host.deactivate();
            host.activate (in.sampleRate, block);
            const uint32_t newLatency = host.currentLatency();
            if (settings.compensate)
            {
                const size_t good = pos > latency ? pos - latency : 0;
                segStart = good;
                fed = 0;
                // Changes already sent stay applied: the plug-in keeps its parameters.
            }
            else
            {
                for (uint32_t i = 0; i < frames && pos + i < n; ++i)
                {
                    out.ch[0][pos + i] = bufL[i];
                    out.ch[1][pos + i] = bufR[i];
                }
                segStart = pos + frames;
                fed = 0;
            }
            latency = newLatency;
            continue;
        }

        for (uint32_t i = 0; i < frames; ++i)
        {
            const size_t raw = pos + i;
            const size_t k = fed + i; // position within this segment
            if (settings.compensate)
            {
                if (k >= latency && raw - latency < n)
                {
                    out.ch[0][raw - latency] = bufL[i];
                    out.ch[1][raw - latency] = bufR[i];
                }
            }
            else if (raw < n)
            {
                out.ch[0][raw] = bufL[i];
                out.ch[1][raw] = bufR[i];
            }
        }
        fed += frames;

        if (settings.showProgress)
        {
            const int percent = (int) (100.0 * (double) (segStart + fed) / (double) std::max<size_t> (end(), 1));
            if (percent != lastPercent)
            {
                std::fprintf (stderr, "\rrendering %3d%%", percent);
                lastPercent = percent;
            }
        }
    }
    if (settings.showProgress)
        std::fprintf (stderr, "\rrendering done\n");

    return out;
}
} // namespace orbane::render
