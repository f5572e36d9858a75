// orbane-render's balancing assistant (--learn, --match, --loudness-match, --plot) and batch
// rendering, run as a user runs them on material the tests synthesise: noise shaped in the
// frequency domain to an exact spectrum, so every figure is repeatable. Spectra, fits and
// pixels are computed here independently of the tool; loudness is measured with libebur128.

#include "RenderFolder.h"
#include "TestHome.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <ebur128.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

using orbane::test::readFile;
using Result = orbane::test::RenderResult;

struct Stereo
{
    std::vector<float> ch[2];
    size_t frames() const { return ch[0].size(); }
};

/** Noise with the power spectrum of pink noise bent by gainDb(f): white Gaussian noise shaped
    by one whole-length FFT (circular, so the file loops seamlessly), scaled to an RMS level. */
std::vector<float> shapedNoise (int order, unsigned seed, const std::function<double (double)>& gainDb, double rmsDb)
{
    const int n = 1 << order;
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal;
    std::vector<float> x ((size_t) (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = normal (rng);

    juce::dsp::FFT fft (order);
    fft.performRealOnlyForwardTransform (x.data(), true);
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = k * kRate / n;
        const double g = f < 15.0 ? 0.0 : std::pow (10.0, gainDb (f) / 20.0) / std::sqrt (f / 1000.0);
        x[(size_t) (2 * k)] *= (float) g;
        x[(size_t) (2 * k + 1)] *= (float) g;
    }
    fft.performRealOnlyInverseTransform (x.data());
    x.resize ((size_t) n);

    double ms = 0.0;
    for (float v : x)
        ms += (double) v * v;
    const double scale = std::pow (10.0, rmsDb / 20.0) / std::sqrt (ms / n);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

Stereo shapedStereo (int order, unsigned seed, const std::function<double (double)>& gainDb, double rmsDb)
{
    Stereo s;
    s.ch[0] = shapedNoise (order, seed, gainDb, rmsDb);
    s.ch[1] = shapedNoise (order, seed + 1000, gainDb, rmsDb);
    return s;
}

/** A bump of `db` on the log-frequency axis, Gaussian with the given width in octaves. */
double bump (double f, double centre, double db, double octaves)
{
    const double x = std::log2 (f / centre) / octaves;
    return db * std::exp (-0.5 * x * x);
}

/** The cookbook peaking filter's magnitude in dB at f (bilinear, at 48 kHz). */
double bellDb (double f, double centre, double gainDb, double q)
{
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * M_PI * centre / kRate, alpha = std::sin (w0) / (2.0 * q);
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos (w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos (w0), a2 = 1 - alpha / A;
    const double w = 2.0 * M_PI * f / kRate;
    auto mag2 = [w] (double c0, double c1, double c2) {
        const double re = c0 + c1 * std::cos (w) + c2 * std::cos (2 * w), im = -c1 * std::sin (w) - c2 * std::sin (2 * w);
        return re * re + im * im;
    };
    return 10.0 * std::log10 (mag2 (b0, b1, b2) / mag2 (a0, a1, a2));
}

std::vector<double> thirdOctaveCentres()
{
    std::vector<double> c;
    for (int k = -16; k <= 12; ++k) // 25 Hz ... 16 kHz
        c.push_back (1000.0 * std::pow (2.0, k / 3.0));
    return c;
}

/** Long-term 1/3-octave levels of samples [start, end) of both channels, as mean-square power
    in dB: averaged periodograms of Hann-windowed, half-overlapping 16384-sample frames. */
std::vector<double> thirdOctaveDb (const Stereo& s, size_t start, size_t end)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<float> frame (2 * size);
    double windowPower = 0.0;
    for (int i = 0; i < size; ++i)
        windowPower += std::pow (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size), 2.0);
    int frames = 0;
    for (size_t pos = start; pos + size <= end; pos += size / 2)
        for (const auto& c : s.ch)
        {
            ++frames;
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = c[pos + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));
            std::fill (frame.begin() + size, frame.end(), 0.0f);
            fft.performRealOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k <= size / 2; ++k)
                power[(size_t) k] += (double) frame[(size_t) (2 * k)] * frame[(size_t) (2 * k)]
                                     + (double) frame[(size_t) (2 * k + 1)] * frame[(size_t) (2 * k + 1)];
        }
    std::vector<double> levels;
    for (double fc : thirdOctaveCentres())
    {
        double sum = 0.0;
        for (int k = 1; k < size / 2; ++k)
        {
            const double f = k * kRate / size;
            if (f >= fc * std::pow (2.0, -1.0 / 6.0) && f < fc * std::pow (2.0, 1.0 / 6.0))
                sum += power[(size_t) k];
        }
        // Parseval: one-sided bins count twice; the window's power divides out.
        levels.push_back (10.0 * std::log10 (2.0 * sum / ((double) size * windowPower * frames) + 1e-30));
    }
    return levels;
}

/** RMS distance (dB) of the levels from their own least-squares line on the log2 f axis. */
double rmsFromOwnSlope (const std::vector<double>& db, double* slope = nullptr)
{
    const auto fc = thirdOctaveCentres();
    const double n = (double) db.size();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < db.size(); ++i)
    {
        const double x = std::log2 (fc[i] / 1000.0);
        sx += x, sy += db[i], sxx += x * x, sxy += x * db[i];
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy - b * sx) / n;
    if (slope != nullptr)
        *slope = b;
    double e = 0.0;
    for (size_t i = 0; i < db.size(); ++i)
    {
        const double r = db[i] - (a + b * std::log2 (fc[i] / 1000.0));
        e += r * r;
    }
    return std::sqrt (e / n);
}

/** RMS difference (dB) of two level curves after removing their mean offset. */
double rmsAfterLevelAlignment (const std::vector<double>& a, const std::vector<double>& b)
{
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= (double) a.size();
    double e = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        e += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
    return std::sqrt (e / (double) a.size());
}

struct Loudness
{
    double integrated = 0.0, truePeakDb = 0.0;
};

Loudness loudnessOf (const Stereo& s)
{
    ebur128_state* st = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter (s.frames() * 2);
    for (size_t i = 0; i < s.frames(); ++i)
        inter[2 * i] = s.ch[0][i], inter[2 * i + 1] = s.ch[1][i];
    ebur128_add_frames_float (st, inter.data(), s.frames());
    Loudness l;
    ebur128_loudness_global (st, &l.integrated);
    double p0 = 0, p1 = 0;
    ebur128_true_peak (st, 0, &p0);
    ebur128_true_peak (st, 1, &p1);
    l.truePeakDb = 20.0 * std::log10 (std::max (p0, p1));
    ebur128_destroy (&st);
    return l;
}

class RenderAssistantTest : public orbane::test::RenderFolder
{
protected:
    std::string quoted (const std::string& name) const { return "'" + path (name) + "'"; }

    void write (const std::string& name, const Stereo& s) const
    {
        SF_INFO info {};
        info.samplerate = (int) kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open (path (name).c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        std::vector<float> inter (s.frames() * 2);
        for (size_t i = 0; i < s.frames(); ++i)
            inter[2 * i] = s.ch[0][i], inter[2 * i + 1] = s.ch[1][i];
        sf_writef_float (f, inter.data(), (sf_count_t) s.frames());
        sf_close (f);
    }

    Stereo read (const std::string& name) const
    {
        SF_INFO info {};
        Stereo s;
        SNDFILE* f = sf_open (path (name).c_str(), SFM_READ, &info);
        if (f == nullptr)
            return s;
        std::vector<float> inter ((size_t) (info.frames * info.channels));
        sf_readf_float (f, inter.data(), info.frames);
        sf_close (f);
        for (int c = 0; c < 2; ++c)
            for (sf_count_t i = 0; i < info.frames; ++i)
                s.ch[c].push_back (inter[(size_t) (i * info.channels + std::min (c, info.channels - 1))]);
        return s;
    }
};

/** Plain value of `--set ID=VALUE` as the tool printed it. */
double printedSetting (const std::string& out, const std::string& id)
{
    std::smatch m;
    if (std::regex_search (out, m, std::regex ("--set " + id + "=(-?[0-9.]+)")))
        return std::stod (m[1]);
    return NAN;
}

/** The dB column of a curve file the tool wrote (header line, then one "Hz,dB" row per point). */
std::vector<double> curveFileDb (const std::string& text)
{
    std::vector<double> db;
    std::istringstream in (text);
    std::string line;
    std::getline (in, line);
    while (std::getline (in, line))
        db.push_back (std::stod (line.substr (line.find (',') + 1)));
    return db;
}

double curvePointHz (int i) { return 20.0 * std::pow (1000.0, i / 60.0); }

/** Gain of a curve given as rows (Hz, dB) at f: linear in dB over log f, ends held. */
double curveDbAt (const std::vector<std::pair<double, double>>& rows, double f)
{
    if (f <= rows.front().first)
        return rows.front().second;
    for (size_t k = 0; k + 1 < rows.size(); ++k)
        if (f < rows[k + 1].first)
            return rows[k].second
                   + std::log (f / rows[k].first) / std::log (rows[k + 1].first / rows[k].first) * (rows[k + 1].second - rows[k].second);
    return rows.back().second;
}

std::string curveCsv (const std::vector<std::pair<double, double>>& rows)
{
    std::string csv = "Hz,dB\n";
    for (const auto& [hz, db] : rows)
        csv += std::to_string (hz) + "," + std::to_string (db) + "\n";
    return csv;
}
} // namespace

//==============================================================================
TEST_F (RenderAssistantTest, LoudnessMatchLandsOnTheInputsIntegratedLoudness)
{
    // Settings that change the loudness a lot: a strong dark tilt pulls the highs down.
    write ("in.wav", shapedStereo (17, 1, [] (double) { return 0.0; }, -20.0));
    const auto r = run ("--loudness-match --compensate --set threshold=-60 --set tilt=1 " + quoted ("in.wav") + " " + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto in = loudnessOf (read ("in.wav")), out = loudnessOf (read ("out.wav"));
    std::printf ("loudness match: input %.3f LUFS, output %.3f LUFS\n", in.integrated, out.integrated);
    EXPECT_NEAR (out.integrated, in.integrated, 0.1);
    for (const char* text : { "integrated", "loudness range", "true peak", "gain after the plug-in" })
        EXPECT_NE (r.out.find (text), std::string::npos) << text << "\n" << r.out;
    // The plug-in alone changed the loudness by more than a decibel.
    std::smatch m;
    ASSERT_TRUE (std::regex_search (r.out, m, std::regex ("gain after the plug-in ([-+][0-9.]+) dB"))) << r.out;
    EXPECT_GT (std::fabs (std::stod (m[1])), 1.0);
    EXPECT_EQ (r.out.find ("warning"), std::string::npos) << r.out;

    // A hot input: the output's true peak above -1 dBTP is reported.
    write ("hot.wav", shapedStereo (16, 2, [] (double) { return 0.0; }, -6.0));
    const auto hot = run ("--loudness-match " + quoted ("hot.wav") + " " + quoted ("hot-out.wav"));
    ASSERT_EQ (hot.exitCode, 0) << hot.err;
    EXPECT_GT (loudnessOf (read ("hot-out.wav")).truePeakDb, -1.0);
    EXPECT_NE (hot.out.find ("warning: the output's true peak"), std::string::npos) << hot.out;
}

TEST_F (RenderAssistantTest, GainMatchInThePluginComesBeforeTheOfflineMatchAndTheReportSaysBoth)
{
    // The same setting as above, with the plug-in's own Gain Match on: once its gain has glided
    // in (it starts at 0 dB), the output sits at the input's loudness, and the offline match
    // after it has less left to do than without it.
    write ("in.wav", shapedStereo (20, 1, [] (double) { return 0.0; }, -20.0)); // 22 s
    const std::string setting = "--compensate --set threshold=-60 --set tilt=1 ";
    const auto plain = run (setting + "--set gain_match=1 " + quoted ("in.wav") + " " + quoted ("matched.wav"));
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    auto from8s = [] (Stereo s) {
        for (auto& c : s.ch)
            c.erase (c.begin(), c.begin() + (long) (8 * kRate));
        return s;
    };
    EXPECT_NEAR (loudnessOf (from8s (read ("matched.wav"))).integrated, loudnessOf (from8s (read ("in.wav"))).integrated, 0.3);

    auto gainAfter = [] (const std::string& report, bool withGainMatch) {
        std::smatch m;
        const std::string note = withGainMatch ? ", with its Gain Match on" : "";
        EXPECT_TRUE (std::regex_search (report, m, std::regex ("gain after the plug-in ([-+][0-9.]+) dB \\(the plug-in's output was "
                                                               "[-0-9.]+ LUFS" + note + "\\)")))
            << report;
        return m.empty() ? 0.0 : std::stod (m[1]);
    };
    const auto off = run ("--loudness-match " + setting + quoted ("in.wav") + " " + quoted ("off.wav"));
    const auto on = run ("--loudness-match " + setting + "--set gain_match=1 " + quoted ("in.wav") + " " + quoted ("out.wav"));
    ASSERT_EQ (off.exitCode, 0) << off.err;
    ASSERT_EQ (on.exitCode, 0) << on.err;
    const double without = gainAfter (off.out, false), with = gainAfter (on.out, true);
    EXPECT_GT (std::fabs (without), 2.0);
    EXPECT_LT (std::fabs (with), 0.5 * std::fabs (without));
    EXPECT_NEAR (loudnessOf (read ("out.wav")).integrated, loudnessOf (read ("in.wav")).integrated, 0.1);
}

TEST_F (RenderAssistantTest, LearnEvensOutBumpsAroundTheMaterialsOwnSlope)
{
    // Pink noise under a -2 dB/octave tilt with two bumps and a dip of 6 dB.
    const auto shape = [] (double f) {
        return -2.0 * std::log2 (f / 1000.0) + bump (f, 120.0, 6.0, 0.35) + bump (f, 900.0, -6.0, 0.35) + bump (f, 5000.0, 6.0, 0.35);
    };
    const auto input = shapedStereo (18, 3, shape, -22.0);
    write ("in.wav", input);

    const auto r = run ("--learn --loudness-match --compensate --save-state " + quoted ("learned.state") + " " + quoted ("in.wav") + " "
                        + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // The tilt follows the material: -2 dB/octave is a third of the darkening range.
    EXPECT_NEAR (printedSetting (r.out, "tilt"), 2.0 / 6.0, 0.05) << r.out;
    EXPECT_NE (printedSetting (r.out, "tilt_bright"), 1.0) << r.out; // not printed: left off
    EXPECT_LT (printedSetting (r.out, "threshold"), -30.0) << r.out;
    // Steady noise has no transients to protect: transient bypass goes off.
    EXPECT_EQ (printedSetting (r.out, "transient"), 0.0) << r.out;

    // Measured on the second half, once the detectors have settled.
    const auto output = read ("out.wav");
    ASSERT_EQ (output.frames(), input.frames());
    const size_t half = input.frames() / 2;
    double slopeIn = 0.0, slopeOut = 0.0;
    const double before = rmsFromOwnSlope (thirdOctaveDb (input, half, input.frames()), &slopeIn);
    const double after = rmsFromOwnSlope (thirdOctaveDb (output, half, output.frames()), &slopeOut);
    std::printf ("learn: deviation from own slope %.2f dB -> %.2f dB (%.0f %% less); slope %.2f -> %.2f dB/oct\n", before,
                 after, 100.0 * (1.0 - after / before), slopeIn, slopeOut);
    EXPECT_GT (before, 2.0);
    EXPECT_LE (after, 0.4 * before);
    EXPECT_NEAR (slopeOut, slopeIn, 0.5); // evened out, not pulled toward pink

    const auto li = loudnessOf (input), lo = loudnessOf (output);
    std::printf ("learn: loudness %.2f -> %.2f LUFS, true peak %.2f -> %.2f dBTP\n", li.integrated, lo.integrated, li.truePeakDb,
                 lo.truePeakDb);
    EXPECT_NEAR (lo.integrated, li.integrated, 0.1);
    EXPECT_LE (lo.truePeakDb, li.truePeakDb + 1.0);

    // The saved state carries the learned settings: rendering with it alone gives the same audio.
    const auto again = run ("--load-state " + quoted ("learned.state") + " --loudness-match --compensate " + quoted ("in.wav") + " "
                            + quoted ("again.wav"));
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (read ("again.wav").ch[0] == output.ch[0]);

    // An explicit --set stays as the user set it: the search leaves it alone.
    const auto pinned = run ("--learn --set tilt=0 " + quoted ("in.wav") + " " + quoted ("pinned.wav"));
    ASSERT_EQ (pinned.exitCode, 0) << pinned.err;
    EXPECT_TRUE (std::isnan (printedSetting (pinned.out, "tilt"))) << pinned.out;
    EXPECT_NE (pinned.out.find ("(tilt kept as you set it)"), std::string::npos) << pinned.out;
}

// The assistant checks its settings over the whole file while the plug-in renders the file with
// them. A check that turns them down (forced here: the test builds' hook) leaves the output and the
// saved state exactly as a run without the assistant gives them.
TEST_F (RenderAssistantTest, SettingsTurnedDownOverTheWholeFileAreRenderedAgainWithoutThem)
{
    const auto shape = [] (double f) { return bump (f, 150.0, 6.0, 0.35) + bump (f, 2500.0, -6.0, 0.35); };
    write ("in.wav", shapedStereo (17, 5, shape, -22.0));
    // The curve in force before the assistant, and the one it chooses (the test builds' hook).
    std::ofstream (path ("start.csv")) << "Hz,dB\n100,1.5\n10000,-1\n";
    std::ofstream (path ("chosen.csv")) << "Hz,dB\n150,-3\n2500,3\n";

    const auto plain = run ("--set threshold=-40 --curve " + quoted ("start.csv") + " --save-state " + quoted ("plain.state") + " "
                            + quoted ("in.wav") + " " + quoted ("plain.wav"));
    ASSERT_EQ (plain.exitCode, 0) << plain.err;

    for (const bool turnDown : { false, true })
    {
        SCOPED_TRACE (turnDown ? "turned down" : "kept");
        if (turnDown)
            ::setenv ("ORBANE_TEST_TURN_DOWN_ON_WHOLE", "1", 1);
        ::setenv ("ORBANE_TEST_CHOSEN_CURVE", path ("chosen.csv").c_str(), 1);
        const auto r = run ("--learn --set threshold=-40 --curve " + quoted ("start.csv") + " --curve-out " + quoted ("learned.csv")
                            + " --save-state " + quoted ("learned.state") + " " + quoted ("in.wav") + " " + quoted ("learned.wav"));
        ::unsetenv ("ORBANE_TEST_TURN_DOWN_ON_WHOLE");
        ::unsetenv ("ORBANE_TEST_CHOSEN_CURVE");
        ASSERT_EQ (r.exitCode, 0) << r.err;

        const bool same = read ("learned.wav").ch[0] == read ("plain.wav").ch[0] && readFile (path ("learned.state")) == readFile (path ("plain.state"));
        const auto startCurve = run ("--curve " + quoted ("start.csv") + " --curve-out " + quoted ("start-points.csv"));
        ASSERT_EQ (startCurve.exitCode, 0) << startCurve.err;
        if (turnDown)
        {
            EXPECT_TRUE (same);
            EXPECT_NE (r.out.find ("the settings stay as they were (the file was rendered again with them)"), std::string::npos) << r.out;
            EXPECT_EQ (r.out.find ("chosen settings"), std::string::npos) << r.out;
            EXPECT_NE (r.out.find ("balance curve kept: largest boost +1.50 dB at 20 Hz, largest cut -1.00 dB at 10.0 kHz"), std::string::npos) << r.out;
            EXPECT_EQ (readFile (path ("learned.csv")), readFile (path ("start-points.csv")));
        }
        else
        {
            EXPECT_FALSE (same);
            EXPECT_NE (r.out.find ("chosen settings"), std::string::npos) << r.out;
            EXPECT_NE (r.out.find ("balance curve chosen: "), std::string::npos) << r.out;
            EXPECT_NE (readFile (path ("learned.csv")), readFile (path ("start-points.csv")));
        }
    }
}

// A learn or match hands the plug-in the curve it chose through the plug-in's state, together with
// the chosen values: the report names it, --curve-out writes it, the saved state carries it, and
// rendering with that state alone gives the same audio. The search starts from the --curve given.
TEST_F (RenderAssistantTest, TheChosenCurveIsRenderedReportedWrittenAndSaved)
{
    const auto shape = [] (double f) { return bump (f, 150.0, 6.0, 0.35) + bump (f, 2500.0, -6.0, 0.35); };
    write ("in.wav", shapedStereo (17, 5, shape, -22.0));
    const std::vector<std::pair<double, double>> start { { 1000.0, 1.0 } }, hook { { 150.0, -3.0 }, { 2500.0, 2.5 } };
    std::ofstream (path ("start.csv")) << curveCsv (start);
    std::ofstream (path ("chosen.csv")) << curveCsv (hook);

    ::setenv ("ORBANE_TEST_CHOSEN_CURVE", path ("chosen.csv").c_str(), 1);
    const auto r = run ("--learn --curve " + quoted ("start.csv") + " --curve-out " + quoted ("learned.csv") + " --save-state "
                        + quoted ("learned.state") + " --compensate " + quoted ("in.wav") + " " + quoted ("learned.wav"));
    ::unsetenv ("ORBANE_TEST_CHOSEN_CURVE");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    ASSERT_NE (r.out.find ("chosen settings"), std::string::npos) << r.out;

    // The curve in force: the chosen one, or (when the check over the whole file chose a milder
    // version) the start plus a fraction of the change, the same fraction at every point.
    const auto learned = curveFileDb (readFile (path ("learned.csv")));
    ASSERT_EQ (learned.size(), 61u);
    const bool milder = r.out.find ("with less range it holds there") != std::string::npos;
    const double fraction = (learned[0] - curveDbAt (start, curvePointHz (0))) / (curveDbAt (hook, curvePointHz (0)) - curveDbAt (start, curvePointHz (0)));
    if (! milder)
    {
        EXPECT_NEAR (fraction, 1.0, 1e-4);
    }
    for (int i = 0; i < 61; ++i)
    {
        const double s = curveDbAt (start, curvePointHz (i)), h = curveDbAt (hook, curvePointHz (i));
        EXPECT_NEAR (learned[(size_t) i], s + fraction * (h - s), 1e-3) << "point " << i;
    }

    // The report names its largest boost and cut.
    const double boost = *std::max_element (learned.begin(), learned.end()), cut = *std::min_element (learned.begin(), learned.end());
    char expected[64];
    std::snprintf (expected, sizeof (expected), "largest boost %+.2f dB", boost);
    EXPECT_NE (r.out.find ("balance curve chosen: " + std::string (expected)), std::string::npos) << r.out;
    std::snprintf (expected, sizeof (expected), "largest cut %+.2f dB", cut);
    EXPECT_NE (r.out.find (expected), std::string::npos) << r.out;

    // The state carries the curve with the values: rendering with it alone gives the same audio.
    const auto fromState = run ("--load-state " + quoted ("learned.state") + " --curve-out " + quoted ("state.csv"));
    ASSERT_EQ (fromState.exitCode, 0) << fromState.err;
    EXPECT_EQ (readFile (path ("state.csv")), readFile (path ("learned.csv")));
    const auto again = run ("--load-state " + quoted ("learned.state") + " --compensate " + quoted ("in.wav") + " " + quoted ("again.wav"));
    ASSERT_EQ (again.exitCode, 0) << again.err;
    EXPECT_TRUE (read ("again.wav").ch[0] == read ("learned.wav").ch[0]);

    // Without the hook the search starts from the --curve all the same, and says what it did with it.
    const auto own = run ("--learn --curve " + quoted ("start.csv") + " --curve-out " + quoted ("own.csv") + " " + quoted ("in.wav") + " "
                          + quoted ("own.wav"));
    ASSERT_EQ (own.exitCode, 0) << own.err;
    const bool kept = own.out.find ("balance curve kept: largest boost +1.00 dB at 20 Hz, no cut") != std::string::npos;
    EXPECT_TRUE (kept || own.out.find ("balance curve chosen: ") != std::string::npos) << own.out;
    if (kept)
    {
        EXPECT_EQ (curveFileDb (readFile (path ("own.csv"))), std::vector<double> (61, 1.0));
    }
}

// The balance curve on noise, with the moving correction out of the way (range 0): the rendered
// file differs from one without the curve by the curve's gain, scaled by Curve.
TEST_F (RenderAssistantTest, ACurveChangesTheRenderedNoiseByItsGainScaledByCurve)
{
    const auto input = shapedStereo (17, 61, [] (double) { return 0.0; }, -20.0);
    write ("in.wav", input);
    const std::vector<std::pair<double, double>> rows { { 100.0, 6.0 }, { 1000.0, -6.0 }, { 8000.0, 4.0 } };
    std::ofstream (path ("c.csv")) << curveCsv (rows);

    const auto flat = run ("--set range=0 --compensate " + quoted ("in.wav") + " " + quoted ("flat.wav"));
    ASSERT_EQ (flat.exitCode, 0) << flat.err;
    const auto flatDb = thirdOctaveDb (read ("flat.wav"), 0, input.frames());
    const auto fc = thirdOctaveCentres();
    for (const double amount : { 100.0, 50.0 })
    {
        SCOPED_TRACE (amount);
        const auto r = run ("--set range=0 --set curve_amount=" + std::to_string (amount) + " --curve " + quoted ("c.csv") + " --compensate "
                            + quoted ("in.wav") + " " + quoted ("curved.wav"));
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto curvedDb = thirdOctaveDb (read ("curved.wav"), 0, input.frames());
        double worst = 0.0;
        for (size_t i = 0; i < fc.size(); ++i)
        {
            const double want = amount / 100.0 * curveDbAt (rows, fc[i]), got = curvedDb[i] - flatDb[i];
            worst = std::max (worst, std::fabs (got - want));
            EXPECT_NEAR (got, want, 1.0) << fc[i] << " Hz";
        }
        std::printf ("curve at %.0f %%: largest miss %.2f dB over the 1/3 octaves\n", amount, worst);
    }
}

TEST_F (RenderAssistantTest, PlotDrawsTheBalanceCurveAsItApplies)
{
    write ("in.wav", shapedStereo (16, 71, [] (double) { return 0.0; }, -20.0));
    const std::vector<std::pair<double, double>> rows { { 100.0, 10.0 }, { 1000.0, -10.0 }, { 8000.0, 8.0 } };
    std::ofstream (path ("c.csv")) << curveCsv (rows);
    const auto r = run ("--set range=0 --set curve_amount=50 --curve " + quoted ("c.csv") + " --compensate --plot " + quoted ("p.png") + " "
                        + quoted ("in.wav") + " " + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE (std::regex_search (r.out, m, std::regex ("plot: x ([0-9]+)\\.\\.([0-9]+) px = 20 Hz.*correction y ([0-9]+)\\.\\.([0-9]+) px = \\+([0-9]+)")))
        << r.out;
    const double x0 = std::stod (m[1]), x1 = std::stod (m[2]), cy0 = std::stod (m[3]), cy1 = std::stod (m[4]), range = std::stod (m[5]);
    auto xOf = [&] (double hz) { return x0 + (x1 - x0) * std::log10 (hz / 20.0) / 3.0; };
    auto yOf = [&] (double db) { return cy0 + (cy1 - cy0) * (range - db) / (2.0 * range); };

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (path ("p.png")));
    ASSERT_TRUE (image.isValid());
    const juce::Colour curveColour (0xffe8c547);
    auto found = [&] (double x, double y, int reach) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const auto c = image.getPixelAt ((int) std::lround (x) + dx, (int) std::lround (y) + dy);
                if (std::abs (c.getRed() - curveColour.getRed()) + std::abs (c.getGreen() - curveColour.getGreen())
                        + std::abs (c.getBlue() - curveColour.getBlue())
                    < 40)
                    return true;
            }
        return false;
    };
    for (const double hz : { 40.0, 1000.0, 3000.0, 15000.0 })
    {
        const double g = curveDbAt (rows, hz);
        EXPECT_TRUE (found (xOf (hz), yOf (0.5 * g), 3)) << "curve at half its gain, " << hz << " Hz";
        if (std::fabs (g) > 4.0)
        {
            EXPECT_FALSE (found (xOf (hz), yOf (g), 3)) << "curve at its full gain, " << hz << " Hz";
        }
    }
}

// A check that finds a milder version of the settings (forced here through the test builds' hook:
// the range at 0.5) makes the plug-in render the file again with exactly the settings it prints:
// the output and the saved state are those of a run given them all as --set options.
TEST_F (RenderAssistantTest, AMilderVersionChosenOverTheWholeFileIsWhatGetsRendered)
{
    const auto shape = [] (double f) { return bump (f, 150.0, 6.0, 0.35) + bump (f, 2500.0, -6.0, 0.35); };
    write ("in.wav", shapedStereo (17, 5, shape, -22.0));

    ::setenv ("ORBANE_TEST_MILDER_ON_WHOLE", "1", 1);
    const auto r = run ("--learn --set threshold=-40 --curve-out " + quoted ("learned.csv") + " --save-state " + quoted ("learned.state") + " "
                        + quoted ("in.wav") + " " + quoted ("learned.wav"));
    ::unsetenv ("ORBANE_TEST_MILDER_ON_WHOLE");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("with less range it holds there"), std::string::npos) << r.out;
    EXPECT_EQ (printedSetting (r.out, "range"), 0.5) << r.out;

    // The chosen curve goes with the printed values.
    std::string sets = "--set threshold=-40 --curve " + quoted ("learned.csv");
    const std::regex set ("--set ([a-z_]+=-?[0-9.]+)");
    const auto chosenAt = r.out.find ("chosen settings");
    ASSERT_NE (chosenAt, std::string::npos) << r.out;
    const auto chosen = r.out.substr (chosenAt);
    for (auto it = std::sregex_iterator (chosen.begin(), chosen.end(), set); it != std::sregex_iterator(); ++it)
        sets += " --set " + (*it)[1].str();
    const auto plain = run (sets + " --save-state " + quoted ("plain.state") + " " + quoted ("in.wav") + " " + quoted ("plain.wav"));
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    EXPECT_TRUE (read ("learned.wav").ch[0] == read ("plain.wav").ch[0]) << sets;
    EXPECT_TRUE (read ("learned.wav").ch[1] == read ("plain.wav").ch[1]) << sets;
    EXPECT_EQ (readFile (path ("learned.state")), readFile (path ("plain.state"))) << sets;
}

TEST_F (RenderAssistantTest, MatchBringsTheOutputToTheReferencesBalance)
{
    // Input: pink, slightly dark. Reference: brighter, with a low-mid bell (other noise, other level).
    const auto input = shapedStereo (18, 5, [] (double f) { return -1.0 * std::log2 (f / 1000.0); }, -20.0);
    const auto reference = shapedStereo (
        18, 7, [] (double f) { return 1.5 * std::log2 (f / 1000.0) + bellDb (f, 250.0, 6.0, 1.2); }, -26.0);
    write ("in.wav", input);
    write ("ref.wav", reference);

    const auto r = run ("--match " + quoted ("ref.wav") + " --compensate --plot " + quoted ("match.png") + " " + quoted ("in.wav") + " "
                        + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (printedSetting (r.out, "tilt_bright"), 1.0) << r.out;
    EXPECT_NEAR (printedSetting (r.out, "lm_freq"), 250.0, 60.0) << r.out;
    EXPECT_GT (printedSetting (r.out, "lm_gain"), 3.0) << r.out;

    const auto output = read ("out.wav");
    const size_t half = input.frames() / 2;
    const auto refDb = thirdOctaveDb (reference, 0, reference.frames());
    const double before = rmsAfterLevelAlignment (thirdOctaveDb (input, half, input.frames()), refDb);
    const double after = rmsAfterLevelAlignment (thirdOctaveDb (output, half, output.frames()), refDb);
    std::printf ("match: distance from the reference's 1/3-octave spectrum %.2f dB -> %.2f dB RMS\n", before, after);
    EXPECT_GT (before, 3.0);
    EXPECT_LE (after, 1.5);
}

TEST_F (RenderAssistantTest, PlotDrawsEachCurveWhereItsDataLies)
{
    // Input dark, reference bright: output and reference part from the input by several dB at
    // both ends, so each curve can be found on its own.
    const auto input = shapedStereo (17, 9, [] (double f) { return -2.0 * std::log2 (f / 1000.0); }, -20.0);
    const auto reference = shapedStereo (17, 11, [] (double f) { return 1.0 * std::log2 (f / 1000.0); }, -20.0);
    write ("in.wav", input);
    write ("ref.wav", reference);
    const auto r = run ("--match " + quoted ("ref.wav") + " --compensate --plot " + quoted ("p.png") + " " + quoted ("in.wav") + " "
                        + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;

    std::smatch m;
    ASSERT_TRUE (std::regex_search (r.out, m,
                                    std::regex ("plot: x ([0-9]+)\\.\\.([0-9]+) px = 20 Hz\\.\\.20 kHz \\(log\\), levels y ([0-9]+)\\.\\.([0-9]+) px = "
                                                "(-?[0-9]+)\\.\\.(-?[0-9]+) dB, correction y ([0-9]+)\\.\\.([0-9]+) px = \\+([0-9]+)")))
        << r.out;
    const double x0 = std::stod (m[1]), x1 = std::stod (m[2]), y0 = std::stod (m[3]), y1 = std::stod (m[4]);
    const double topDb = std::stod (m[5]), bottomDb = std::stod (m[6]);
    const double cy0 = std::stod (m[7]), cy1 = std::stod (m[8]), range = std::stod (m[9]);
    auto xOf = [&] (double hz) { return x0 + (x1 - x0) * std::log10 (hz / 20.0) / 3.0; };
    auto yOf = [&] (double db) { return y0 + (y1 - y0) * (topDb - db) / (topDb - bottomDb); };
    auto yOfCorrection = [&] (double db) { return cy0 + (cy1 - cy0) * (range - db) / (2.0 * range); };

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (path ("p.png")));
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 1200);

    // Is a pixel of this colour within a few pixels of (x, y)? Three columns either side, so
    // that a gap of the dashed target line drawn on top always shows what lies under it.
    auto found = [&] (double x, double y, juce::uint32 argb, int reach) {
        const juce::Colour want (argb);
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
            {
                const auto c = image.getPixelAt ((int) std::lround (x) + dx, (int) std::lround (y) + dy);
                if (std::abs (c.getRed() - want.getRed()) + std::abs (c.getGreen() - want.getGreen())
                        + std::abs (c.getBlue() - want.getBlue())
                    < 40)
                    return true;
            }
        return false;
    };

    const auto fc = thirdOctaveCentres();
    const auto inDb = thirdOctaveDb (input, 0, input.frames());
    const auto refDb = thirdOctaveDb (reference, 0, reference.frames());
    const auto outDb = thirdOctaveDb (read ("out.wav"), 0, input.frames());
    const juce::uint32 inputColour = 0xff4a7fd6, outputColour = 0xffef7d1a, referenceColour = 0xff2e9e4f,
                       correctionColour = 0xff1a9e9e;
    for (size_t i : { (size_t) 3, (size_t) 8, (size_t) 24, (size_t) 27 }) // 50 Hz, 160 Hz, 5 kHz, 10 kHz
    {
        EXPECT_TRUE (found (xOf (fc[i]), yOf (inDb[i]), inputColour, 4)) << "input at " << fc[i] << " Hz";
        EXPECT_TRUE (found (xOf (fc[i]), yOf (outDb[i]), outputColour, 4)) << "output at " << fc[i] << " Hz";
        // Nothing of the input's colour where only the output lies.
        EXPECT_FALSE (found (xOf (fc[i]), yOf (outDb[i]), inputColour, 1)) << "input drawn at output level at " << fc[i];
    }
    // The reference runs under the output where they agree; far from both it is absent.
    EXPECT_FALSE (found (xOf (fc[3]), yOf (inDb[3]), referenceColour, 1));

    // The correction bar of the band holding 10 kHz reaches from 0 dB up to the band's boost.
    const double boost = outDb[27] - inDb[27];
    ASSERT_GT (boost, 4.0);
    EXPECT_TRUE (found (xOf (10000.0), yOfCorrection (0.5 * boost), correctionColour, 0));
    EXPECT_FALSE (found (xOf (10000.0), yOfCorrection (boost + 3.0), correctionColour, 0));
    EXPECT_FALSE (found (xOf (10000.0), yOfCorrection (-2.0), correctionColour, 0));
}

TEST_F (RenderAssistantTest, BatchMatchesSingleRunsAndSurvivesABrokenFile)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
    {
        names.push_back ("in" + std::to_string (i) + ".wav");
        write (names.back(), shapedStereo (16, 20u + (unsigned) i, [i] (double f) { return (i - 1.0) * std::log2 (f / 1000.0); }, -20.0));
    }
    std::ofstream (path ("broken.wav")) << "RIFF this is not a wave file";
    mkdir (path ("batch").c_str(), 0700);
    mkdir (path ("single").c_str(), 0700);

    const std::string options = "--learn --loudness-match --compensate ";
    const auto r = run (options + "--jobs 3 --out-dir " + quoted ("batch") + " " + quoted (names[0]) + " " + quoted ("broken.wav")
                        + " " + quoted (names[1]) + " " + quoted (names[2]));
    EXPECT_EQ (r.exitCode, 1) << r.out << r.err;
    EXPECT_NE (r.out.find ("FAILED  " + path ("broken.wav")), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("4 files: 3 rendered, 1 failed"), std::string::npos) << r.out;
    struct stat st {};
    EXPECT_NE (stat (path ("batch/broken.wav").c_str(), &st), 0);

    for (const auto& name : names)
    {
        EXPECT_NE (r.out.find ("ok      " + path (name)), std::string::npos) << r.out;
        const auto single = run (options + quoted (name) + " " + quoted ("single/" + name));
        ASSERT_EQ (single.exitCode, 0) << single.err;
        EXPECT_EQ (read ("batch/" + name).frames(), (size_t) 1 << 16);
        const auto a = readFile (path ("batch/" + name)), b = readFile (path ("single/" + name));
        EXPECT_TRUE (a == b) << name; // byte for byte
    }

    // All good: exit status 0.
    const auto good = run (options + "--out-dir " + quoted ("batch") + " " + quoted (names[0]) + " " + quoted (names[1]));
    EXPECT_EQ (good.exitCode, 0) << good.out << good.err;
}

TEST_F (RenderAssistantTest, LearnKeepsTransientBypassOnPercussiveMaterial)
{
    // Decaying noise hits four times a second over a quiet bed.
    auto hits = shapedStereo (17, 31, [] (double) { return 0.0; }, -20.0);
    for (auto& c : hits.ch)
        for (size_t i = 0; i < c.size(); ++i)
        {
            const double t = std::fmod ((double) i / kRate, 0.25);
            c[i] *= (float) (0.03 + std::exp (-t / 0.03));
        }
    write ("hits.wav", hits);
    const auto r = run ("--learn " + quoted ("hits.wav") + " " + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Transient bypass stays on (unchanged, or moved but not off).
    const double transient = printedSetting (r.out, "transient");
    EXPECT_TRUE (std::isnan (transient) || transient > 0.0) << r.out;
}

TEST_F (RenderAssistantTest, AssistantAndBatchOptionsAreCheckedBeforeAnythingIsWritten)
{
    write ("in.wav", shapedStereo (12, 41, [] (double) { return 0.0; }, -20.0));
    mkdir (path ("outdir").c_str(), 0700);
    const struct
    {
        std::string args, message;
    } cases[] = {
        { "--learn --match " + quoted ("in.wav") + " " + quoted ("in.wav") + " " + quoted ("o.wav"), "exclude each other" },
        { "--learn --smoothing 1/6 " + quoted ("in.wav") + " " + quoted ("o.wav"), "--smoothing takes 1/3, 2/3 or 1" },
        { "--learn --smoothing octave " + quoted ("in.wav") + " " + quoted ("o.wav"), "--smoothing takes 1/3, 2/3 or 1" },
        { "--match " + quoted ("missing.wav") + " " + quoted ("in.wav") + " " + quoted ("o.wav"), "does not exist" },
        { "--plot " + quoted ("in.wav") + " " + quoted ("in.wav") + " " + quoted ("o.wav"), "would be overwritten" },
        { "--plot " + quoted ("o.wav") + " " + quoted ("in.wav") + " " + quoted ("o.wav"), "same file as another output" },
        { "--out-dir " + quoted ("outdir") + " --plot " + quoted ("p.png") + " " + quoted ("in.wav"), "single INPUT" },
        { "--out-dir " + quoted ("nowhere") + " " + quoted ("in.wav"), "is not a directory" },
        { "--out-dir " + quoted ("outdir") + " " + quoted ("in.wav") + " " + quoted ("outdir/../in.wav"), "rename one of them" },
        { "--out-dir " + quoted ("outdir"), "expected one or more INPUT" },
        { "--out-dir " + quoted ("") + " " + quoted ("in.wav"), "would overwrite the input" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_EQ (r.exitCode, 1) << c.args;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ (access (path ("o.wav").c_str(), F_OK), -1) << c.args;
        EXPECT_EQ (access (path ("outdir/in.wav").c_str(), F_OK), -1) << c.args;
    }
}

TEST_F (RenderAssistantTest, LearnLeavesTheMaterialsRollOffsAlone)
{
    // Pink noise band-limited to about 40 Hz...10 kHz (12 dB/octave skirts), with one bump.
    const auto shape = [] (double f) {
        const double lo = f < 40.0 ? -12.0 * std::log2 (40.0 / f) : 0.0;
        const double hi = f > 10000.0 ? -12.0 * std::log2 (f / 10000.0) : 0.0;
        return lo + hi + bump (f, 1500.0, 6.0, 0.35);
    };
    const auto input = shapedStereo (18, 51, shape, -20.0);
    write ("in.wav", input);
    const auto r = run ("--learn --compensate " + quoted ("in.wav") + " " + quoted ("out.wav"));
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_LE (printedSetting (r.out, "lpf_freq"), 16000.0) << r.out;
    EXPECT_GE (printedSetting (r.out, "hpf_freq"), 25.0) << r.out;

    // The ends keep their level relative to the middle; the bump still comes down.
    const size_t half = input.frames() / 2;
    const auto in = thirdOctaveDb (input, half, input.frames());
    const auto out = thirdOctaveDb (read ("out.wav"), half, input.frames());
    const auto fc = thirdOctaveCentres();
    auto change = [&] (double hz) {
        size_t i = 0;
        while (i + 1 < fc.size() && fc[i] < hz / 1.06)
            ++i;
        return out[i] - in[i];
    };
    const double middle = change (500.0);
    std::printf ("roll-offs: change at 25 Hz %+.2f, 500 Hz %+.2f, 1.6 kHz %+.2f, 16 kHz %+.2f dB\n", change (25.0), middle,
                 change (1600.0), change (16000.0));
    EXPECT_NEAR (change (16000.0), middle, 1.5);
    EXPECT_NEAR (change (25.0), middle, 1.5);
    EXPECT_LT (change (1600.0), middle - 3.0);
}
