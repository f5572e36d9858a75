#include "AudioFile.h"
#include "dsp/NonFiniteSamples.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace orbane
{
namespace
{
constexpr double kHalvesFromSeconds = 20.0;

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
// Decoding a long compressed file takes a while (about a second for four minutes of Ogg Vorbis):
// two threads each decode one half. Only for formats whose seeking lands on the exact frame, so
// that the halves join into what one pass would read, bit for bit.
bool decodesInHalves (const SF_INFO& info)
{
    if (! info.seekable || (double) info.frames < kHalvesFromSeconds * (double) info.samplerate)
        return false;
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_FLAC:
            return true;
        case SF_FORMAT_OGG:
            return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        default:
            return false; // uncompressed formats read fast enough in one pass; others seek less surely
    }
}

/** Reads all frames of `f` into `out`: the frames read, as sf_readf_float counts them. */
sf_count_t readAllFrames (SNDFILE* f, const std::string& path, const SF_INFO& info, float* out)
{
    if (decodesInHalves (info))
    {
        SF_INFO other {};
        std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> second (sf_open (path.c_str(), SFM_READ, &other), sf_close);
        const sf_count_t half = info.frames / 2;
        if (second != nullptr && other.frames == info.frames && other.channels == info.channels
            && sf_seek (second.get(), half, SEEK_SET) == half)
        {
            sf_count_t gotSecond = 0;
            bool secondFailed = false;
            std::thread side ([&] {
                gotSecond = sf_readf_float (second.get(), out + (size_t) half * (size_t) info.channels, info.frames - half);
                secondFailed = sf_error (second.get()) != SF_ERR_NO_ERROR;
            });
            const sf_count_t gotFirst = sf_readf_float (f, out, half);
            side.join();
            if (gotFirst != half || secondFailed)
                return gotFirst;
            return gotFirst + gotSecond;
        }
    }
    return sf_readf_float (f, out, info.frames);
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
    // An Ogg file cut off before its last page has no length libsndfile can find.
    if (info.frames == SF_COUNT_MAX)
        throw AudioFileError ("'" + path + "' is truncated or damaged: its length cannot be read");
    if (maxSeconds > 0.0 && (double) info.frames > maxSeconds * (double) info.samplerate)
        throw AudioFileError ("'" + path + "' is longer than " + std::to_string ((int) std::round (maxSeconds / 60.0)) + " minutes");

    // libsndfile reads a cut-off file up to where it ends and notes the shortfall in its log.
    if (audioChunkIsCut (f))
        throw AudioFileError ("'" + path + "' is truncated or damaged: its audio ends before its header says it does");

    std::vector<float> interleaved;
    try
    {
        interleaved.resize ((size_t) info.frames * (size_t) info.channels);
    }
    catch (const std::exception&) // std::bad_alloc, std::length_error
    {
        throw AudioFileError ("'" + path + "' is too long to be read into memory");
    }
    const sf_count_t got = readAllFrames (f, path, info, interleaved.data());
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
    // A sample that is not a finite number (a float file can hold NaN or infinity) is read as
    // silence, as the plug-in takes it at its input: one bad sample must not poison every
    // spectrum and loudness measured over the file.
    constexpr size_t kPiece = 1u << 24;
    for (size_t at = 0; at < interleaved.size(); at += kPiece)
        zeroNonFiniteSamples (interleaved.data() + at, (int) std::min (kPiece, interleaved.size() - at));
    for (sf_count_t i = 0; i < got; ++i)
    {
        a.ch[0][(size_t) i] = interleaved[(size_t) (i * info.channels)];
        a.ch[1][(size_t) i] = interleaved[(size_t) (i * info.channels + info.channels - 1)];
    }
    return a;
}
} // namespace orbane
