// The orbane-render executable, run as a user runs it, on small generated files.

#include "RenderFolder.h"
#include "TestHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using orbane::test::readFile;

// Drives the command-line tool from outside: tests write inputs into the per-test folder, run the
// tool through run(), then read back what it left there. The generated signal is deterministic, so
// tests on rendered audio can compare samples for exact equality instead of within a tolerance.
// Failure tests take the other route and check the exit status, the number of lines on stderr, a
// piece of the message and the folder listing. The inherited folder is the state the helpers
// share, so inputs must exist before run() and outputs are read after it.
class RendererTest : public orbane::test::RenderFolder
{
protected:
    // Writes a sine plus noise whose peak stays under 0.4 + 0.15 = 0.55, so integer formats such
    // as 16-bit FLAC don't clip it. An ASSERT in here ends only this helper: the calling test
    // records the failure but carries on.
    void writeWav (const std::string& name, int channels, int frames, int rate = 48000, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open (path (name).c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        std::vector<float> x ((size_t) (frames * channels));
        // The fixed seed makes the noise the same on each run, and unsigned arithmetic makes the
        // wrap-around in the step below well defined.
        uint32_t s = 12345;
        for (size_t i = 0; i < x.size(); ++i)
        {
            s = s * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives 0 up
            // to but not including 1, hence noise from -0.15 to just under 0.15. The index runs
            // over interleaved samples, so left and right differ and swapped channels would show
            // in a comparison.
            x[i] = 0.4f * std::sin (0.01f * (float) i) + ((float) (s >> 8) / 16777216.0f - 0.5f) * 0.3f;
        }
        // The writef call counts frames, not samples: 20000 stereo frames take 40000 floats from
        // the buffer.
        sf_writef_float (f, x.data(), frames);
        sf_close (f);
    }

    // Returns interleaved samples. If the file can't be opened the result is empty and channels
    // and rate keep the caller's values, so callers set them to 0 first.
    static std::vector<float> readWav (const std::string& p, int& channels, int& rate)
    {
        // libsndfile wants the format field to be zero when it opens a file with a header for
        // reading, so the struct must be cleared.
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

    // Lists names in the folder, hidden ones included. That works as a check for leftovers because
    // run() deletes its .stdout and .stderr before it returns.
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
        // readdir promises no order; sorting lets tests compare the listing with a fixed or
        // earlier one.
        std::sort (names.begin(), names.end());
        return names;
    }

};
} // namespace

// Bypass leaves delay as the thing that could alter the samples, so exact equality checks that
// --compensate removes it, once for each linphase setting.
TEST_F (RendererTest, CompensatedBypassGivesTheInputBackExactly)
{
    // 20000 frames are not a multiple of the block size of 300: 66 full blocks cover 19800 and a
    // short one of 200 remains, so the end of the file is tested too.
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
        // Comparing inside EXPECT_TRUE keeps a failure from printing the sample vectors.
        EXPECT_TRUE (in == out) << "engine linphase=" << engine;
    }
}

// Counterpart of the compensated case: the delay stays in, and since the length doesn't grow, the
// last 128 input frames are missing from the output.
TEST_F (RendererTest, WithoutCompensationOutputIsTheRawPluginOutputOfTheSameLength)
{
    writeWav ("in.wav", 2, 9000);
    const auto r = run ("--set bypass=1 --set linphase=0 '" + path ("in.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    const auto in = readWav (path ("in.wav"), c, rate);
    const auto out = readWav (path ("out.wav"), c, rate);
    ASSERT_EQ (in.size(), out.size());
    // Counted in frames, and it belongs to linphase=0; the --info test expects 4096 with the
    // default settings.
    const size_t latency = 128;
    // Two channels turn 128 frames into 256 samples: out[0] to out[255] must be zero, out[256]
    // must equal in[0] and out[17999] must equal in[17743].
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i >= 2 * latency ? in[i - 2 * latency] : 0.0f) << i; // interleaved stereo
}

// The changes alter the engine and its size while rendering. With bypass on, exact equality means
// that no frame was lost, repeated or shifted where the latency changed.
TEST_F (RendererTest, LatencyChangeMidFileIsHandledByARestart)
{
    // 48000 frames at 48 kHz last one second, so the changes at 0.3, 0.6 and 0.7 s fall on frames
    // 14400, 28800 and 33600, all inside the file.
    writeWav ("in.wav", 2, 48000);
    const auto r = run ("--set bypass=1 --change 0.3:linphase=0 --change 0.6:fftsize=16384 --change 0.7:linphase=1 --compensate '"
                        + path ("in.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    const auto in = readWav (path ("in.wav"), c, rate);
    const auto out = readWav (path ("out.wav"), c, rate);
    EXPECT_TRUE (in == out);
}

// The output is compared with the decoded FLAC, not with the generated floats, so the rounding to
// 16 bits is already in both sides. The rate of 44100 also checks that the input's rate is carried
// over.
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

// The second run sets no parameters itself, so the values found in b.state must have come through
// a.state.
TEST_F (RendererTest, StateFilesRoundTrip)
{
    writeWav ("in.wav", 2, 4000);
    auto r = run ("--set threshold=-30 --set fftsize=8192 --save-state '" + path ("a.state") + "' '" + path ("in.wav") + "' '" + path ("o1.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    r = run ("--load-state '" + path ("a.state") + "' --save-state '" + path ("b.state") + "' '" + path ("in.wav") + "' '" + path ("o2.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto b = readFile (path ("b.state"));
    // Both searches stop inside the value, so any decimals after it are accepted. For fftsize the
    // state holds a text beginning with 1, not the 8192 given to --set: the two notations differ.
    EXPECT_NE (b.find ("id=\"threshold\" value=\"-30"), std::string::npos);
    EXPECT_NE (b.find ("id=\"fftsize\" value=\"1"), std::string::npos);
}

TEST_F (RendererTest, InfoListsDescriptorPortsLatencyAndParameters)
{
    const auto r = run ("--info");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Each text is searched for on its own, so the order of the lines is free, but the spacing
    // inside a text such as the latency line is part of what is checked.
    for (const char* s : { "com.quillmoore.orbane", "Quillmoore", "1.2.2", "audio-effect", "id 32768 \"Input\"", "id 1 \"Output\"",
                           "latency      4096", "parameters (31)", "108124", "-24.0", "lm_q" })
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
    // Interleaved samples: 2 channels times 12 seconds times 48000 frames is 1152000.
    EXPECT_EQ (ex.size(), (size_t) (2 * 12 * 48000));

    r = run ("--set linphase=0 --compensate --report 8 '" + path ("ex.wav") + "' '" + path ("out.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("spread"), std::string::npos) << r.out;
}

TEST_F (RendererTest, ErrorsGiveOneMessageANonZeroExitAndNoOutputFile)
{
    writeWav ("in.wav", 2, 2000);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the tool starts.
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
        // A crash can give a non-zero status as well, which is why the number of lines and the
        // message text are checked too.
        EXPECT_NE (r.exitCode, 0) << c.args;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_NE (r.err.find (c.expect), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ (files(), (std::vector<std::string> { "garbage.wav", "in.wav" })) << c.args;
    }

    // A plug-in that cannot be loaded.
    const std::string cmd = "'" + orbane::test::environmentPath ("ORBANE_RENDER_PATH") + "' --plugin '" + path ("garbage.wav") + "' " + in + " " + out + " 2>'" + path (".err") + "'";
    // run() passes the real plug-in, so this case builds its own command. The raw status from
    // system() is enough here, as it is compared only with zero.
    EXPECT_NE (std::system (cmd.c_str()), 0);
    const auto err = readFile (path (".err"));
    EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE (err.find ("cannot load plug-in"), std::string::npos) << err;
    // Must go before the listing is taken, because files() includes hidden names.
    std::remove (path (".err").c_str());
    EXPECT_EQ (files(), (std::vector<std::string> { "garbage.wav", "in.wav" }));
}

// The text stands in for an earlier render: a failing run must not truncate or replace a file that
// already has the output's name.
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
    // 4000 frames at 48 kHz last about 0.083 s, which the --change cases rely on: 0.5 s lies past
    // the end, 0.05 s inside.
    writeWav ("in.wav", 2, 4000);
    std::ofstream (path ("out.wav")) << "previous";
    std::ofstream (path ("empty.state")).flush();
    {
        std::ofstream bad (path ("bad.state"), std::ios::binary);
        // A fixed pattern of byte values from 0 to 250, so the rejected state is the same on each
        // run. The largest product, 4999 * 7919, still fits an int.
        for (int i = 0; i < 5000; ++i)
            bad.put ((char) (i * 7919 % 251));
    }
    // A relative link target is resolved from the link's own folder, so link.wav leads to the
    // in.wav beside it.
    ASSERT_EQ (symlink ("in.wav", path ("link.wav").c_str()), 0);
    // A state that the framework's parser would never finish reading.
    const std::string hang = "<?xml version=\"1.0\"?>\n<a><?pi?>x</a>";
    {
        std::ofstream f (path ("hang.state"), std::ios::binary);
        // The file starts with two 4-byte words in the machine's byte order, followed by the text
        // and a zero byte that the length does not count. run() waits without a time limit, so if
        // the tool hung on this state the test would hang as well.
        const uint32_t magic = 0x21324356, length = (uint32_t) hang.size();
        f.write (reinterpret_cast<const char*> (&magic), 4);
        f.write (reinterpret_cast<const char*> (&length), 4);
        f << hang << '\0';
    }

    // A copy of the input that ends before its header says it does.
    const auto whole = readFile (path ("in.wav"));
    // A stereo float frame takes 8 bytes, so cutting 6000 bytes removes 750 frames while the
    // header still announces 4000.
    std::ofstream (path ("cut.wav"), std::ios::binary) << whole.substr (0, whole.size() - 6000);

    const auto inBytes = readFile (path ("in.wav"));
    // Taken after all the files are made and before the first run, so any later difference comes
    // from the tool.
    const auto listing = files();
    const std::string in = "'" + path ("in.wav") + "'";
    const std::string out = "'" + path ("out.wav") + "'";

    struct Case
    {
        std::string args, expect;
    };
    // The same-file cases name in.wav directly, through "/./" and through a link, so comparing the
    // path texts would not be enough. 1e300 is a finite time and counts as past the end, whereas
    // nan and inf are refused as times.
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

//==============================================================================
// The balance curve: --curve reads CSV rows, the plug-in gets the curve through its state,
// --curve-out writes it, --info shows it.
namespace
{
struct CurveRow
{
    double hz, db;
};

/** The rows of a CSV file the tool wrote: a header line "Hz,dB", then "Hz,dB" rows. */
std::vector<CurveRow> readCurveCsv (const std::string& text, std::string* header = nullptr)
{
    std::vector<CurveRow> rows;
    std::istringstream in (text);
    std::string line;
    // The first line is taken as the header without a check, so a file without one would lose its
    // first row.
    std::getline (in, line);
    if (header != nullptr)
        *header = line;
    while (std::getline (in, line))
    {
        CurveRow r {};
        char comma = 0;
        std::istringstream fields (line);
        // Extraction skips blanks, so spaces around the comma are fine; any other separator fails.
        // A bad or blank line becomes a NaN row: the row count stays true, and comparisons with
        // NaN then fail in the test.
        if (fields >> r.hz >> comma >> r.db && comma == ',')
            rows.push_back (r);
        else
            rows.push_back ({ NAN, NAN });
    }
    return rows;
}

// Gives the 61 points, i from 0 to 60, at equal ratios from 20 Hz to 20 kHz, 20 to a decade: i =
// 20 is 200 Hz and i = 40 is 2000 Hz.
double pointHz (int i) { return 20.0 * std::pow (1000.0, i / 60.0); }

/** The curve's gain at f from sparse rows: linear in dB over log f, ends held, +-12 dB at most. */
double resampledDb (const std::vector<CurveRow>& rows, double f)
{
    // Needs at least one row, with rising frequencies. Starting from the last gain covers any f at
    // or above the last row, because the loop then finds no segment; it also covers a single row.
    double g = rows.back().db;
    if (f <= rows.front().hz)
        g = rows.front().db;
    else
        for (size_t k = 0; k + 1 < rows.size(); ++k)
            if (f < rows[k + 1].hz)
            {
                // For rows of 100 Hz at 6 dB and 1000 Hz at -3 dB, f = 316.2 Hz gives t = 0.5 and
                // a gain of 6 + 0.5 * (-9) = 1.5 dB.
                const double t = std::log (f / rows[k].hz) / std::log (rows[k + 1].hz / rows[k].hz);
                g = rows[k].db + t * (rows[k + 1].db - rows[k].db);
                break;
            }
    // Limiting comes after interpolation, and the order matters: between 20 Hz at 20 dB and 1000
    // Hz at 0 dB, the middle at 141.4 Hz is 10 dB, but limiting the rows first would make it 6 dB.
    return std::clamp (g, -12.0, 12.0);
}
} // namespace

TEST_F (RendererTest, ACurveAtThePointsFrequenciesComesBackExactlyThroughTheSavedState)
{
    writeWav ("in.wav", 2, 4000);
    std::vector<double> gains;
    std::string csv = "Hz,dB\n";
    for (int i = 0; i < 61; ++i)
    {
        // Gives multiples of 0.5 from -8 to 8. Binary floating point and the short decimal text
        // both hold these exactly, and they stay inside the 12 dB limit, so the gains can be
        // compared with EXPECT_EQ below.
        gains.push_back (std::round (16.0 * std::sin (0.15 * i)) / 2.0);
        char row[64];
        std::snprintf (row, sizeof (row), "%.9g,%g\n", pointHz (i), gains.back());
        csv += row;
    }
    std::ofstream (path ("grid.csv")) << csv;

    auto r = run ("--curve '" + path ("grid.csv") + "' --save-state '" + path ("s.state") + "' '" + path ("in.wav") + "' '" + path ("o1.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (readFile (path ("s.state")).find ("<BalanceCurve "), std::string::npos);

    // A new run that only loads the state has the curve and writes it.
    r = run ("--load-state '" + path ("s.state") + "' --curve-out '" + path ("out.csv") + "' '" + path ("in.wav") + "' '" + path ("o2.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    std::string header;
    const auto rows = readCurveCsv (readFile (path ("out.csv")), &header);
    EXPECT_EQ (header, "Hz,dB");
    ASSERT_EQ (rows.size(), 61u);
    for (int i = 0; i < 61; ++i)
    {
        // Frequencies pass through rounded text, so they get a relative tolerance, 0.2 Hz at 20
        // kHz, while the gains must match exactly.
        EXPECT_NEAR (rows[(size_t) i].hz, pointHz (i), 1e-5 * pointHz (i)) << i;
        EXPECT_EQ (rows[(size_t) i].db, gains[(size_t) i]) << "point " << i;
    }

    // What --curve-out writes reads back as the same curve: without INPUT and OUTPUT, a state
    // and a curve are written from the options alone, and both are the same again.
    r = run ("--curve '" + path ("out.csv") + "' --curve-out '" + path ("again.csv") + "' --save-state '" + path ("again.state") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (readFile (path ("again.csv")), readFile (path ("out.csv")));
    EXPECT_EQ (readFile (path ("again.state")), readFile (path ("s.state")));

    // The curve and the rendered file: a flat curve renders as no curve at all.
    r = run ("--curve '" + path ("grid.csv") + "' --set bypass=1 --compensate '" + path ("in.wav") + "' '" + path ("o3.wav") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    int c = 0, rate = 0;
    // The curve loaded for this run is the non-flat grid, so equality also requires that bypass
    // keeps the curve out of the audio.
    EXPECT_TRUE (readWav (path ("o3.wav"), c, rate) == readWav (path ("in.wav"), c, rate)) << "bypass passes the input";
}

// Runs the tool without audio and compares the written curve with resampledDb(), a separate
// calculation from the same rows.
TEST_F (RendererTest, CurveRowsAreResampledToThePointsWithEndsHeldAndLimited)
{
    struct Case
    {
        const char* name;
        std::string csv;
        std::vector<CurveRow> rows; // what the file says
        bool limited;
    };
    // In the last case the rows lie outside the range of the points, so no end is held: at 20 Hz,
    // t = ln 4 / ln 8000 = 0.154 and the gain is 2 - 4 * 0.154 = 1.38 dB.
    const Case cases[] = {
        { "three rows, spaces, CRLF, no final newline, a blank line", "Hz, dB\r\n100, 6\r\n\r\n1000 , -3\r\n10000,3",
          { { 100, 6 }, { 1000, -3 }, { 10000, 3 } }, false },
        { "one row, no header", "500,-4.5\n", { { 500, -4.5 } }, false },
        { "beyond the limit", "frequency,gain\n20,20\n1000,0\n20000,-30\n", { { 20, 20 }, { 1000, 0 }, { 20000, -30 } }, true },
        { "beyond 20 Hz to 20 kHz", "Hz,dB\n5,2\n40000,-2\n", { { 5, 2 }, { 40000, -2 } }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::ofstream (path ("c.csv"), std::ios::binary) << c.csv;
        const auto r = run ("--curve '" + path ("c.csv") + "' --curve-out '" + path ("out.csv") + "'");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // Checked both ways: the notice must appear when rows exceed the limit and must be absent
        // when they don't.
        EXPECT_EQ (r.out.find ("were limited") != std::string::npos, c.limited) << r.out;
        const auto rows = readCurveCsv (readFile (path ("out.csv")));
        ASSERT_EQ (rows.size(), 61u);
        for (int i = 0; i < 61; ++i)
            EXPECT_NEAR (rows[(size_t) i].db, resampledDb (c.rows, pointHz (i)), 1e-4) << "point " << i << ", " << pointHz (i) << " Hz";
    }
}

// Most of these cases concern the content of the curve file; the rest cover clashing output names
// and options that need audio. The listing is taken before any output exists, so whatever a run
// writes under a new name makes its case fail.
TEST_F (RendererTest, BadCurveFilesAndCurveOptionsFailWithOneMessageAndWriteNothing)
{
    writeWav ("in.wav", 2, 2000);
    const std::string in = "'" + path ("in.wav") + "'", out = "'" + path ("out.wav") + "'";
    const struct
    {
        const char *name, *csv;
    } files[] = {
        { "empty.csv", "" },
        { "header.csv", "Hz,dB\n\n" },
        { "words.csv", "Hz,dB\n100,1\nloud,2\n" },
        { "semicolons.csv", "Hz;dB\n100;1\n200;2\n" },
        { "three.csv", "Hz,dB\n100,1,2\n" },
        { "notanumber.csv", "Hz,dB\n100,nan\n" },
        { "falling.csv", "Hz,dB\n100,1\n1000,2\n500,3\n" },
        { "twice.csv", "Hz,dB\n100,1\n100,2\n" },
        { "zero.csv", "Hz,dB\n0,1\n100,2\n" },
        { "negative.csv", "Hz,dB\n-50,1\n" },
    };
    for (const auto& f : files)
        std::ofstream (path (f.name), std::ios::binary) << f.csv;
    // The local array has the same name as the fixture's method and hides it, hence the explicit
    // this.
    const auto listing = this->files();

    // The trailing space lets the cases append the next argument directly.
    auto curve = [this] (const char* name) { return "--curve '" + path (name) + "' "; };
    struct Case
    {
        std::string args, expect;
    };
    const Case cases[] = {
        { curve ("missing.csv") + in + " " + out, "cannot read '" + path ("missing.csv") },
        { curve ("empty.csv") + in + " " + out, "holds no rows" },
        { curve ("header.csv") + in + " " + out, "holds no rows" },
        { curve ("words.csv") + in + " " + out, "line 3: expected a row 'Hz,dB' of two numbers, found 'loud,2'" },
        { curve ("semicolons.csv") + in + " " + out, "line 2: expected a row" },
        { curve ("three.csv") + in + " " + out, "line 2: expected a row" },
        { curve ("notanumber.csv") + in + " " + out, "line 2: expected a row" },
        { curve ("falling.csv") + in + " " + out, "line 4: the frequencies must rise from row to row (500 Hz after 1000 Hz)" },
        { curve ("twice.csv") + in + " " + out, "line 3: the frequencies must rise" },
        { curve ("zero.csv") + in + " " + out, "line 2: the frequency must be above 0 Hz" },
        { curve ("negative.csv") + "--curve-out '" + path ("c.csv") + "'", "line 2: the frequency must be above 0 Hz" },
        // Outputs that would replace an input or each other.
        { curve ("header.csv") + "--curve-out '" + path ("header.csv") + "'", "would be overwritten" },
        { "--curve-out " + in + " " + in + " " + out, "would be overwritten" },
        { "--curve-out " + out + " " + in + " " + out, "same file as another output (OUTPUT)" },
        { "--save-state '" + path ("x") + "' --curve-out '" + path ("x") + "'", "name the same file" },
        { "--out-dir '" + dir + "' --curve-out '" + path ("c.csv") + "' " + in, "single INPUT and OUTPUT" },
        // Without INPUT and OUTPUT, nothing that needs audio.
        { "--learn --curve-out '" + path ("c.csv") + "'", "--learn needs INPUT and OUTPUT" },
        { "--change 1:mix=0.5 --save-state '" + path ("s.state") + "'", "--change needs INPUT and OUTPUT" },
        { "--info --plot '" + path ("p.png") + "'", "--plot needs INPUT and OUTPUT" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
        EXPECT_NE (r.err.find (c.expect), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ (this->files(), listing) << c.args;
    }
}

// Gives the same curve once as CSV and once through a saved state; both must produce the same
// summary and point list.
TEST_F (RendererTest, InfoShowsTheBalanceCurveTheStateOptionsGive)
{
    auto r = run ("--info");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("\nbalance curve: flat\n"), std::string::npos) << r.out;
    EXPECT_EQ (r.out.find ("points (dB"), std::string::npos) << r.out;

    // The gain is level from 20 to 200 Hz and again from 2 to 20 kHz. Several points therefore
    // share the extremes, and the expected summary names the lowest frequency of each group.
    std::ofstream (path ("c.csv")) << "Hz,dB\n20,6\n200,6\n2000,-3.5\n20000,-3.5\n";
    r = run ("--curve '" + path ("c.csv") + "' --save-state '" + path ("c.state") + "'");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    for (const auto& options : { "--curve '" + path ("c.csv") + "' --set curve_amount=50", "--load-state '" + path ("c.state") + "' --set curve_amount=50" })
    {
        r = run ("--info " + options);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        // With curve_amount at 50 the listed gains remain +6.00 and -3.50: the list shows the
        // curve itself, and its heading states the scale.
        for (const char* s : { "balance curve: largest boost +6.00 dB at 20 Hz, largest cut -3.50 dB at 2.0 kHz",
                               "points (dB; Curve at 50.0 % scales them):", "     20.0 Hz   +6.00", "  20000.0 Hz   -3.50\n",
                               "parameters (31)" })
            EXPECT_NE (r.out.find (s), std::string::npos) << options << ": " << s << "\n" << r.out;
        // Every point, once.
        const auto points = r.out.substr (std::min (r.out.size(), r.out.find ("points (dB")));
        const std::regex point (" Hz +[-+][0-9]+\\.[0-9]{2}");
        // The iterators refer to the text and the regex without copying them, so both have to be
        // named variables that outlive the count.
        EXPECT_EQ (std::distance (std::sregex_iterator (points.begin(), points.end(), point), std::sregex_iterator()), 61) << r.out;
    }
}
