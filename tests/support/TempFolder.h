#pragma once

// A fresh folder under TMPDIR (or /tmp) for a test's scratch files; empty text on failure.

#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>

namespace orbane::test
{
inline std::string makeTempFolder (const char* stem)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back (0);

    if (mkdtemp (buffer.data()) == nullptr)
        return {};

    return std::string (buffer.data());
}
} // namespace orbane::test
