#pragma once

// Excerpts of the shared real-music corpus (the Debian package singularity-music, which
// scripts/setup.sh fetches; ctest tells the test programs where through ORBANE_CORPUS_MUSIC).

#include "EnvironmentPath.h"
#include "assistant/AudioFile.h"

#include <gtest/gtest.h>

#include <string>

namespace orbane::test
{
/** `seconds` of a corpus track (a file name such as "Coherence.ogg") from `from` seconds in. */
inline Audio corpusExcerpt (const std::string& track, double from, double seconds)
{
    const auto path = environmentPath ("ORBANE_CORPUS_MUSIC") + "/" + track;
    const auto whole = readAudioFile (path);
    const auto start = (size_t) (from * whole.sampleRate);
    const auto length = (size_t) (seconds * whole.sampleRate);
    EXPECT_GE (whole.frames(), start + length) << path;
    Audio a;
    a.sampleRate = whole.sampleRate;
    a.channels = whole.channels;
    for (int c = 0; c < 2; ++c)
        a.ch[c].assign (whole.ch[c].begin() + (long) start, whole.ch[c].begin() + (long) (start + length));
    return a;
}
} // namespace orbane::test
