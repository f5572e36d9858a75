// The format tests run with a temporary HOME whose settings file turns the update check off,
// and with the framework's message thread on the main thread, as plug-in hosts have it.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/orbane-formats-home-XXXXXX";
    const char* home = mkdtemp (tmpl);
    if (home != nullptr)
    {
        setenv ("HOME", home, 1);
        const std::string folder = std::string (home) + "/Orbane";
        mkdir (folder.c_str(), 0700);
        std::ofstream (folder + "/Orbane.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n</PROPERTIES>\n";
    }

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    if (home != nullptr)
        std::system (("rm -rf '" + std::string (home) + "'").c_str());
    return result;
}
