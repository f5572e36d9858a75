// orbane-learn-check --plugin PLUGIN IN STATE: plays IN through the plug-in PLUGIN (a built
// Orbane.clap) as a host plays a track, with the plug-in's Learn recording from the first sample;
// then learns, applies what it found (through the host, as the editor's Apply does: values and
// balance curve) and saves the plug-in's state, which carries the curve, to STATE. Prints how many
// values Apply set, then every parameter's index, name and normalised value. scripts/learn-in-plugin.sh compares the result with orbane-render --learn
// on the same file; scripts/ardour-session.sh hands the values to Ardour. Needs a build with the
// test hooks, which drive Learn without the editor.
//
// On stderr it tells the loudness change the Learn panel states (as played with Gain Match off).
// When that change is large enough for Apply to switch Gain Match on, it says so and switches it
// off again before saving, so that STATE holds the learned values alone, as orbane-render --learn
// saves them.

#include "ClapTestLearn.h"
#include "TestHost.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

using namespace orbane::test;

int main (int argc, char** argv)
{
    if (argc != 5 || std::strcmp (argv[1], "--plugin") != 0)
    {
        std::fprintf (stderr, "usage: orbane-learn-check --plugin PLUGIN IN STATE\n");
        return 2;
    }
    const char* const pluginPath = argv[2];
    const char* const inPath = argv[3];
    const char* const statePath = argv[4];

    SF_INFO info {};
    SNDFILE* file = sf_open (inPath, SFM_READ, &info);
    if (file == nullptr || info.channels < 1 || info.channels > 2 || info.frames <= 0)
    {
        std::fprintf (stderr, "orbane-learn-check: cannot read '%s' (mono or stereo audio)\n", inPath);
        if (file != nullptr)
            sf_close (file);
        return 1;
    }
    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const auto got = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);
    if (got != info.frames)
    {
        std::fprintf (stderr, "orbane-learn-check: cannot read '%s'\n", inPath);
        return 1;
    }

    const Library library (pluginPath);
    if (library.factory == nullptr)
    {
        std::fprintf (stderr, "orbane-learn-check: cannot load the plug-in '%s'\n", pluginPath);
        return 1;
    }
    Host host (library);
    const auto* learn = host.initOk ? host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension) : nullptr;
    if (learn == nullptr)
    {
        std::fprintf (stderr, "orbane-learn-check: the plug-in was built without the test hooks\n");
        return 1;
    }
    constexpr uint32_t kBlock = 512;
    if (! host.activate ((double) info.samplerate, kBlock) || ! learn->start (host.plugin))
    {
        std::fprintf (stderr, "orbane-learn-check: the plug-in did not start\n");
        return 1;
    }

    // A mono file plays on both channels, as orbane-render plays it.
    std::vector<float> left (kBlock), right (kBlock);
    for (sf_count_t pos = 0; pos < info.frames; pos += kBlock)
    {
        const auto n = (uint32_t) std::min<sf_count_t> (kBlock, info.frames - pos);
        for (uint32_t i = 0; i < n; ++i)
        {
            const size_t frame = (size_t) (pos + i) * (size_t) info.channels;
            left[i] = interleaved[frame];
            right[i] = interleaved[frame + (size_t) (info.channels - 1)];
        }
        host.process (left.data(), right.data(), n);
    }

    // A result can change the balance curve alone (no values): it is applied all the same.
    const int32_t chosen = learn->finish (host.plugin);
    if (chosen >= 0)
    {
        const bool gainMatch = learn->gain_match_on_apply (host.plugin);
        std::fprintf (stderr, "orbane-learn-check: loudness change %+.2f LU as played with Gain Match off%s\n",
                      learn->level_change (host.plugin), gainMatch ? "; Apply switches Gain Match on (off again in the saved state)" : "");
        learn->apply (host.plugin);
        // Apply reaches the plug-in's parameters with the next block the host processes.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        host.process (left.data(), right.data(), kBlock);
        if (gainMatch)
            host.set (idOf ("gain_match"), 0.0);
    }

    const auto state = host.save();
    std::ofstream out (statePath, std::ios::binary);
    out.write (state.data(), (std::streamsize) state.size());
    if (! host.saveOk || ! out)
    {
        std::fprintf (stderr, "orbane-learn-check: cannot save the state to '%s'\n", statePath);
        return 1;
    }
    // How many values Apply set, then every parameter as the host holds it now: index, name and
    // normalised value (what a host stores and automates).
    std::printf ("%d\n", chosen > 0 ? chosen : 0);
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        if (host.params->get_info (host.plugin, i, &info))
            std::printf ("%u\t%s\t%.9g\n", i, info.name, host.value (info.id));
    }
    return 0;
}
