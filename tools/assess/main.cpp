// orbane-assess: measures balances the way the assistant does, independent of the balancer's own
// bands, and cuts excerpts of audio files. Used to report what the assistant achieves on real
// recordings (scripts/assistant-eval.sh).
//
//   orbane-assess cut IN OUT START LENGTH       seconds; writes a 32-bit float WAV
//   orbane-assess compare IN OUT [REFERENCE]    figures of OUT against IN, first 5 s skipped (the
//                                               sample peaks over the whole of both)
//   orbane-assess length IN                     seconds
//   orbane-assess bands IN                      the long-term 1/3-octave levels, first 5 s skipped
//   orbane-assess learn IN [REFERENCE] [--out OUT] [--no-curve]
//                                               runs the assistant's search on IN and prints it;
//                                               --out renders the chosen settings and curve
//                                               through the balancer core into OUT
//   orbane-assess eq IN OUT BAND...            IN through broad EQ bands (ls:HZ:DB, hs:HZ:DB,
//                                               bell:HZ:DB:Q) into OUT (scripts/restore-eval.sh)
//   orbane-assess gain-match IN [ID=VALUE ...]  Gain Match window by window: IN through the core
//                                               with the setting, Gain Match off and on, and with
//                                               bypass switched every 2 s (scripts/gain-match-eval.sh)

#include "assistant/AudioFile.h"
#include "assistant/ClosedLoop.h"
#include "assistant/Measure.h"
#include "assistant/Render.h"

#include "assistant/GainMatchCheck.h"
#include "assistant/KnownEq.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

using orbane::Audio;
namespace as = orbane::assistant;

namespace
{
constexpr double kSkipSeconds = 5.0;

Audio readAudio (const std::string& path) { return orbane::readAudioFile (path); }

void writeAudio (const std::string& path, const Audio& a)
{
    SF_INFO info {};
    info.samplerate = (int) a.sampleRate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        throw std::runtime_error ("cannot write '" + path + "'");
    sf_command (f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    std::vector<float> x (a.frames() * (size_t) a.channels);
    for (size_t i = 0; i < a.frames(); ++i)
        for (int c = 0; c < a.channels; ++c)
            x[i * (size_t) a.channels + (size_t) c] = a.ch[c][i];
    const auto written = sf_writef_float (f, x.data(), (sf_count_t) a.frames());
    if (sf_close (f) != 0 || written != (sf_count_t) a.frames())
        throw std::runtime_error ("cannot write '" + path + "'");
}

double number (const char* s)
{
    char* end = nullptr;
    const double v = std::strtod (s, &end);
    if (end == s || *end != 0 || ! std::isfinite (v) || v < 0.0)
        throw std::runtime_error (std::string ("bad number '") + s + "'");
    return v;
}

void printFigures (const char* label, const as::Figures& f, bool match)
{
    std::printf ("%-8s bumpiness %.3f dB", label, f.bumpinessDb);
    if (match)
        std::printf ("  distance %.3f dB", f.distanceDb);
    std::printf ("  loudness %+.2f LU  peak %+.2f dB  range %+.2f LU  spread rise %.2f dB  slope %+.2f dB/oct%s\n", f.loudnessLu,
                 f.peakRiseDb, f.rangeChangeLu, f.spreadRiseDb, f.slopeChangeDbPerOctave,
                 f.meetsConstraints ? "" : "  (constraints not met)");
}

/** ID=VALUE arguments from `first` on. */
orbane::ParameterValues settings (int argc, char** argv, int first)
{
    orbane::ParameterValues v;
    for (int i = first; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto eq = a.find ('=');
        if (eq == std::string::npos || ! v.set (a.substr (0, eq), (float) std::strtod (a.c_str() + eq + 1, nullptr)))
            throw std::runtime_error ("bad setting '" + a + "'");
    }
    return v;
}

/** The sample peak over all of the audio, its start included. */
double wholePeakDb (const Audio& a) { return as::samplePeakDb (a, { { 0, a.frames() } }); }
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "cut" && argc == 6)
        {
            const auto in = readAudio (argv[2]);
            const auto start = (size_t) (number (argv[4]) * in.sampleRate);
            const auto length = (size_t) (number (argv[5]) * in.sampleRate);
            if (start >= in.frames())
                throw std::runtime_error ("START is past the end of the file");
            Audio out = in;
            for (auto& c : out.ch)
                c = std::vector<float> (c.begin() + (long) start, c.begin() + (long) std::min (in.frames(), start + length));
            writeAudio (argv[3], out);
            return 0;
        }
        if (cmd == "eq" && argc >= 5)
        {
            std::vector<as::EqBand> bands;
            for (int i = 4; i < argc; ++i)
                bands.push_back (as::parseEqBand (argv[i]));
            writeAudio (argv[3], as::equalised (readAudio (argv[2]), bands));
            return 0;
        }
        if (cmd == "bands" && argc == 3)
        {
            const auto m = as::measureSkipping (readAudio (argv[2]), kSkipSeconds);
            for (size_t b = 0; b < m.bandDb.size(); ++b)
                std::printf ("%7.0f Hz %7.2f dB  spread %5.2f dB\n", as::thirdOctaveCentresHz()[b], m.bandDb[b], m.bandSpreadDb[b]);
            return 0;
        }
        if (cmd == "length" && argc == 3)
        {
            const auto in = readAudio (argv[2]);
            std::printf ("%.1f\n", (double) in.frames() / in.sampleRate);
            return 0;
        }
        if (cmd == "loudness" && argc == 3)
        {
            // Integrated loudness (EBU R128) of the whole file, its start included.
            const auto a = readAudio (argv[2]);
            std::printf ("%.2f\n", as::measure (a, { { 0, a.frames() } }).integratedLufs);
            return 0;
        }
        if (cmd == "compare" && (argc == 4 || argc == 5))
        {
            const auto in = readAudio (argv[2]);
            const auto out = readAudio (argv[3]);
            // As orbane-render measures its output: the first 5 s, where the balancer's detectors
            // are still settling, are left out.
            auto mi = as::measureSkipping (in, kSkipSeconds);
            auto mo = as::measureSkipping (out, kSkipSeconds);
            // The peaks count from the first sample: a setting that bursts at the start must show.
            mi.samplePeakDb = wholePeakDb (in);
            mo.samplePeakDb = wholePeakDb (out);
            as::Measurement mr;
            if (argc == 5)
                mr = as::measureSkipping (readAudio (argv[4]), kSkipSeconds);
            const auto* ref = argc == 5 ? &mr : nullptr;
            printFigures ("input", as::compare (mi, mi, ref), ref != nullptr);
            printFigures ("output", as::compare (mi, mo, ref), ref != nullptr);
            std::printf ("loudness %.2f -> %.2f LUFS, range %.2f -> %.2f LU\n", mi.integratedLufs, mo.integratedLufs, mi.rangeLu, mo.rangeLu);
            return 0;
        }
        if (cmd == "gain-match" && argc >= 3)
        {
            const auto f = as::checkGainMatch (readAudio (argv[2]), settings (argc, argv, 3));
            std::printf ("integrated %+.2f -> %+.2f LU  short-term within 1 LU %.0f %%  spread rise %.2f dB\n", f.integratedOffLu,
                         f.integratedOnLu, 100.0 * f.shortTermWithinShare, f.spreadRiseDb);
            std::printf ("bypass jumps on %+.2f / %.2f / %.2f LU (%zu of %zu over 1 LU)  off %+.2f / %.2f / %.2f LU\n", f.jumpMeanOn,
                         f.jumpMeanMagnitudeOn, f.jumpLargestOn, f.jumpsOverOneOn, f.jumps, f.jumpMeanOff, f.jumpMeanMagnitudeOff,
                         f.jumpLargestOff);
            return 0;
        }
        if (cmd == "try" && argc >= 3)
        {
            const auto in = readAudio (argv[2]);
            const auto v = settings (argc, argv, 3);
            printFigures ("try", as::evaluateOnExcerpt (in, v), false);
            return 0;
        }
        if (cmd == "learn" && argc >= 3)
        {
            const auto in = readAudio (argv[2]);
            Audio ref;
            as::SearchOptions o;
            std::string outPath;
            bool match = false;
            for (int i = 3; i < argc; ++i)
            {
                const std::string a = argv[i];
                if (a == "--out" && i + 1 < argc)
                    outPath = argv[++i];
                else if (a == "--no-curve")
                    o.searchCurve = false;
                else if (! match && a.rfind ("--", 0) != 0)
                {
                    ref = readAudio (a);
                    o.goal = as::Goal::match;
                    o.reference = &ref;
                    match = true;
                }
                else
                    throw std::runtime_error ("bad argument '" + a + "'");
            }
            o.progress = [] (int done, int planned) { std::fprintf (stderr, "\rsearching %d/%d", done, planned); };
            const auto t0 = std::chrono::steady_clock::now();
            const auto r = as::search (in, o);
            const double secs = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            std::fprintf (stderr, "\n");
            std::printf ("%d candidates in %.1f s, excerpt:", r.candidates, secs);
            for (const auto& s : r.excerpt)
                std::printf (" %.0f-%.0f s", s.start / in.sampleRate, s.end / in.sampleRate);
            std::printf ("\n");
            printFigures ("input", r.input, match);
            printFigures ("result", r.result, match);
            printFigures ("whole in", r.wholeInput, match);
            printFigures ("whole", r.whole, match);
            std::printf ("%s%s%s\n", r.found ? "found:" : "nothing better found", r.milder ? " (milder over the whole input)" : "",
                         r.milderAtOnsets ? " (milder at onsets)" : "");
            for (const auto& c : r.chosen)
                std::printf ("  --set %s=%s\n", c.id.c_str(), c.text().c_str());
            std::printf ("curve: largest boost %+.2f dB, deepest cut %+.2f dB\n  points:", r.curve.largestBoostDb(),
                         r.curve.largestCutDb());
            for (const float g : r.curve.gainsDb)
                std::printf (" %.2f", g);
            std::printf ("\n");
            if (! outPath.empty())
                writeAudio (outPath, as::render (in, r.settings, r.curve));
            return 0;
        }
        std::fprintf (stderr, "usage: orbane-assess cut IN OUT START LENGTH | eq IN OUT BAND... | length IN | loudness IN | bands IN | compare IN OUT [REF]"
                              " | learn IN [REF] [--out OUT] [--no-curve] | gain-match IN [ID=VALUE ...]\n");
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "orbane-assess: error: %s\n", e.what());
        return 1;
    }
}
