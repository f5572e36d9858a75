// orbane-render: renders audio files through a CLAP plug-in (Orbane by default), loaded from its
// .clap file exactly as a DAW loads it.
//
// Parameters are set by string id with plain values (--set threshold=-30). The string id is
// turned into the CLAP id by the plug-in's hash rule; the plain value must be a number (switches
// also take on/off), and is converted to the normalised value through the plug-in's own
// text-to-value. The result is read back through value-to-text: a value outside the
// parameter's range, or one that lands further than half a displayed digit from what was asked
// (fftsize=5000), is rejected.
//
// The plug-in's ports are stereo: a mono file is fed to both channels and channel 0 of the
// output is written as a mono file.

// This file holds one run from start to end and the small commands (--info, --list-presets,
// --make-example, --report, and a state or curve written without rendering). The command line is
// read and its outputs checked in Options, files in AudioFiles, balance-curve files in CurveFile,
// the block loop is RenderLoop, the assistant's step AssistantStep; presets are found by name and
// listed in RenderPresets; parameter values are converted, and the balance curve handed to the
// plug-in through its state, in HostSettings.

#include "AssistantStep.h"
#include "AudioFiles.h"
#include "BandLevels.h"
#include "Batch.h"
#include "CurveFile.h"
#include "ExampleSignal.h"
#include "Finish.h"
#include "HostSettings.h"
#include "Options.h"
#include "RenderHost.h"
#include "RenderLoop.h"
#include "assistant/Audio.h"
#include "dsp/Parameters.h"

#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using orbane::render::Audio;
using orbane::render::Failure;
using orbane::render::InputEvents;
using orbane::render::Options;
using orbane::render::ParamChange;
using orbane::render::ParamInfo;
using orbane::render::RenderHost;
using orbane::render::TempFile;
using orbane::render::fileExists;
using orbane::render::readAudio;
using orbane::render::readBytes;
using orbane::render::toNormalised;
using orbane::render::writeAudio;
using orbane::render::writeBytes;

namespace
{
/** The --curve file, read before the plug-in is touched. */
orbane::BalanceCurve readCurveOption (const Options& o, bool quiet)
{
    bool limited = false;
    auto curve = orbane::render::readCurveFile (o.curveIn, &limited);
    if (limited && ! quiet)
        std::printf ("note: the curve in '%s' goes beyond +-%.0f dB; those points were limited to it\n", o.curveIn.c_str(),
                     (double) orbane::BalanceCurve::kLimitDb);
    return curve;
}

std::string defaultPluginPath()
{
    if (const char* env = std::getenv ("ORBANE_CLAP"); env != nullptr && *env != 0)
        return env;
    if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        if (const std::string p = std::string (home) + "/.clap/Orbane.clap"; fileExists (p))
            return p;
    return "/usr/lib/clap/Orbane.clap";
}

void printInfo (RenderHost& host)
{
    const auto& d = host.descriptor();
    auto s = [] (const char* t) { return t != nullptr ? t : "(null)"; };
    std::printf ("plug-in      %s\n", s (d.name));
    std::printf ("id           %s\n", s (d.id));
    std::printf ("vendor       %s\n", s (d.vendor));
    std::printf ("version      %s\n", s (d.version));
    std::printf ("description  %s\n", s (d.description));
    std::printf ("clap         %u.%u.%u\n", d.clap_version.major, d.clap_version.minor, d.clap_version.revision);
    std::printf ("features    ");
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        std::printf (" %s", *f);
    std::printf ("\n");

    if (host.audioPorts != nullptr)
        for (bool isInput : { true, false })
            for (uint32_t i = 0; i < host.audioPorts->count (host.instance(), isInput); ++i)
            {
                clap_audio_port_info info {};
                if (host.audioPorts->get (host.instance(), i, isInput, &info))
                    std::printf ("%-12s id %u \"%s\", %u channels (%s)%s, in-place pair %u\n", isInput ? "input port" : "output port",
                                 info.id, info.name, info.channel_count, s (info.port_type),
                                 (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? ", main" : "", info.in_place_pair);
            }

    host.activate (48000.0, 512);
    std::printf ("latency      %u samples at 48000 Hz\n", host.currentLatency());
    host.deactivate();

    const auto params = host.listParams();
    std::printf ("\nparameters (%zu), values shown as text; the host sees 0...1\n", params.size());
    std::printf ("%3s  %-18s %10s  %-18s %12s %12s %12s  %s\n", "#", "key", "clap id", "name", "default", "min", "max", "flags");
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& p = params[i];
        const char* key = "-";
        for (const auto& declared : orbane::kParameters)
            if (orbaneClapParamId (declared.id) == p.info.id)
                key = declared.id;
        std::string flags;
        if (p.info.flags & CLAP_PARAM_IS_AUTOMATABLE) flags += "automatable ";
        if (p.info.flags & CLAP_PARAM_IS_STEPPED) flags += "stepped ";
        std::printf ("%3zu  %-18s %10u  %-18s %12s %12s %12s  %s\n", i, key, p.info.id, p.info.name, p.defaultText.c_str(),
                     p.minText.c_str(), p.maxText.c_str(), flags.c_str());
    }

    // The curve of the state the options gave (a fresh instance's is flat).
    const auto curve = orbane::render::currentCurve (host);
    std::printf ("\nbalance curve: %s\n", orbane::render::curveSummary (curve).c_str());
    if (curve.isFlat())
        return;
    const double amount = orbane::render::currentValues (host).get ("curve_amount");
    std::printf ("points (dB; Curve at %.1f %% scales them):\n", amount);
    constexpr int kColumns = 4;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        std::printf ("%9.1f Hz %+7.2f%s", (double) orbane::BalanceCurve::pointHz (i), (double) curve.gainsDb[(size_t) i],
                     (i % kColumns == kColumns - 1 || i == orbane::BalanceCurve::kPoints - 1) ? "\n" : "   ");
}

//==============================================================================
void makeExample (const std::string& path)
{
    Audio a;
    a.sampleRate = orbane::tools::kExampleSampleRate;
    a.channels = 2;
    auto signal = orbane::tools::makeExampleSignal();
    a.ch[0] = std::move (signal[0]);
    a.ch[1] = std::move (signal[1]);

    writeAudio (path, a)->commit();
    std::printf ("wrote %s: 12 s, 48000 Hz, stereo, pink noise with sub-bass rumble and 55/110 Hz tones\n", path.c_str());
}

void printReport (const Audio& in, const Audio& out, uint32_t latency, bool compensated, int numBands)
{
    const size_t n = in.frames();
    const size_t start = n / 2;
    const size_t shift = compensated ? 0 : latency;
    if (n < start + shift + 16384)
        throw Failure ("the file is too short for --report (needs the second half to hold at least 16384 samples after the latency)");

    const int len = (int) (n - start - shift);
    const auto pin = orbane::tools::measureBandPowers (in.ch[0].data() + start, 0, len, in.sampleRate, numBands);
    const auto pout = orbane::tools::measureBandPowers (out.ch[0].data() + start + shift, 0, len, in.sampleRate, numBands);

    std::printf ("\nband levels, channel 0, second half of the file (%d bands, 20 Hz-20 kHz)\n", numBands);
    std::printf ("%5s %10s %10s %10s %10s\n", "band", "centre Hz", "in dB", "out dB", "change");
    for (int b = 0; b < numBands; ++b)
    {
        const double fc = 20.0 * std::exp (((b + 0.5) / numBands) * std::log (1000.0));
        const double di = orbane::tools::toDb (pin[(size_t) b]), dout = orbane::tools::toDb (pout[(size_t) b]);
        std::printf ("%5d %10.1f %10.2f %10.2f %+10.2f\n", b, fc, di, dout, dout - di);
    }
    std::printf ("spread (std. dev. of band levels): in %.2f dB, out %.2f dB\n",
                 orbane::tools::bandSpreadDb (pin, 0, numBands - 1), orbane::tools::bandSpreadDb (pout, 0, numBands - 1));
}

//==============================================================================
std::unique_ptr<TempFile> writeCurve (const RenderHost& host, const std::string& path)
{
    const auto csv = orbane::render::curveCsv (orbane::render::currentCurve (host));
    return writeBytes (path, std::vector<char> (csv.begin(), csv.end()));
}

/** --info, or a state or curve to write: what the state options gave, without rendering. */
int writeWithoutRendering (RenderHost& host, const Options& o)
{
    if (o.info)
        printInfo (host);
    std::unique_ptr<TempFile> stateFile, curveFile;
    if (! o.saveState.empty())
        stateFile = writeBytes (o.saveState, host.saveState());
    if (! o.curveOut.empty())
        curveFile = writeCurve (host, o.curveOut);
    for (auto* f : { stateFile.get(), curveFile.get() })
        if (f != nullptr)
            f->commit();
    return 0;
}

int run (const Options& o, std::string* summary = nullptr)
{
    if (! o.makeExample.empty())
    {
        makeExample (o.makeExample);
        return 0;
    }

    const std::string pluginPath = o.plugin.empty() ? defaultPluginPath() : o.plugin;
    if (! fileExists (pluginPath))
        throw Failure ("plug-in file '" + pluginPath + "' does not exist");

    orbane::render::checkOutputs (o);

    // Read the input first: a missing file is reported before the plug-in is touched.
    Audio in;
    if (! o.noRender && ! o.listPresets)
        in = readAudio (o.input);
    Audio ref;
    if (! o.noRender && ! o.matchRef.empty())
        ref = readAudio (o.matchRef);

    std::vector<char> stateIn;
    if (! o.loadState.empty())
    {
        stateIn = readBytes (o.loadState);
        if (stateIn.empty())
            throw Failure ("state file '" + o.loadState + "' is empty");
    }
    std::optional<orbane::BalanceCurve> curveIn;
    if (! o.curveIn.empty())
        curveIn = readCurveOption (o, summary != nullptr);

    RenderHost host;
    host.load (pluginPath.find ('/') == std::string::npos ? "./" + pluginPath : pluginPath);

    if (o.listPresets)
    {
        orbane::render::printPresets (host.listPresets());
        return 0;
    }
    if (! o.preset.empty())
        host.loadPreset (orbane::render::findPreset (host.listPresets(), o.preset));

    const auto params = host.listParams();
    InputEvents initial;
    std::vector<ParamChange> changes;
    for (const auto& a : o.sets)
    {
        const double norm = toNormalised (host, params, a);
        const clap_id id = orbaneClapParamId (a.id.c_str());
        if (a.seconds < 0.0)
        {
            initial.add (0, id, norm);
            continue;
        }
        // A change the file never reaches would silently not happen.
        const double duration = (double) in.frames() / in.sampleRate;
        const double at = a.seconds * in.sampleRate;
        if (! (at < (double) in.frames()))
            throw Failure ("--change at " + std::to_string (a.seconds) + " s is past the end of '" + o.input + "' ("
                           + std::to_string (duration) + " s long)");
        changes.push_back ({ std::min ((size_t) std::llround (at), in.frames() - 1), id, norm });
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const ParamChange& x, const ParamChange& y) { return x.sample < y.sample; });

    orbane::render::FinishOptions finish;
    finish.input = o.input;
    finish.plot = o.plot;
    finish.compensate = o.compensate;
    finish.loudnessMatch = o.loudnessMatch;
    finish.learn = o.learn;
    finish.match = ! o.matchRef.empty();
    // The input's loudness does not depend on the settings: measured while the assistant
    // searches and the plug-in renders, it fills the cores' idle moments.
    auto inputLoudness = orbane::render::startInputLoudness (finish, in);

    if (! stateIn.empty())
        host.loadState (stateIn);
    host.setParamsNow (initial);
    if (curveIn)
        orbane::render::setCurve (host, *curveIn);
    if (o.noRender)
        return writeWithoutRendering (host, o);
    orbane::render::AssistantStep assistant (host, params, o, in, ref, summary);
    if (host.render != nullptr)
        host.render->set (host.instance(), CLAP_RENDER_OFFLINE);

    const size_t n = in.frames();
    const uint32_t block = (uint32_t) o.block;
    host.activate (in.sampleRate, block);
    uint32_t latency = host.currentLatency();
    if (o.reportBands > 0 && n < n / 2 + (o.compensate ? 0 : latency) + 16384)
        throw Failure ("the file is too short for --report (its second half must hold 16384 samples after the latency)");

    orbane::render::RenderLoopSettings loop;
    loop.block = block;
    loop.compensate = o.compensate;
    loop.showProgress = summary == nullptr && (o.progress || isatty (STDERR_FILENO));
    // The input's side of the assistant's figures does not depend on the output either.
    auto inputAssessment = orbane::render::startInputAssessment (finish, in, ref, latency, summary != nullptr);
    Audio out = orbane::render::renderAudio (host, in, changes, loop, latency);
    host.deactivate();

    // The assistant checked its settings over the whole file meanwhile; when the check changed
    // them (turned them down, or chose a milder version), the plug-in renders the file again.
    if (assistant.changedByCheck())
    {
        host.activate (in.sampleRate, block);
        const uint32_t before = latency;
        latency = host.currentLatency();
        if (latency != before)
            inputAssessment = {}; // lined up for the other latency: measured again afterwards
        out = Audio(); // released first: a long file is not held three times over
        out = orbane::render::renderAudio (host, in, changes, loop, latency);
        host.deactivate();
    }
    assistant.report();
    const auto afterwards = orbane::render::finishOutput (host, finish, in, ref, out, latency, summary, std::move (inputLoudness),
                                                         std::move (inputAssessment));

    // Everything is written under temporary names first and renamed into place only when all
    // of it succeeded, so a failed run leaves no half-written file and replaces no good one.
    const auto audioFile = writeAudio (o.output, out);
    std::unique_ptr<TempFile> stateFile;
    if (! o.saveState.empty())
        stateFile = writeBytes (o.saveState, host.saveState());
    std::unique_ptr<TempFile> plotFile;
    if (! afterwards.plotPng.empty())
        plotFile = writeBytes (o.plot, afterwards.plotPng);
    std::unique_ptr<TempFile> curveFile;
    if (! o.curveOut.empty())
        curveFile = writeCurve (host, o.curveOut);
    audioFile->commit();
    for (auto* f : { stateFile.get(), plotFile.get(), curveFile.get() })
        if (f != nullptr)
            f->commit();
    if (summary == nullptr)
        std::fputs (afterwards.loudnessText.c_str(), stdout);

    if (o.reportBands > 0)
        printReport (in, out, latency, o.compensate, o.reportBands);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Two copies of the engine live in this process, each planning its FFTs under a lock of its
    // own: the assistant's (linked in) and the plug-in's. FFTW's planner is one for the process,
    // so it gets a lock of its own for all of them: the assistant checks its settings while the
    // plug-in renders, and a batch runs searches beside plug-in instances.
    fftwf_make_planner_thread_safe();

    try
    {
        const auto o = orbane::render::parseArgs (argc, argv);
        if (o.outDir.empty())
            return run (o);

        // Batch: every worker runs the single-file path with its own plug-in instance. One
        // instance made here first keeps the library loaded, with its message thread this one,
        // for the whole batch.
        const auto jobs = orbane::render::planBatch (o.inputs, o.outDir);
        const std::string pluginPath = o.plugin.empty() ? defaultPluginPath() : o.plugin;
        RenderHost keeper;
        if (fileExists (pluginPath))
            keeper.load (pluginPath.find ('/') == std::string::npos ? "./" + pluginPath : pluginPath);
        const int workers = o.jobs > 0 ? o.jobs : (int) std::max (1u, std::thread::hardware_concurrency());
        const bool showProgress = o.progress || isatty (STDERR_FILENO);
        const int failed = orbane::render::runBatch (jobs, workers, showProgress, [&] (const orbane::render::BatchJob& job) {
            Options one = o;
            one.input = job.input;
            one.output = job.output;
            one.inputs.clear();
            one.outDir.clear();
            std::string summary;
            run (one, &summary);
            return summary;
        });
        return failed > 0 ? 1 : 0;
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "orbane-render: error: %s\n", f.what());
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "orbane-render: error: %s\n", e.what());
    }
    return 1;
}
