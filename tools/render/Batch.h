#pragma once

// Batch rendering: several inputs rendered in parallel, one worker thread (and one plug-in
// instance) per core. Each file gets one line as it finishes; a failed file is reported and
// the others go on.

#include <functional>
#include <string>
#include <vector>

namespace orbane::render
{
struct BatchJob
{
    std::string input, output;
};

/** Output path in outDir for each input: the input's name with its extension replaced by .wav.
    Fails when two inputs would give the same output. */
std::vector<BatchJob> planBatch (const std::vector<std::string>& inputs, const std::string& outDir);

/** Runs render (which returns a one-line summary or throws) on every job with `workers`
    threads; prints one line per file to stdout and, when showProgress, the overall progress
    on stderr. Returns the number of files that failed. */
int runBatch (const std::vector<BatchJob>& jobs, int workers, bool showProgress,
              const std::function<std::string (const BatchJob&)>& render);
} // namespace orbane::render
