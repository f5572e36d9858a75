#include "AudioFiles.h"

#include "RenderHost.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orbane::render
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

bool fileExists (const std::string& path)
{
    return access (path.c_str(), F_OK) == 0;
}

//==============================================================================
TempFile::TempFile (const std::string& finalPath) : target (finalPath)
{
    const auto slash = finalPath.find_last_of ('/');
    const std::string dir = slash == std::string::npos ? "." : finalPath.substr (0, slash + 1);
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr (slash + 1);
    path = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-" + std::to_string (getpid());
}

TempFile::~TempFile()
{
    if (! committed)
        std::remove (path.c_str());
}

void TempFile::commit()
{
    if (std::rename (path.c_str(), target.c_str()) != 0)
        throw Failure ("cannot write '" + target + "': " + std::strerror (errno));
    committed = true;
}

std::unique_ptr<TempFile> writeBytes (const std::string& path, const std::vector<char>& bytes)
{
    auto tmp = std::make_unique<TempFile> (path);
    {
        std::ofstream f (tmp->path, std::ios::binary);
        if (! f)
            throw Failure ("cannot write '" + path + "': " + std::strerror (errno));
        f.write (bytes.data(), (std::streamsize) bytes.size());
        f.close();
        if (! f)
            throw Failure ("cannot write '" + path + "'");
    }
    return tmp;
}

std::vector<char> readBytes (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    if (! f)
        throw Failure ("cannot read '" + path + "': " + std::strerror (errno));
    return std::vector<char> ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
}

//==============================================================================
Audio readAudio (const std::string& path)
{
    if (! fileExists (path))
        throw Failure ("input file '" + path + "' does not exist");

    SF_INFO info {};
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw Failure ("cannot read audio from '" + path + "': " + sf_strerror (nullptr));
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> closer (f, sf_close);

    if (info.channels < 1 || info.channels > 2)
        throw Failure ("'" + path + "' has " + std::to_string (info.channels) + " channels; only mono and stereo are supported");
    if (info.samplerate <= 0 || info.frames <= 0)
        throw Failure ("'" + path + "' holds no audio");

    // libsndfile reads a cut-off file up to where it ends and notes the shortfall in its log.
    if (audioChunkIsCut (f))
        throw Failure ("'" + path + "' is truncated or damaged: its audio ends before its header says it does");

    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const sf_count_t got = sf_readf_float (f, interleaved.data(), info.frames);
    if (got <= 0)
        throw Failure ("cannot read audio from '" + path + "'");
    // A file that ends before its header says it does is damaged: rendering what could be read
    // would quietly give a shorter result.
    if (got != info.frames || sf_error (f) != SF_ERR_NO_ERROR)
        throw Failure ("'" + path + "' is truncated or damaged: read " + std::to_string ((long long) got) + " of "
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

std::unique_ptr<TempFile> writeAudio (const std::string& path, const Audio& a)
{
    auto tmp = std::make_unique<TempFile> (path);
    SF_INFO info {};
    info.samplerate = (int) a.sampleRate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (tmp->path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        throw Failure ("cannot write '" + path + "': " + sf_strerror (nullptr));
    // No PEAK chunk: it carries the time of writing, and the same render should give the same file.
    sf_command (f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    std::vector<float> interleaved (a.frames() * (size_t) a.channels);
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < a.channels; ++c)
            interleaved[i * (size_t) a.channels + (size_t) c] = a.ch[c][i];
    const sf_count_t written = sf_writef_float (f, interleaved.data(), (sf_count_t) a.frames());
    const int closeResult = sf_close (f);
    if (written != (sf_count_t) a.frames() || closeResult != 0)
        throw Failure ("cannot write '" + path + "' (disk full?)");
    return tmp;
}
} // namespace orbane::render
