/*
 * Plans the output paths of a batch, then renders the jobs on several threads. planBatch() refuses
 * clashing names and overwritten inputs before any rendering starts. In runBatch() the workers
 * draw job indices from a shared atomic counter, render without holding a lock, and take one mutex
 * to update the counts and print. A job that throws a std::exception is counted as failed and its
 * worker goes on to the next.
 */
#include "Batch.h"

#include "RenderHost.h"
#include "SameFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace orbane::render
{
std::vector<BatchJob> planBatch (const std::vector<std::string>& inputs, const std::string& outDir)
{
    struct stat st {};
    if (stat (outDir.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
        throw Failure ("--out-dir '" + outDir + "' is not a directory");

    std::vector<BatchJob> jobs;
    std::set<std::string> names;
    for (const auto& in : inputs)
    {
        const auto slash = in.find_last_of ('/');
        std::string name = slash == std::string::npos ? in : in.substr (slash + 1);
        const auto dot = name.find_last_of ('.');
        // Only the last extension goes: "take.1.flac" gives "take.1.wav". A leading dot is part of
        // the name, so ".take" gives ".take.wav".
        if (dot != std::string::npos && dot > 0)
            name = name.substr (0, dot);
        name += ".wav";
        // "a.flac" and "a.aif" both become "a.wav"; insert() reports the second one as already
        // there.
        if (! names.insert (name).second)
            throw Failure ("two inputs would both be written to '" + outDir + "/" + name + "'; rename one of them");
        jobs.push_back ({ in, (outDir.empty() || outDir.back() == '/' ? outDir : outDir + "/") + name });
    }

    // No output may replace one of the inputs (another file's output included).
    for (const auto& job : jobs)
        for (const auto& in : inputs)
            if (sameFile (job.output, in))
                throw Failure ("'" + job.output + "' would overwrite the input '" + in + "'; choose another --out-dir");
    return jobs;
}

int runBatch (const std::vector<BatchJob>& jobs, int workers, bool showProgress,
              const std::function<std::string (const BatchJob&)>& render)
{
    std::atomic<size_t> next { 0 };
    // Guards `done`, `failed` and the printed lines.
    std::mutex printLock;
    size_t done = 0;
    int failed = 0;
    const size_t total = jobs.size();

    // Reads the counts, so workers call it with printLock held; the first call comes before any
    // thread starts.
    auto progress = [&] {
        if (showProgress)
            std::fprintf (stderr, "\r%zu of %zu files done, %d failed", done, total, failed);
    };

    auto worker = [&] {
        // fetch_add hands each index to one worker. The counter runs past `total` as the workers
        // finish, which ends their loops.
        for (size_t i; (i = next.fetch_add (1)) < total;)
        {
            std::string line;
            bool ok = true;
            try
            {
                line = render (jobs[i]);
            }
            catch (const std::exception& e)
            {
                // The message takes the place of the summary. `render` must throw types derived
                // from std::exception, as others would leave the thread and end the program.
                ok = false;
                line = e.what();
            }

            const std::lock_guard<std::mutex> lock (printLock);
            ++done;
            if (! ok)
                ++failed;
            // Clears the progress line so that the result starts on an empty one; progress() draws
            // it again below.
            if (showProgress)
                std::fprintf (stderr, "\r\033[K");
            if (ok)
                std::printf ("ok      %s -> %s%s%s\n", jobs[i].input.c_str(), jobs[i].output.c_str(), line.empty() ? "" : "  ",
                             line.c_str());
            else
                std::printf ("FAILED  %s: %s\n", jobs[i].input.c_str(), line.c_str());
            std::fflush (stdout);
            progress();
        }
    };

    progress();
    // Eight workers for three jobs give 3; zero workers or no jobs still give 1.
    const int count = std::max (1, std::min (workers, (int) total));
    std::vector<std::thread> threads;
    for (int t = 1; t < count; ++t)
        threads.emplace_back (worker);
    // The calling thread is one of the workers, which is why the loop above starts at 1.
    worker();
    // After the joins no worker is left, so `failed` can be read without the lock.
    for (auto& t : threads)
        t.join();
    if (showProgress)
        std::fprintf (stderr, "\n");
    std::printf ("%zu files: %zu rendered, %d failed\n", total, total - (size_t) failed, failed);
    return failed;
}
} // namespace orbane::render
