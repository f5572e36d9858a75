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

#include "RenderHost.h"
#include "SameFile.h"
#include "HostSettings.h"
#include "assistant/OpenLoopFit.h"
#include "assistant/Audio.h"
#include "BandLevels.h"
#include "Batch.h"
#include "Finish.h"
#include "ExampleSignal.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using orbane::render::Audio;
using orbane::render::Failure;
using orbane::render::InputEvents;
using orbane::render::ParamInfo;
using orbane::render::RenderHost;
using orbane::render::sameFile;

namespace
{
const char* const kUsage =
    "Usage: orbane-render [options] INPUT OUTPUT\n"
    "  or:  orbane-render [options] --out-dir DIR INPUT...\n"
    "  or:  orbane-render --info [--plugin FILE.clap]\n"
    "  or:  orbane-render --list-presets [--plugin FILE.clap]\n"
    "  or:  orbane-render --make-example FILE\n"
    "\n"
    "Renders INPUT (WAV, FLAC, AIFF, OGG...) through the plug-in at the file's own sample rate\n"
    "and writes OUTPUT as a 32-bit float WAV file.\n"
    "\n"
    "Options:\n"
    "  --plugin FILE.clap     the plug-in to load (default: $ORBANE_CLAP, ~/.clap/Orbane.clap,\n"
    "                         /usr/lib/clap/Orbane.clap)\n"
    "  --set ID=VALUE         set a parameter before rendering, plain value (threshold=-30)\n"
    "  --change SEC:ID=VALUE  change a parameter SEC seconds into the file\n"
    "  --preset NAME          start from one of the plug-in's factory presets (see --list-presets);\n"
    "                         case and dashes need not match exactly; --set options apply after it\n"
    "  --load-state FILE      load a saved plug-in state before the --set options apply\n"
    "  --save-state FILE      save the plug-in state after rendering\n"
    "  --compensate           remove the plug-in's latency so that output lines up with input\n"
    "  --block N              block size in samples (default 512)\n"
    "  --progress             show progress on stderr even when it is not a terminal\n"
    "  --report N             print input and output levels in N log-spaced bands, 20 Hz-20 kHz\n"
    "  --info                 print the descriptor, ports, latency and parameter table\n"
    "  --list-presets         print the plug-in's factory presets with what each is for\n"
    "  --make-example FILE    write a 12 s bass-heavy stereo example to FILE\n"
    "  --help                 show this text\n"
    "\n"
    "Balancing assistant:\n"
    "  --learn                measure INPUT first and choose threshold, tilt, shelves and trim\n"
    "                         that even out its bumps around its own overall balance\n"
    "  --match REF            fit tilt, shelves, low-mid bell, trim and threshold so that INPUT\n"
    "                         takes on the balance of the reference file REF\n"
    "                         (chosen settings are printed; --set options override them, and\n"
    "                         --save-state saves them as a state any format loads)\n"
    "  --loudness-match       gain after the plug-in so that OUTPUT has INPUT's integrated\n"
    "                         loudness (EBU R128); prints loudness, range and true peak\n"
    "  --plot FILE.png        draw input/output (and reference) spectra, target and correction\n"
    "  --out-dir DIR          render every INPUT to DIR/NAME.wav, in parallel on all cores\n"
    "  --jobs N               number of parallel workers for --out-dir (default: all cores)\n";

// Orbane's parameter string ids, used to name the parameters in --info.
const char* const kKnownIds[] = {
    "bypass", "null", "linphase", "threshold", "knee", "attack", "release", "coeff_smooth", "bands", "mix",
    "range", "stereo_link", "clamp", "target_trim", "tilt", "tilt_bright", "transient", "transient_release",
    "fftsize", "hpf_freq", "lpf_freq", "window_taper", "ls_freq", "ls_gain", "hs_freq", "hs_gain", "lm_freq",
    "lm_gain", "lm_q",
};

struct Assignment
{
    std::string id, value;
    double seconds = -1.0; // < 0: before rendering
};

struct Options
{
    std::string plugin, input, output, loadState, saveState, makeExample, preset;
    std::vector<Assignment> sets;
    bool compensate = false, progress = false, info = false, listPresets = false;
    int block = 512;
    int reportBands = 0;
    // Balancing assistant and batch rendering.
    bool learn = false, loudnessMatch = false;
    std::string matchRef, plot, outDir;
    std::vector<std::string> inputs; // with --out-dir
    int jobs = 0;
};

int parseInt (const std::string& s, const char* what, int lo, int hi)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol (s.c_str(), &end, 10);
    if (s.empty() || *end != 0 || errno != 0 || v < lo || v > hi)
        throw Failure (std::string ("bad ") + what + " '" + s + "' (expected a whole number from " + std::to_string (lo)
                       + " to " + std::to_string (hi) + ")");
    return (int) v;
}

std::optional<double> parseNumber (const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    if (*end != 0 || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

Assignment parseAssignment (const std::string& s, bool timed)
{
    Assignment a;
    std::string rest = s;
    if (timed)
    {
        const auto colon = rest.find (':');
        if (colon == std::string::npos)
            throw Failure ("bad --change '" + s + "' (expected SECONDS:ID=VALUE)");
        const auto t = parseNumber (rest.substr (0, colon));
        if (! t || *t < 0.0)
            throw Failure ("bad time in --change '" + s + "'");
        a.seconds = *t;
        rest = rest.substr (colon + 1);
    }
    const auto eq = rest.find ('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure ("bad parameter setting '" + s + "' (expected ID=VALUE)");
    a.id = rest.substr (0, eq);
    a.value = rest.substr (eq + 1);
    return a;
}

Options parseArgs (int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto next = [&] () -> std::string {
            if (i + 1 >= argc)
                throw Failure ("option " + arg + " needs a value");
            return argv[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << kUsage;
            std::exit (0);
        }
        else if (arg == "--plugin") o.plugin = next();
        else if (arg == "--set") o.sets.push_back (parseAssignment (next(), false));
        else if (arg == "--change") o.sets.push_back (parseAssignment (next(), true));
        else if (arg == "--load-state") o.loadState = next();
        else if (arg == "--preset") o.preset = next();
        else if (arg == "--list-presets") o.listPresets = true;
        else if (arg == "--save-state") o.saveState = next();
        else if (arg == "--compensate") o.compensate = true;
        else if (arg == "--progress") o.progress = true;
        else if (arg == "--info") o.info = true;
        else if (arg == "--block") o.block = parseInt (next(), "block size", 1, 65536);
        else if (arg == "--report") o.reportBands = parseInt (next(), "band count", 1, 256);
        else if (arg == "--make-example") o.makeExample = next();
        else if (arg == "--learn") o.learn = true;
        else if (arg == "--match") o.matchRef = next();
        else if (arg == "--loudness-match") o.loudnessMatch = true;
        else if (arg == "--plot") o.plot = next();
        else if (arg == "--out-dir") o.outDir = next();
        else if (arg == "--jobs") o.jobs = parseInt (next(), "job count", 1, 256);
        else if (arg.size() > 1 && arg[0] == '-')
            throw Failure ("unknown option '" + arg + "' (see --help)");
        else
            positional.push_back (arg);
    }

    if (! o.preset.empty() && ! o.loadState.empty())
        throw Failure ("--preset and --load-state both set the whole state; use one of them");
    if (! o.makeExample.empty() || o.info || o.listPresets)
    {
        if (! positional.empty())
            throw Failure ("unexpected argument '" + positional[0] + "'");
        return o;
    }
    if (o.learn && ! o.matchRef.empty())
        throw Failure ("--learn and --match exclude each other");
    if (! o.outDir.empty())
    {
        if (positional.empty())
            throw Failure ("expected one or more INPUT files after the options (see --help)");
        if (! o.saveState.empty() || ! o.plot.empty() || o.reportBands > 0)
            throw Failure ("--save-state, --plot and --report take a single INPUT and OUTPUT, not --out-dir");
        o.inputs = positional;
        return o;
    }
    if (positional.size() != 2)
        throw Failure ("expected INPUT and OUTPUT files (see --help)");
    o.input = positional[0];
    o.output = positional[1];
    return o;
}

bool fileExists (const std::string& path)
{
    return access (path.c_str(), F_OK) == 0;
}

/** Refuses to write `path` when it names a file the run reads. */
void checkNotAnInput (const std::string& path, const char* what, const Options& o)
{
    for (const auto* source : { &o.input, &o.loadState, &o.matchRef })
        if (! source->empty() && sameFile (path, *source))
            throw Failure (std::string (what) + " '" + path + "' is the same file as '" + *source
                           + "', which would be overwritten; choose another name");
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

//==============================================================================
// Files are written beside their destination under a temporary name and renamed at the end,
// so a failed run never leaves a partial file under the requested name.
class TempFile
{
public:
    explicit TempFile (const std::string& finalPath) : target (finalPath)
    {
        const auto slash = finalPath.find_last_of ('/');
        const std::string dir = slash == std::string::npos ? "." : finalPath.substr (0, slash + 1);
        const std::string base = slash == std::string::npos ? finalPath : finalPath.substr (slash + 1);
        path = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-" + std::to_string (getpid());
    }

    ~TempFile()
    {
        if (! committed)
            std::remove (path.c_str());
    }

    void commit()
    {
        if (std::rename (path.c_str(), target.c_str()) != 0)
            throw Failure ("cannot write '" + target + "': " + std::strerror (errno));
        committed = true;
    }

    std::string path, target;
    bool committed = false;
};

/** Writes the bytes under a temporary name beside `path`; the caller commits it. */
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

/** Writes the audio under a temporary name beside `path`; the caller commits it. */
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

//==============================================================================
struct ParamChange
{
    size_t sample;
    clap_id id;
    double value;
};

double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a)
{
    const clap_id id = orbaneClapParamId (a.id.c_str());
    const auto* p = host.findParam (params, id);
    if (p == nullptr)
        throw Failure ("unknown parameter id '" + a.id + "' (see --info)");

    std::string v = a.value;
    for (auto& ch : v)
        ch = (char) std::tolower ((unsigned char) ch);

    if ((p->info.flags & CLAP_PARAM_IS_STEPPED) != 0 && p->info.min_value == 0.0 && p->info.max_value == 1.0)
    {
        if (v == "1" || v == "on" || v == "true")
            return 1.0;
        if (v == "0" || v == "off" || v == "false")
            return 0.0;
        throw Failure ("bad value '" + a.value + "' for switch '" + a.id + "' (expected 0 or 1)");
    }

    const auto number = parseNumber (a.value);
    if (! number)
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (expected a number)");

    double norm = 0.0;
    if (! host.textToValue (id, a.value, norm) || ! std::isfinite (norm))
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "'");

    // Read back what the plug-in made of it.
    const std::string back = host.valueText (id, norm);
    const auto backNumber = parseNumber (back);
    if (backNumber)
    {
        const auto dot = back.find ('.');
        const int decimals = dot == std::string::npos ? 0 : (int) (back.size() - dot - 1);
        const double tolerance = 0.5 * std::pow (10.0, -decimals) + 1e-9 * std::max (1.0, std::fabs (*number));
        if (std::fabs (*backNumber - *number) > tolerance)
            throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (range " + p->minText + " to " + p->maxText
                           + ", nearest " + back + ")");
    }
    return norm;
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
        for (auto* k : kKnownIds)
            if (orbaneClapParamId (k) == p.info.id)
                key = k;
        std::string flags;
        if (p.info.flags & CLAP_PARAM_IS_AUTOMATABLE) flags += "automatable ";
        if (p.info.flags & CLAP_PARAM_IS_STEPPED) flags += "stepped ";
        std::printf ("%3zu  %-18s %10u  %-18s %12s %12s %12s  %s\n", i, key, p.info.id, p.info.name, p.defaultText.c_str(),
                     p.minText.c_str(), p.maxText.c_str(), flags.c_str());
    }
}

//==============================================================================
// Preset names may hold typographic dashes; on a command line "full mix - gentle" is enough.
std::string presetMatchKey (const std::string& name)
{
    std::string key;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const auto c = (unsigned char) name[i];
        // U+2010...U+2015 (hyphens and dashes) are E2 80 90...95 in UTF-8.
        if (c == 0xE2 && i + 2 < name.size() && (unsigned char) name[i + 1] == 0x80 && (unsigned char) name[i + 2] >= 0x90
            && (unsigned char) name[i + 2] <= 0x95)
        {
            key += '-';
            i += 2;
        }
        else if (std::isspace (c))
        {
            if (! key.empty() && key.back() != ' ')
                key += ' ';
        }
        else
            key += (char) std::tolower (c);
    }
    while (! key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

const orbane::render::PresetInfo& findPreset (const std::vector<orbane::render::PresetInfo>& presets, const std::string& name)
{
    for (const auto& p : presets)
        if (p.name == name)
            return p;
    for (const auto& p : presets)
        if (presetMatchKey (p.name) == presetMatchKey (name))
            return p;

    std::string known;
    for (const auto& p : presets)
        known += (known.empty() ? "" : ", ") + ("'" + p.name + "'");
    throw Failure ("unknown preset '" + name + "' (" + (known.empty() ? "the plug-in has no presets" : "known: " + known) + ")");
}

void printPresets (const std::vector<orbane::render::PresetInfo>& presets)
{
    size_t width = 0;
    auto columns = [] (const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xC0) != 0x80; // count code points, not bytes
        return n;
    };
    for (const auto& p : presets)
        width = std::max (width, columns (p.name));
    for (const auto& p : presets)
        std::printf ("%s%s  %s\n", p.name.c_str(), std::string (width - columns (p.name), ' ').c_str(), p.description.c_str());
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
// The balancing assistant's part of a run.

/** Chooses settings with --learn or --match and applies them; the user's --set values win. */
void applyAssistant (RenderHost& host, const std::vector<ParamInfo>& params, const Options& o, const Audio& in,
                     const Audio& ref, std::string* summary)
{
    if (! o.learn && o.matchRef.empty())
        return;

    const auto current = orbane::assistant::currentSettings (orbane::render::currentValues (host));
    const auto result = o.learn ? orbane::assistant::learnSettings (in, current)
                                : orbane::assistant::matchSettings (in, ref, current);

    InputEvents chosen;
    std::string line;
    for (const auto& c : result.chosen)
    {
        const bool overridden = std::any_of (o.sets.begin(), o.sets.end(), [&] (const Assignment& a) { return a.id == c.id; });
        if (! overridden)
            chosen.add (0, orbaneClapParamId (c.id.c_str()), toNormalised (host, params, { c.id, c.text() }));
        line += (line.empty() ? "" : " ") + c.id + "=" + c.text() + (overridden ? "(--set wins)" : "");
    }
    host.setParamsNow (chosen);

    if (summary != nullptr)
    {
        *summary += (o.learn ? "learned " : "matched ") + line;
        return;
    }
    if (o.learn)
        std::printf ("learn: %d bands, material slope %+.2f dB/octave, balance fitted within %.2f dB RMS\n", current.bands,
                     result.materialSlope, result.fitRmsDb);
    else
        std::printf ("match: %d bands, reference balance fitted within %.2f dB RMS\n", current.bands, result.fitRmsDb);
    std::printf ("%s: %.1f onsets per second%s\n", o.learn ? "learn" : "match", result.onsetsPerSecond,
                 result.settings.transient == 0.0f && current.transient != 0.0f ? ", steady material: transient bypass off" : "");
    std::printf ("chosen settings:\n");
    for (const auto& c : result.chosen)
    {
        const bool overridden = std::any_of (o.sets.begin(), o.sets.end(), [&] (const Assignment& a) { return a.id == c.id; });
        std::printf ("  --set %s=%s%s\n", c.id.c_str(), c.text().c_str(), overridden ? "   (not applied: your --set wins)" : "");
    }
}

//==============================================================================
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

    if (! o.info)
    {
        checkNotAnInput (o.output, "OUTPUT", o);
        if (! o.plot.empty())
        {
            checkNotAnInput (o.plot, "--plot file", o);
            if (o.plot == o.output || o.plot == o.saveState || sameFile (o.plot, o.output))
                throw Failure ("--plot file '" + o.plot + "' is the same file as another output");
        }
        if (! o.saveState.empty())
        {
            checkNotAnInput (o.saveState, "--save-state file", o);
            if (o.saveState == o.output || sameFile (o.saveState, o.output))
                throw Failure ("--save-state file '" + o.saveState + "' is the same file as OUTPUT");
        }
    }

    // Read the input first: a missing file is reported before the plug-in is touched.
    Audio in;
    if (! o.info && ! o.listPresets)
        in = readAudio (o.input);
    Audio ref;
    if (! o.info && ! o.matchRef.empty())
        ref = readAudio (o.matchRef);

    std::vector<char> stateIn;
    if (! o.loadState.empty())
    {
        stateIn = readBytes (o.loadState);
        if (stateIn.empty())
            throw Failure ("state file '" + o.loadState + "' is empty");
    }

    RenderHost host;
    host.load (pluginPath.find ('/') == std::string::npos ? "./" + pluginPath : pluginPath);

    if (o.info)
    {
        printInfo (host);
        return 0;
    }
    if (o.listPresets)
    {
        printPresets (host.listPresets());
        return 0;
    }
    if (! o.preset.empty())
        host.loadPreset (findPreset (host.listPresets(), o.preset));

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

    if (! stateIn.empty())
        host.loadState (stateIn);
    host.setParamsNow (initial);
    applyAssistant (host, params, o, in, ref, summary);
    if (host.render != nullptr)
        host.render->set (host.instance(), CLAP_RENDER_OFFLINE);

    const size_t n = in.frames();
    const uint32_t block = (uint32_t) o.block;
    host.activate (in.sampleRate, block);
    uint32_t latency = host.currentLatency();
    if (o.reportBands > 0 && n < n / 2 + (o.compensate ? 0 : latency) + 16384)
        throw Failure ("the file is too short for --report (its second half must hold 16384 samples after the latency)");

    Audio out;
    out.sampleRate = in.sampleRate;
    out.channels = in.channels;
    for (auto& c : out.ch)
        c.assign (n, 0.0f);

    std::vector<float> bufL (block), bufR (block);
    float* channels[2] = { bufL.data(), bufR.data() };

    // One segment per activation. In a segment, fed sample k is input sample segStart + k; its
    // output lands at segStart + k - latency when compensating, at segStart + k otherwise.
    size_t segStart = 0, fed = 0, nextChange = 0;
    const bool showProgress = summary == nullptr && (o.progress || isatty (STDERR_FILENO));
    int lastPercent = -1;
    InputEvents events;

    auto end = [&] { return n + (o.compensate ? (size_t) latency : 0); };
    while (segStart + fed < end())
    {
        const size_t pos = segStart + fed;
        uint32_t frames = (uint32_t) std::min<size_t> (block, end() - pos);

        // Timed changes: delivered inside the block that contains them.
        events.clear();
        while (nextChange < changes.size() && changes[nextChange].sample < pos + frames)
        {
            const auto& c = changes[nextChange++];
            events.add ((uint32_t) (c.sample > pos ? c.sample - pos : 0), c.id, c.value);
        }

        for (uint32_t i = 0; i < frames; ++i)
        {
            const size_t src = pos + i;
            bufL[i] = src < n ? in.ch[0][src] : 0.0f;
            bufR[i] = src < n ? in.ch[1][src] : 0.0f;
        }

        if (host.process (channels, frames, events) == CLAP_PROCESS_ERROR)
            throw Failure ("the plug-in failed to process audio");

        host.serviceMainThread();
        if (host.takeRestartRequest())
        {
            // The block that changed the latency ran on the new configuration from a cleared
            // history: when compensating, go back to the first output sample not yet written
            // correctly and feed again from there.
            host.deactivate();
            host.activate (in.sampleRate, block);
            const uint32_t newLatency = host.currentLatency();
            if (o.compensate)
            {
                const size_t good = pos > latency ? pos - latency : 0;
                segStart = good;
                fed = 0;
                // Changes already sent stay applied: the plug-in keeps its parameters.
            }
            else
            {
                for (uint32_t i = 0; i < frames && pos + i < n; ++i)
                {
                    out.ch[0][pos + i] = bufL[i];
                    out.ch[1][pos + i] = bufR[i];
                }
                segStart = pos + frames;
                fed = 0;
            }
            latency = newLatency;
            continue;
        }

        for (uint32_t i = 0; i < frames; ++i)
        {
            const size_t raw = pos + i;
            const size_t k = fed + i; // position within this segment
            if (o.compensate)
            {
                if (k >= latency && raw - latency < n)
                {
                    out.ch[0][raw - latency] = bufL[i];
                    out.ch[1][raw - latency] = bufR[i];
                }
            }
            else if (raw < n)
            {
                out.ch[0][raw] = bufL[i];
                out.ch[1][raw] = bufR[i];
            }
        }
        fed += frames;

        if (showProgress)
        {
            const int percent = (int) (100.0 * (double) (segStart + fed) / (double) std::max<size_t> (end(), 1));
            if (percent != lastPercent)
            {
                std::fprintf (stderr, "\rrendering %3d%%", percent);
                lastPercent = percent;
            }
        }
    }
    if (showProgress)
        std::fprintf (stderr, "\rrendering done\n");

    host.deactivate();
    orbane::render::FinishOptions finish;
    finish.input = o.input;
    finish.plot = o.plot;
    finish.compensate = o.compensate;
    finish.loudnessMatch = o.loudnessMatch;
    finish.learn = o.learn;
    finish.match = ! o.matchRef.empty();
    const auto afterwards = orbane::render::finishOutput (host, finish, in, ref, out, latency, summary);

    // Everything is written under temporary names first and renamed into place only when all
    // of it succeeded, so a failed run leaves no half-written file and replaces no good one.
    const auto audioFile = writeAudio (o.output, out);
    std::unique_ptr<TempFile> stateFile;
    if (! o.saveState.empty())
        stateFile = writeBytes (o.saveState, host.saveState());
    std::unique_ptr<TempFile> plotFile;
    if (! afterwards.plotPng.empty())
        plotFile = writeBytes (o.plot, afterwards.plotPng);
    audioFile->commit();
    if (stateFile != nullptr)
        stateFile->commit();
    if (plotFile != nullptr)
        plotFile->commit();
    if (summary == nullptr)
        std::fputs (afterwards.loudnessText.c_str(), stdout);

    if (o.reportBands > 0)
        printReport (in, out, latency, o.compensate, o.reportBands);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto o = parseArgs (argc, argv);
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
