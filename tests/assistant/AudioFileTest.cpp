// Reading audio files: a long compressed file is decoded in two halves side by side, and the
// halves must join into exactly what one pass through the file reads.

#include "assistant/AudioFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kRate = 48000;

/** Writes `seconds` of noise that swells and fades (so a misplaced half shows) in this format. */
bool writeNoise (const std::string& path, int format, int channels, double seconds)
{
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto frames = (size_t) (seconds * kRate);
    std::vector<float> x (frames * (size_t) channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[i * (size_t) channels + (size_t) c] = 0.3f * (float) std::sin (M_PI * (double) i / (double) frames * (3 + c)) * noise (rng);
    const bool ok = sf_writef_float (f, x.data(), (sf_count_t) frames) == (sf_count_t) frames;
    sf_close (f);
    return ok;
}

/** One pass through the file, as libsndfile reads it. */
std::vector<float> readInOnePass (const std::string& path, SF_INFO& info)
{
    SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> x ((size_t) info.frames * (size_t) info.channels);
    x.resize ((size_t) sf_readf_float (f, x.data(), info.frames) * (size_t) info.channels);
    sf_close (f);
    return x;
}
} // namespace

TEST (AudioFile, ALongFileReadInHalvesIsWhatOnePassReads)
{
    const auto folder = orbane::test::makeTempFolder ("orbane-audiofile");
    ASSERT_FALSE (folder.empty());

    struct Case
    {
        const char* name;
        int format, channels;
        double seconds;
    };
    // Past 20 s, Ogg Vorbis and FLAC are read in halves; WAV and short files in one pass.
    const Case cases[] = {
        { "long.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 31.3 },
        { "long-mono.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 24.0 },
        { "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 27.1 },
        { "short.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 3.0 },
        { "long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 21.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = folder + "/" + c.name;
        ASSERT_TRUE (writeNoise (path, c.format, c.channels, c.seconds));

        SF_INFO info {};
        const auto expected = readInOnePass (path, info);
        ASSERT_EQ (expected.size(), (size_t) info.frames * (size_t) c.channels);

        const auto a = orbane::readAudioFile (path);
        ASSERT_EQ (a.frames(), (size_t) info.frames);
        EXPECT_EQ (a.channels, c.channels);
        size_t differ = 0;
        for (size_t i = 0; i < a.frames(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (a.ch[ch][i] != expected[i * (size_t) c.channels + (size_t) std::min (ch, c.channels - 1)])
                    ++differ;
        EXPECT_EQ (differ, 0u);
    }

    // A long Ogg file cut short has no length to read: refused, with the reason.
    const auto whole = folder + "/long.ogg";
    const auto cut = folder + "/cut.ogg";
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (whole).loadFileAsData (bytes));
        bytes.setSize (bytes.getSize() * 3 / 4);
        ASSERT_TRUE (juce::File (cut).replaceWithData (bytes.getData(), bytes.getSize()));
    }
    try
    {
        orbane::readAudioFile (cut);
        ADD_FAILURE() << "a cut Ogg file was read";
    }
    catch (const orbane::AudioFileError& e)
    {
        EXPECT_NE (std::string (e.what()).find ("truncated or damaged"), std::string::npos) << e.what();
    }

    juce::File (folder).deleteRecursively();
}

// A float file can hold samples that are not numbers: they are read as silence, as the plug-in
// takes them at its input, and every other sample is read as it is.
TEST (AudioFile, SamplesThatAreNotFiniteNumbersAreReadAsSilence)
{
    const auto folder = orbane::test::makeTempFolder ("orbane-audiofile");
    ASSERT_FALSE (folder.empty());
    const auto path = folder + "/bad.wav";
    ASSERT_TRUE (writeNoise (path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1.0));
    SF_INFO info {};
    auto x = readInOnePass (path, info);
    ASSERT_EQ (x.size(), (size_t) kRate * 2);

    const struct { size_t frame; int ch; float value; } bad[] = {
        { 10, 0, std::numeric_limits<float>::quiet_NaN() },
        { 10, 1, std::numeric_limits<float>::infinity() },
        { 20000, 1, -std::numeric_limits<float>::infinity() },
    };
    for (const auto& b : bad)
        x[b.frame * 2 + (size_t) b.ch] = b.value;
    {
        SF_INFO out {};
        out.samplerate = kRate;
        out.channels = 2;
        out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &out);
        ASSERT_NE (f, nullptr);
        sf_command (f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        ASSERT_EQ (sf_writef_float (f, x.data(), kRate), (sf_count_t) kRate);
        sf_close (f);
    }

    const auto a = orbane::readAudioFile (path);
    ASSERT_EQ (a.frames(), (size_t) kRate);
    for (size_t i = 0; i < (size_t) kRate; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float v = x[i * 2 + (size_t) ch];
            ASSERT_EQ (a.ch[ch][i], std::isfinite (v) ? v : 0.0f) << "frame " << i << ", channel " << ch;
        }
}
