#pragma once

// Paths a test program is handed when it runs, not when it is compiled: where the built plug-ins
// and orbane-render lie, the golden recordings, the folder for the pictures it saves. ctest sets
// them as environment variables for every test (orbane_test_environment, tests/CMakeLists.txt).
// Compiled in, they would tie the test objects to one clone and build folder, and a clone
// elsewhere could not take those objects from the compiler cache.

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orbane::test
{
/** The path in the environment variable `name`. Missing or empty, it throws: the test that asked
    fails with this message, where a stand-in path would only fail later and less clearly. */
inline std::string environmentPath (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error (std::string (name) + " is not set. ctest sets it for every test of this "
                                  "program: run the test through ctest (ctest --test-dir BUILD-DIR -R TEST), "
                                  "or set it as the program's CMakeLists.txt does");
    return value;
}
} // namespace orbane::test
