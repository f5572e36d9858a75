#include "AudioFile.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace orbane
{
namespace
{
/** True when the file's audio chunk (WAV "data", AIFF "SSND") is shorter than its header says. */
bool audioChunkIsCut (SNDFILE* f)
{
    std::vector<char> log (16384, 0);
    sf_command (f, SFC_GET_LOG_INFO, log.data(), (int) log.size() - 1);
    std::istringstream lines (log.data());
    for (std::string line; std::getline (lines, line);)
        if ((line.rfind ("data", 0) == 0 || line.rfind ("SSND", 0) == 0) && line.find ("should be") != std::string::npos)
            return true;
    return false;
}
} // namespace

Audio readAudioFile (const std::string& path, double maxSeconds)
{
    if (access (path.c_str(), F_OK) != 0)
        throw AudioFileError ("input file '" + path + "' does not exist");

    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw AudioFileError ("cannot read audio from '" + path + "': " + sf_strerror (nullptr));
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> closer (f, sf_close);

    if (info.channels < 1 || info.channels > 2)
        throw AudioFileError ("'" + path + "' has " + std::to_string (info.channels) + " channels; only mono and stereo are supported");
    if (info.samplerate <= 0 || info.frames <= 0)
        throw AudioFileError ("'" + path + "' holds no audio");
    if (maxSeconds > 0.0 && (double) info.frames > maxSeconds * (double) info.samplerate)
        throw AudioFileError ("'" + path + "' is longer than " + std::to_string ((int) std::round (maxSeconds / 60.0)) + " minutes");

    // libsndfile reads a cut-off file up to where it ends and notes the shortfall in its log.
    if (audioChunkIsCut (f))
        throw AudioFileError ("'" + path + "' is truncated or damaged: its audio ends before its header says it does");

    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const sf_count_t got = sf_readf_float (f, interleaved.data(), info.frames);
    if (got <= 0)
        throw AudioFileError ("cannot read audio from '" + path + "'");
    // A file that ends before its header says it does is damaged: using what could be read would
    // quietly give a shorter result.
    if (got != info.frames || sf_error (f) != SF_ERR_NO_ERROR)
        throw AudioFileError ("'" + path + "' is truncated or damaged: read " + std::to_string ((long long) got) + " of "
                              + std::to_string ((long long) info.frames) + " frames");

    Audio a;
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    for (auto& c : a.ch)
        c.resize ((size_t) got);
    for (sf_count_t i = 0; i < got; ++i)
    {
        a.ch[0][(size_t) i] = interleaved[(size_t) (i * info.channels)];
        a.ch[1][(size_t) i] = interleaved[(size_t) (i * info.channels + info.channels - 1)];
    }
    return a;
}
} // namespace orbane
