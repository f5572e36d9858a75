#pragma once

// orbane-render's files: audio read through libsndfile, audio and other outputs written under a
// temporary name beside their destination and renamed into place by the caller.

#include "assistant/Audio.h"

#include <memory>
#include <string>
#include <vector>

namespace orbane::render
{
bool fileExists (const std::string& path);

// Files are written beside their destination under a temporary name and renamed at the end,
// so a failed run never leaves a partial file under the requested name.
class TempFile
{
public:
    explicit TempFile (const std::string& finalPath);
    ~TempFile();

    TempFile (const TempFile&) = delete;
    TempFile& operator= (const TempFile&) = delete;

    /** Renames the file to its final name. */
    void commit();

    std::string path, target;
    bool committed = false;
};

std::vector<char> readBytes (const std::string& path);

/** Writes the bytes under a temporary name beside `path`; the caller commits it. */
std::unique_ptr<TempFile> writeBytes (const std::string& path, const std::vector<char>& bytes);

/** Reads a mono or stereo file as the plug-in reads a reference (assistant/AudioFile.h); its
    refusals are Failures. */
Audio readAudio (const std::string& path);

/** Writes the audio as 32-bit float WAV under a temporary name beside `path`; the caller commits it. */
std::unique_ptr<TempFile> writeAudio (const std::string& path, const Audio& a);
} // namespace orbane::render
