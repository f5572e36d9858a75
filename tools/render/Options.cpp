/*
 * Turns the command line into an Options value and, as a second step, checks that its output paths
 * clash with neither the run's sources nor each other. parseArgs walks the arguments once,
 * converting numbers and assignments as it meets them, then judges how the options combine. That
 * second half settles the mode: example or preset list, nothing to render, a batch into a
 * directory, or one INPUT and one OUTPUT. Mistakes are thrown as Failure with a text for the user.
 * checkOutputs relies on the paths and the noRender flag that parseArgs fills in, so it has to run
 * after it.
 */
#include "Options.h"

#include "RenderHost.h"
#include "SameFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>

namespace orbane::render
{
namespace
{
// Written to standard output by --help. Several error texts below point here with "(see --help)",
// so a change to the options in parseArgs needs its counterpart in this text.
const char* const kUsage =
    "Usage: orbane-render [options] INPUT OUTPUT\n"
    "  or:  orbane-render [options] --out-dir DIR INPUT...\n"
    "  or:  orbane-render --info [--plugin FILE.clap] [state options]\n"
    "  or:  orbane-render [state options] --save-state FILE | --curve-out FILE.csv\n"
    "  or:  orbane-render --list-presets [--plugin FILE.clap]\n"
    "  or:  orbane-render --make-example FILE\n"
    "\n"
    "Renders INPUT (WAV, FLAC, AIFF, OGG...) through the plug-in at the file's own sample rate\n"
    "and writes OUTPUT as a 32-bit float WAV file.\n"
    "\n"
    "Options:\n"
    "  --plugin FILE.clap     the plug-in to load (default: $ORBANE_CLAP, ~/.clap/Orbane.clap,\n"
    "                         /usr/lib/clap/Orbane.clap)\n"
    "  --set ID=VALUE         set a parameter before rendering: a plain value (threshold=-30, mix=0.5)\n"
    "                         or one with the unit --info shows (attack=40ms, mix=50%, lpf_freq=12kHz)\n"
    "  --change SEC:ID=VALUE  change a parameter SEC seconds into the file\n"
    "  --preset NAME          start from one of the plug-in's factory presets (see --list-presets);\n"
    "                         case and dashes need not match exactly; --set options apply after it\n"
    "  --load-state FILE      load a saved plug-in state before the --set options apply\n"
    "  --save-state FILE      save the plug-in state after rendering\n"
    "  --curve FILE.csv       set the balance curve (after --preset or --load-state): a header line,\n"
    "                         then rows 'Hz,dB' in rising frequency, as many as you like; between\n"
    "                         rows linear in dB over log frequency, ends held, +-12 dB at most;\n"
    "                         --learn and --match start from it\n"
    "  --curve-out FILE.csv   write the balance curve in force at the end (the chosen one after\n"
    "                         --learn or --match) as 'Hz,dB' rows, one per point of the curve\n"
    "  --compensate           remove the plug-in's latency so that output lines up with input\n"
    "  --block N              block size in samples (default 512)\n"
    "  --progress             show progress on stderr even when it is not a terminal\n"
    "  --report N             print input and output levels in N log-spaced bands, 20 Hz-20 kHz\n"
    "  --info                 print the descriptor, ports, latency, parameter table and the balance\n"
    "                         curve that the state options give\n"
    "  --list-presets         print the plug-in's factory presets with what each is for\n"
    "  --make-example FILE    write a 12 s bass-heavy stereo example to FILE\n"
    "  --help                 show this text\n"
    "\n"
    "State options (--preset, --load-state, --set, --curve) without INPUT and OUTPUT render\n"
    "nothing: --save-state and --curve-out then write the state and curve they give.\n"
    "\n"
    "Balancing assistant:\n"
    "  --learn                measure INPUT first and choose threshold, tilt, shelves and trim\n"
    "                         that even out its bumps around its own overall balance\n"
    "  --match REF            fit tilt, shelves, low-mid bell, trim and threshold so that INPUT\n"
    "                         takes on the balance of the reference file REF\n"
    "                         (both also choose a balance curve, from the one in force; chosen\n"
    "                         settings are printed, --set options override them, and --save-state\n"
    "                         saves them with the curve as a state any format loads)\n"
    "  --smoothing OCT        how widely the assistant smooths the spectra its balance curve\n"
    "                         follows: 1/3 (default), 2/3 or 1 octave\n"
    "  --loudness-match       gain after the plug-in so that OUTPUT has INPUT's integrated\n"
    "                         loudness (EBU R128); prints loudness, range and true peak\n"
    "  --plot FILE.png        draw input/output (and reference) spectra, target, correction and\n"
    "                         the balance curve\n"
    "  --out-dir DIR          render every INPUT to DIR/NAME.wav, in parallel on all cores\n"
    "  --jobs N               number of parallel workers for --out-dir (default: all cores)\n";

// Reads a decimal whole number between lo and hi, both included. The range check is made on the
// long, so the final cast to int loses nothing.
int parseInt (const std::string& s, const char* what, int lo, int hi)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would get a good number refused.
    errno = 0;
    const long v = std::strtol (s.c_str(), &end, 10);
    // The empty string needs its own test: strtol leaves end on the terminator and returns 0,
    // which looks like success. For "512x" end stops at the x, so trailing text is refused.
    if (s.empty() || *end != 0 || errno != 0 || v < lo || v > hi)
        throw Failure (std::string ("bad ") + what + " '" + s + "' (expected a whole number from " + std::to_string (lo)
                       + " to " + std::to_string (hi) + ")");
    return (int) v;
}

// Splits ID=VALUE, or SECONDS:ID=VALUE when timed: "2.5:mix=0.5" gives seconds 2.5, id "mix" and
// value "0.5". The value stays text here, because its meaning depends on the parameter and its
// unit.
Assignment parseAssignment (const std::string& s, bool timed)
{
    Assignment a;
    std::string rest = s;
    if (timed)
    {
        // The first colon ends the time, so a later one stays part of the assignment.
        const auto colon = rest.find (':');
        if (colon == std::string::npos)
            throw Failure ("bad --change '" + s + "' (expected SECONDS:ID=VALUE)");
        const auto t = parseNumber (rest.substr (0, colon));
        // A negative time must not get through: seconds below 0 marks an assignment that applies
        // before rendering.
        if (! t || *t < 0.0)
            throw Failure ("bad time in --change '" + s + "'");
        a.seconds = *t;
        rest = rest.substr (colon + 1);
    }
    // The first '=' separates id and value, so the value may contain more of them. An empty id is
    // refused, while an empty value is passed on as it is.
    const auto eq = rest.find ('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure ("bad parameter setting '" + s + "' (expected ID=VALUE)");
    a.id = rest.substr (0, eq);
    a.value = rest.substr (eq + 1);
    return a;
}

/** Refuses to write `path` when it names a file the run reads. */
void checkNotAnInput (const std::string& path, const char* what, const Options& o)
{
    // An empty source stands for an option not given and is passed over. The message quotes both
    // paths, since one file can be reached under two spellings.
    for (const auto* source : { &o.input, &o.loadState, &o.matchRef, &o.curveIn })
        if (! source->empty() && sameFile (path, *source))
            throw Failure (std::string (what) + " '" + path + "' is the same file as '" + *source
                           + "', which would be overwritten; choose another name");
}
} // namespace

namespace
{
/** 1/3, 2/3 or 1 (octaves), written as a fraction or a decimal. */
double parseSmoothing (const std::string& s)
{
    // Stays empty when the text is no number or the divisor is 0, so that such input ends in the
    // same error as a wrong width.
    std::optional<double> v;
    if (const auto slash = s.find ('/'); slash != std::string::npos)
    {
        const auto n = parseNumber (s.substr (0, slash)), d = parseNumber (s.substr (slash + 1));
        if (n && d && *d != 0.0)
            v = *n / *d;
    }
    else
        v = parseNumber (s);
    // The tolerance lets rounded decimals through: 0.33 is about 0.003 from 1/3 and accepted, 0.3
    // is about 0.033 away and refused. The exact fraction is returned, not the typed value, and it
    // is never 0, which Options keeps for "not given".
    for (const double allowed : { 1.0 / 3.0, 2.0 / 3.0, 1.0 })
        if (v && std::fabs (*v - allowed) < 0.01)
            return allowed;
    throw Failure ("--smoothing takes 1/3, 2/3 or 1 (octaves), not '" + s + "'");
}
} // namespace

// Unlike parseInt this reports bad input by an empty result, so that each caller can word its own
// error.
std::optional<double> parseNumber (const std::string& s)
{
    // strtod would turn an empty string into 0 with end on the terminator, which the test below
    // could not tell from a real zero.
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    // Refuses trailing text such as the unit in "40ms", and also "inf", "nan" and overflowing
    // input like "1e999", which strtod returns as infinity.
    if (*end != 0 || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

// A repeated option that holds one value keeps the last one given, while --set and --change
// collect in command-line order in the same list.
Options parseArgs (int argc, char** argv)
{
    Options o;
    // Arguments that are no option, in order; a lone "-" counts as one of them. What they mean is
    // known only after the loop, once the mode is settled.
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the following argument as the option's value, even if it begins with a dash, and
        // moves the loop's i past it so that it is not read again as an option or a file.
        auto next = [&] () -> std::string {
            if (i + 1 >= argc)
                throw Failure ("option " + arg + " needs a value");
            return argv[++i];
        };

        // Ends the program at once, so arguments after --help are not looked at and mistakes in
        // them go unreported.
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
        else if (arg == "--smoothing") o.smoothingOctaves = parseSmoothing (next());
        else if (arg == "--plot") o.plot = next();
        else if (arg == "--out-dir") o.outDir = next();
        else if (arg == "--jobs") o.jobs = parseInt (next(), "job count", 1, 256);
        else if (arg == "--curve") o.curveIn = next();
        else if (arg == "--curve-out") o.curveOut = next();
        else if (arg.size() > 1 && arg[0] == '-')
            throw Failure ("unknown option '" + arg + "' (see --help)");
        else
            positional.push_back (arg);
    }

    // Stands before the early returns below, so it also holds for --info and the other runs that
    // render nothing.
    if (! o.preset.empty() && ! o.loadState.empty())
        throw Failure ("--preset and --load-state both set the whole state; use one of them");
    // These two modes work without INPUT and OUTPUT and return before the file counts are checked.
    // noRender stays false here, as they are recognised by their own options.
    if (! o.makeExample.empty() || o.listPresets)
    {
        if (! positional.empty())
            throw Failure ("unexpected argument '" + positional[0] + "'");
        return o;
    }
    // Without INPUT and OUTPUT: --info, or a state or curve to write.
    if (o.info || (positional.empty() && o.outDir.empty() && (! o.saveState.empty() || ! o.curveOut.empty())))
    {
        // Only --info can arrive here with positional arguments; the other way into this branch
        // already requires that there are none.
        if (! positional.empty())
            throw Failure ("unexpected argument '" + positional[0] + "'");
        // Finds an option that makes no sense without audio. The order of the chain only decides
        // which one the message names when several are given.
        const char* needsAudio = o.learn                  ? "--learn"
                                 : ! o.matchRef.empty()   ? "--match"
                                 : ! o.plot.empty()       ? "--plot"
                                 : o.reportBands > 0      ? "--report"
                                 : o.loudnessMatch        ? "--loudness-match"
                                 : ! o.outDir.empty()     ? "--out-dir"
                                                          : nullptr;
        // Entries from --set keep seconds at -1, so a time of 0 or more can only come from
        // --change, even "0:mix=0.5".
        for (const auto& a : o.sets)
            if (a.seconds >= 0.0)
                needsAudio = "--change";
        if (needsAudio != nullptr)
            throw Failure (std::string (needsAudio) + " needs INPUT and OUTPUT files (see --help)");
        // The test for an empty path matters: with neither file given, both strings are empty and
        // would compare equal.
        if (! o.saveState.empty() && o.saveState == o.curveOut)
            throw Failure ("--save-state and --curve-out name the same file '" + o.saveState + "'");
        o.noRender = true;
        return o;
    }
    if (o.learn && ! o.matchRef.empty())
        throw Failure ("--learn and --match exclude each other");
    // In batch mode each positional argument is an INPUT, so the last one is not taken as OUTPUT;
    // input and output stay empty and the list goes to inputs.
    if (! o.outDir.empty())
    {
        if (positional.empty())
            throw Failure ("expected one or more INPUT files after the options (see --help)");
        // Each of these options stands for one result or one report, which several inputs would
        // have to share.
        if (! o.saveState.empty() || ! o.plot.empty() || o.reportBands > 0 || ! o.curveOut.empty())
            throw Failure ("--save-state, --curve-out, --plot and --report take a single INPUT and OUTPUT, not --out-dir");
        o.inputs = positional;
        return o;
    }
    if (positional.size() != 2)
        throw Failure ("expected INPUT and OUTPUT files (see --help)");
    o.input = positional[0];
    o.output = positional[1];
    return o;
}

// Compares an output with the sources first, then with the outputs listed before it, so that each
// pair of outputs is looked at once.
void checkOutputs (const Options& o)
{
    // Output holds references, so the conditional below must yield an existing string. With both
    // sides const std::string it refers to kNone or o.output itself and makes no temporary.
    static const std::string kNone;
    struct Output
    {
        const std::string& path;
        const char* what;
    };
    // OUTPUT is left out when nothing is rendered. In a clash the later entry is reported as the
    // offender and the earlier one as "another output".
    const Output outputs[] = {
        { o.noRender ? kNone : o.output, "OUTPUT" },
        { o.saveState, "--save-state file" },
        { o.plot, "--plot file" },
        { o.curveOut, "--curve-out file" },
    };
    for (size_t i = 0; i < std::size (outputs); ++i)
    {
        const auto& out = outputs[i];
        if (out.path.empty())
            continue;
        checkNotAnInput (out.path, out.what, o);
        // Equal spelling is enough to refuse the pair; sameFile is asked only when the texts
        // differ.
        for (size_t j = 0; j < i; ++j)
            if (! outputs[j].path.empty() && (out.path == outputs[j].path || sameFile (out.path, outputs[j].path)))
                throw Failure (std::string (out.what) + " '" + out.path + "' is the same file as another output (" + outputs[j].what + ")");
    }
}
} // namespace orbane::render
