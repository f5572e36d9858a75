/*
 * Moves whole files in and out of memory for a render. The two writers put their data under a
 * hidden temporary name and hand back the TempFile that owns it, so the requested name is
 * untouched until the caller calls commit. Dropping that object without a commit, as also happens
 * when a writer throws, removes the temporary file. Errors in opening, writing or renaming come
 * out as Failure.
 */
#include "AudioFiles.h"

#include "RenderHost.h"
#include "assistant/AudioFile.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orbane::render
{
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
    // "/a/b.wav" in process 123 becomes "/a/.b.wav.tmp-123", and a bare "b.wav" becomes
    // ".b.wav.tmp-123". Staying in the destination's directory lets commit rename within one file
    // system, which rename needs.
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
    // Set only after the rename succeeded, so that after a failed commit the destructor still
    // removes the temporary file.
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
        // Closing flushes what the stream still buffers, so a write error may show only here; the
        // check has to come after it.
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
    try
    {
        return readAudioFile (path);
    }
    catch (const AudioFileError& e)
    {
        throw Failure (e.what());
    }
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

    // In pieces: a long file held whole a second time, interleaved, would double what it takes.
    constexpr size_t piece = 65536;
    std::vector<float> interleaved (piece * (size_t) a.channels);
    sf_count_t written = 0;
    for (size_t from = 0; from < a.frames(); from += piece)
    {
        // The last piece is shorter: 100000 frames go out as 65536 and then 34464.
        const size_t n = std::min (piece, a.frames() - from);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < a.channels; ++c)
                interleaved[i * (size_t) a.channels + (size_t) c] = a.ch[c][from + i];
        const sf_count_t w = sf_writef_float (f, interleaved.data(), (sf_count_t) n);
        written += w;
        if (w != (sf_count_t) n)
            break;
    }
    // Closed before the check so that the handle is released on the failing path too; a short
    // write and a failed close both count as failure.
    const int closeResult = sf_close (f);
    if (written != (sf_count_t) a.frames() || closeResult != 0)
        throw Failure ("cannot write '" + path + "' (disk full?)");
    return tmp;
}
} // namespace orbane::render
