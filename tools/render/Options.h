#pragma once

// orbane-render's command line: what a run is asked to do, read from its arguments, and the check
// that its outputs overwrite nothing it reads.

#include <optional>
#include <string>
#include <vector>

namespace orbane::render
{
/** A parameter set by string id to a plain value, before rendering or at a time in the file. */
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
    double smoothingOctaves = 0.0; // --smoothing; 0: the assistant's default
    std::vector<std::string> inputs; // with --out-dir
    int jobs = 0;
    // The balance curve: read from a CSV file, written to one.
    std::string curveIn, curveOut;
    // Nothing to render: --info, or only a state or curve to write (no INPUT and OUTPUT).
    bool noRender = false;
};

/** Reads the arguments; prints the usage text and exits on --help, throws Failure on a mistake. */
Options parseArgs (int argc, char** argv);

/** Refuses a run whose outputs would overwrite an input or each other (throws Failure). */
void checkOutputs (const Options& o);

/** The whole of `s` as a finite number, or nothing. */
std::optional<double> parseNumber (const std::string& s);
} // namespace orbane::render
