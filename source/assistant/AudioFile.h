#pragma once

// Audio files read through libsndfile, for orbane-render and for the editor's reference file.

#include "Audio.h"

#include <stdexcept>
#include <string>

namespace orbane
{
/** Why a file could not be read, in words for the user. */
struct AudioFileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Reads a mono or stereo file of any format libsndfile knows (WAV, FLAC, AIFF, OGG...); a mono
    file fills both channels. Refuses missing, empty and truncated files and, when maxSeconds is
    above zero, files longer than that (before reading their audio). Throws AudioFileError. */
Audio readAudioFile (const std::string& path, double maxSeconds = 0.0);
} // namespace orbane
