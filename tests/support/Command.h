#pragma once

// Runs a shell command for a test and collects what it writes to standard output.

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace orbane::test
{
struct CommandResult
{
    int exitCode = -1; // -1 when the command could not start or did not exit normally
    std::string out;
};

/** Runs `command` with sh, reading its standard output to the end. */
inline CommandResult runCommand (const std::string& command)
{
    CommandResult r;
    if (FILE* p = popen (command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread (buffer, 1, sizeof (buffer), p)) > 0)
            r.out.append (buffer, n);
        const int status = pclose (p);
        r.exitCode = status != -1 && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    return r;
}
} // namespace orbane::test
