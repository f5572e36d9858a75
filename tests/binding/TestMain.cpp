// The binding tests run with a temporary HOME, so nothing touches the real home directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/orbane-binding-home-XXXXXX";
    const char* home = mkdtemp (tmpl);
    if (home != nullptr)
        setenv ("HOME", home, 1);

    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (home != nullptr)
        std::system (("rm -rf '" + std::string (home) + "'").c_str());
    return result;
}
