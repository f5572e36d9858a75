// The orbane-render executable, run as a user runs it, on small generated files.

#include "RenderFolder.h"
#include "TestHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using orbane::test::readFile;

class RendererTest : public orbane::test::RenderFolder
{
protected:
    void writeWav (const std::string& name, int channels, int frames, int rate = 48000, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open (path (name).c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        std::vector<float> x ((size_t) (frames * channels));
        uint32_t s = 12345;
        for (size_t i = 0; i < x.size(); ++i)
        {
            s = s * 1664525u + 1013904223u;
            x[i] = 0.4f * std::sin (0.01f * (float) i) + ((float) (s >> 8) / 16777216.0f - 0.5f) * 0.3f;
        }
        sf_writef_float (f, x.data(), frames);
        sf_close (f);
    }

    static std::vector<float> readWav (const std::string& p, int& channels, int& rate)
    {
        SF_INFO info {};
        SNDFILE* f = sf_open (p.c_str(), SFM_READ, &info);
        if (f == nullptr)
            return {};
        std::vector<float> x ((size_t) (info.frames * info.channels));
        sf_readf_float (f, x.data(), info.frames);
        sf_close (f);
        channels = info.channels;
        rate = info.samplerate;
        return x;
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir (dir.c_str()))
        {
            while (auto* e = readdir (d))
                if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                    names.push_back (e->d_name);
            closedir (d);
        }
        std::sort (names.begin(), names.end());
        return names;
    }

};
} // namespace

TEST_F (RendererTest, CompensatedBypassGivesTheInputBackExactly)
{
    writeWav ("in.wav", 2, 20000);
    for (const char* engine : { "1", "0" })
    {
        const auto r = run ("--set bypass=1 --set linphase=" + std::string (engine) + " --compensate --block 300 '" + path ("in.wav") + "' '" + path ("out.wav") + "'");
        ASSERT_EQ (r.exitCode, 0) << r.err;

        int c1 = 0, c2 = 0, r1 = 0, r2 = 0;
        const auto in = readWav (path ("in.wav"), c1, r1);
        const auto out = readWav (path ("out.wav"), c2, r2);
        EXPECT_EQ (c2, 2);
        EXPECT_EQ (r2, 48000);
        ASSERT_EQ (in.size(), out.size());
        EXPECT_TRUE (in == out) << "engine linphase=" << engine;
    }
}

TEST_F (RendererTest, WithoutCompensationOutputIsTheRawPluginOutputOfTheSameLength)
{
    writeWav ("in.wav", 2, 9000);
    const auto r = run ("--set bypass=1 --set linphase=0 '" + path ("in.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    const auto in = readWav (path ("in.wav"), c, rate);
    const auto out = readWav (path ("out.wav"), c, rate);
    ASSERT_EQ (in.size(), out.size());
    const size_t latency = 128;
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i >= 2 * latency ? in[i - 2 * latency] : 0.0f) << i; // interleaved stereo
}

TEST_F (RendererTest, LatencyChangeMidFileIsHandledByARestart)
{
    writeWav ("in.wav", 2, 48000);
    const auto r = run ("--set bypass=1 --change 0.3:linphase=0 --change 0.6:fftsize=16384 --change 0.7:linphase=1 --compensate '"
                        + path ("in.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    const auto in = readWav (path ("in.wav"), c, rate);
    const auto out = readWav (path ("out.wav"), c, rate);
    EXPECT_TRUE (in == out);
}

TEST_F (RendererTest, MonoFileIsFedToBothChannelsAndWrittenMono)
{
    writeWav ("mono.flac", 1, 6000, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto r = run ("--set bypass=1 --compensate '" + path ("mono.flac") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c1 = 0, c2 = 0, r1 = 0, r2 = 0;
    const auto in = readWav (path ("mono.flac"), c1, r1);
    const auto out = readWav (path ("out.wav"), c2, r2);
    EXPECT_EQ (c2, 1);
    EXPECT_EQ (r2, 44100);
    EXPECT_TRUE (in == out);
}

TEST_F (RendererTest, StateFilesRoundTrip)
{
    writeWav ("in.wav", 2, 4000);
    auto r = run ("--set threshold=-30 --set fftsize=8192 --save-state '" + path ("a.state") + "' '" + path ("in.wav") + "' '" + path ("o1.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    r = run ("--load-state '" + path ("a.state") + "' --save-state '" + path ("b.state") + "' '" + path ("in.wav") + "' '" + path ("o2.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto b = readFile (path ("b.state"));
    EXPECT_NE (b.find ("id=\"threshold\" value=\"-30"), std::string::npos);
    EXPECT_NE (b.find ("id=\"fftsize\" value=\"1"), std::string::npos);
}

TEST_F (RendererTest, InfoListsDescriptorPortsLatencyAndParameters)
{
    const auto r = run ("--info");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    for (const char* s : { "com.quillmoore.orbane", "Quillmoore", "1.2.2", "audio-effect", "id 32768 \"Input\"", "id 1 \"Output\"",
                           "latency      4096", "parameters (29)", "108124", "-24.0", "lm_q" })
        EXPECT_NE (r.out.find (s), std::string::npos) << s;
}

TEST_F (RendererTest, ExampleAndReport)
{
    auto r = run ("--make-example '" + path ("ex.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    const auto ex = readWav (path ("ex.wav"), c, rate);
    EXPECT_EQ (c, 2);
    EXPECT_EQ (rate, 48000);
    EXPECT_EQ (ex.size(), (size_t) (2 * 12 * 48000));

    r = run ("--set linphase=0 --compensate --report 8 '" + path ("ex.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("spread"), std::string::npos) << r.out;
}

TEST_F (RendererTest, ErrorsGiveOneMessageANonZeroExitAndNoOutputFile)
{
    writeWav ("in.wav", 2, 2000);
    std::ofstream (path ("garbage.wav")) << "not audio at all";
    const std::string in = "'" + path ("in.wav") + "'";
    const std::string out = "'" + path ("out.wav") + "'";
    struct Case
    {
        std::string args, expect;
    };
    const Case cases[] = {
        { "'" + path ("missing.wav") + "' " + out, "does not exist" },
        { "'" + path ("garbage.wav") + "' " + out, "cannot read audio" },
        { "--set nosuch=1 " + in + " " + out, "unknown parameter id 'nosuch'" },
        { "--set threshold=abc " + in + " " + out, "bad value 'abc'" },
        { "--set threshold=12 " + in + " " + out, "bad value '12'" },
        { "--set fftsize=5000 " + in + " " + out, "bad value '5000'" },
        { "--set linphase=2 " + in + " " + out, "bad value '2'" },
        { "--block 0 " + in + " " + out, "bad block size" },
        { "--load-state '" + path ("missing.state") + "' " + in + " " + out, "cannot read" },
        { in + " '" + path ("no/such/dir/out.wav") + "'", "cannot write" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_NE (r.err.find (c.expect), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ (files(), (std::vector<std::string> { "garbage.wav", "in.wav" })) << c.args;
    }

    // A plug-in that cannot be loaded.
    const std::string cmd = "'" + orbane::test::environmentPath ("ORBANE_RENDER_PATH") + "' --plugin '" + path ("garbage.wav") + "' " + in + " " + out + " 2>'" + path (".err") + "'";
    EXPECT_NE (std::system (cmd.c_str()), 0);
    const auto err = readFile (path (".err"));
    EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE (err.find ("cannot load plug-in"), std::string::npos) << err;
    std::remove (path (".err").c_str());
    EXPECT_EQ (files(), (std::vector<std::string> { "garbage.wav", "in.wav" }));
}

TEST_F (RendererTest, FailedRenderLeavesAnExistingOutputUntouched)
{
    writeWav ("in.wav", 2, 2000);
    std::ofstream (path ("out.wav")) << "previous";
    const auto r = run ("--set nosuch=1 '" + path ("in.wav") + "' '" + path ("out.wav") + "'");
    EXPECT_NE (r.exitCode, 0);
    EXPECT_EQ (readFile (path ("out.wav")), "previous");
}

TEST_F (RendererTest, RunsThatWouldLoseOrMisrenderAFileFailLoudlyAndLeaveFilesAlone)
{
    writeWav ("in.wav", 2, 4000);
    std::ofstream (path ("out.wav")) << "previous";
    std::ofstream (path ("empty.state")).flush();
    {
        std::ofstream bad (path ("bad.state"), std::ios::binary);
        for (int i = 0; i < 5000; ++i)
            bad.put ((char) (i * 7919 % 251));
    }
    ASSERT_EQ (symlink ("in.wav", path ("link.wav").c_str()), 0);
    // A state that the framework's parser would never finish reading.
    const std::string hang = "<?xml version=\"1.0\"?>\n<a><?pi?>x</a>";
    {
        std::ofstream f (path ("hang.state"), std::ios::binary);
        const uint32_t magic = 0x21324356, length = (uint32_t) hang.size();
        f.write (reinterpret_cast<const char*> (&magic), 4);
        f.write (reinterpret_cast<const char*> (&length), 4);
        f << hang << '\0';
    }

    // A copy of the input that ends before its header says it does.
    const auto whole = readFile (path ("in.wav"));
    std::ofstream (path ("cut.wav"), std::ios::binary) << whole.substr (0, whole.size() - 6000);

    const auto inBytes = readFile (path ("in.wav"));
    const auto listing = files();
    const std::string in = "'" + path ("in.wav") + "'";
    const std::string out = "'" + path ("out.wav") + "'";

    struct Case
    {
        std::string args, expect;
    };
    const Case cases[] = {
        { in + " " + in, "same file" },
        { in + " '" + dir + "/./in.wav'", "same file" },
        { in + " '" + path ("link.wav") + "'", "same file" },
        { "--save-state " + in + " " + in + " " + out, "same file" },
        { "--load-state '" + path ("bad.state") + "' " + in + " " + out, "rejected the state file" },
        { "--load-state '" + path ("empty.state") + "' " + in + " " + out, "is empty" },
        { "--load-state '" + path ("hang.state") + "' " + in + " " + out, "rejected the state file" },
        { "'" + path ("cut.wav") + "' " + out, "truncated" },
        { "--change 0.5:mix=0.5 " + in + " " + out, "past the end" },
        { "--change 1e300:mix=0.5 " + in + " " + out, "past the end" },
        { "--change nan:mix=0.5 " + in + " " + out, "bad time" },
        { "--change inf:mix=0.5 " + in + " " + out, "bad time" },
        // The state cannot be written: the output is not replaced either.
        { "--save-state '" + path ("no/such/dir/a.state") + "' " + in + " " + out, "cannot write" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_NE (r.err.find (c.expect), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ (files(), listing) << c.args;
        EXPECT_TRUE (readFile (path ("in.wav")) == inBytes) << c.args;
        EXPECT_TRUE (readFile (path ("out.wav")) == "previous") << c.args;
    }

    // A change inside the file is still taken.
    const auto r = run ("--change 0.05:mix=0.5 " + in + " " + out);
    EXPECT_EQ (r.exitCode, 0) << r.err;
}
