#include "AssistantStep.h"

#include "HostSettings.h"
#include "assistant/OpenLoopFit.h"

#include <algorithm>
#include <cstdio>

namespace orbane::render
{
void applyAssistant (RenderHost& host, const std::vector<ParamInfo>& params, const Options& o, const Audio& in,
                     const Audio& ref, std::string* summary)
{
    if (! o.learn && o.matchRef.empty())
        return;

    const auto current = orbane::assistant::currentSettings (orbane::render::currentValues (host));
    const auto result = o.learn ? orbane::assistant::learnSettings (in, current)
                                : orbane::assistant::matchSettings (in, ref, current);

    InputEvents chosen;
    std::string line;
    for (const auto& c : result.chosen)
    {
        const bool overridden = std::any_of (o.sets.begin(), o.sets.end(), [&] (const Assignment& a) { return a.id == c.id; });
        if (! overridden)
            chosen.add (0, orbaneClapParamId (c.id.c_str()), toNormalised (host, params, { c.id, c.text() }));
        line += (line.empty() ? "" : " ") + c.id + "=" + c.text() + (overridden ? "(--set wins)" : "");
    }
    host.setParamsNow (chosen);

    if (summary != nullptr)
    {
        *summary += (o.learn ? "learned " : "matched ") + line;
        return;
    }
    if (o.learn)
        std::printf ("learn: %d bands, material slope %+.2f dB/octave, balance fitted within %.2f dB RMS\n", current.bands,
                     result.materialSlope, result.fitRmsDb);
    else
        std::printf ("match: %d bands, reference balance fitted within %.2f dB RMS\n", current.bands, result.fitRmsDb);
    std::printf ("%s: %.1f onsets per second%s\n", o.learn ? "learn" : "match", result.onsetsPerSecond,
                 result.settings.transient == 0.0f && current.transient != 0.0f ? ", steady material: transient bypass off" : "");
    std::printf ("chosen settings:\n");
    for (const auto& c : result.chosen)
    {
        const bool overridden = std::any_of (o.sets.begin(), o.sets.end(), [&] (const Assignment& a) { return a.id == c.id; });
        std::printf ("  --set %s=%s%s\n", c.id.c_str(), c.text().c_str(), overridden ? "   (not applied: your --set wins)" : "");
    }
}
} // namespace orbane::render
