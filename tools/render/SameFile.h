#pragma once

// Whether two paths name one file, so that no output of the renderer ever replaces an input.

#include <sys/stat.h>

#include <string>

namespace orbane::render
{
/** True when both paths name one existing file (through links and relative paths alike). */
inline bool sameFile (const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (stat (a.c_str(), &sa) != 0 || stat (b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace orbane::render
