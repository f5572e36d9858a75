// The binding tests run with a temporary HOME, so nothing touches the real home directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/orbane-binding-home-XXXXXX";
    const char* home = mkdtemp (tmpl);
    if (home != nullptr)
    {
        setenv ("HOME", home, 1);

        // Editors opened by these tests never look for updates, whatever the build.
        const std::string folder = std::string (home) + "/Orbane";
        mkdir (folder.c_str(), 0700);
        std::ofstream (folder + "/Orbane.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n</PROPERTIES>\n";
    }

    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (home != nullptr)
        std::system (("rm -rf '" + std::string (home) + "'").c_str());
    return result;
}
