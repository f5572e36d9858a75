#pragma once

// Runs the built orbane-render as a user runs it, in a temporary folder of its own per test.

#include "EnvironmentPath.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace orbane::test
{
struct RenderResult
{
    int exitCode = -1;
    std::string out, err;
};

inline std::string readFile (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class RenderFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orbane-render-test-XXXXXX";
        ASSERT_NE (mkdtemp (tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        if (! dir.empty())
            std::system (("rm -rf '" + dir + "'").c_str());
    }

    std::string path (const std::string& name) const { return dir + "/" + name; }

    /** Runs orbane-render on the built plug-in with the given arguments; stdout and stderr are kept apart. */
    RenderResult run (const std::string& args) const
    {
        const std::string outFile = path (".stdout"), errFile = path (".stderr");
        const std::string cmd = "'" + environmentPath ("ORBANE_RENDER_PATH") + "' --plugin '" + environmentPath ("ORBANE_CLAP_PATH") + "' "
                                + args + " >'" + outFile + "' 2>'" + errFile + "'";
        const int status = std::system (cmd.c_str());
        RenderResult r;
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        r.out = readFile (outFile);
        r.err = readFile (errFile);
        std::remove (outFile.c_str());
        std::remove (errFile.c_str());
        return r;
    }

    std::string dir;
};
} // namespace orbane::test
