#pragma once

// The saved-state blob as a host stores it: magic, little-endian length, XML text, zero byte.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orbane::test
{
inline std::string xmlOf (const std::vector<char>& blob)
{
    if (blob.size() < 9)
        return {};
    uint32_t len = 0;
    std::memcpy (&len, blob.data() + 4, 4);
    return std::string (blob.data() + 8, std::min<size_t> (len, blob.size() - 8));
}

inline std::vector<char> blobOf (const std::string& xml)
{
    std::vector<char> blob (8 + xml.size() + 1, 0);
    const uint32_t magic = 0x21324356, len = (uint32_t) xml.size();
    std::memcpy (blob.data(), &magic, 4);
    std::memcpy (blob.data() + 4, &len, 4);
    std::memcpy (blob.data() + 8, xml.data(), xml.size());
    return blob;
}
} // namespace orbane::test
