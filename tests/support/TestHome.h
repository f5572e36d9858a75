#pragma once

// A private HOME for test programs that load the plug-in as a host does: nothing touches the
// real home directory, and its settings file switches the update check off, so an editor the
// tests open never looks for a newer version.

#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace orbane::test
{
class ScopedTestHome
{
public:
    explicit ScopedTestHome (const char* stem)
    {
        std::string pattern = std::string ("/tmp/") + stem + "-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;

        path = pattern;
        setenv ("HOME", path.c_str(), 1);

        const std::string folder = path + "/Orbane";
        mkdir (folder.c_str(), 0700);
        std::ofstream (folder + "/Orbane.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n</PROPERTIES>\n";
    }

    ~ScopedTestHome()
    {
        if (! path.empty())
            std::system (("rm -rf '" + path + "'").c_str());
    }

    ScopedTestHome (const ScopedTestHome&) = delete;
    ScopedTestHome& operator= (const ScopedTestHome&) = delete;

private:
    std::string path;
};
} // namespace orbane::test
