#pragma once

// The saved-state blob as a host stores it: magic, little-endian length, XML text, zero byte.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

/** The balance curve's points (dB) that a state's BalanceCurve element holds, a missing point as
    0 dB; empty when the state has no such element. */
inline std::vector<double> curvePointsOf (const std::vector<char>& blob, int numPoints = 61)
{
    const auto xml = xmlOf (blob);
    const auto start = xml.find ("<BalanceCurve ");
    if (start == std::string::npos)
        return {};
    const auto end = xml.find ('>', start);
    const auto element = xml.substr (start, end - start);
    std::vector<double> points ((size_t) numPoints, 0.0);
    for (int i = 0; i < numPoints; ++i)
    {
        const auto at = element.find (" p" + std::to_string (i) + "=\"");
        if (at != std::string::npos)
            points[(size_t) i] = std::strtod (element.c_str() + at + 4 + std::to_string (i).size(), nullptr);
    }
    return points;
}

/** The state with a BalanceCurve element holding these points (dB) in place of its own, as a
    host hands a plug-in a curve. */
inline std::vector<char> withCurvePoints (const std::vector<char>& blob, const std::vector<double>& points)
{
    auto xml = xmlOf (blob);
    std::string element = "<BalanceCurve";
    for (size_t i = 0; i < points.size(); ++i)
    {
        char value[40];
        std::snprintf (value, sizeof (value), "%.17g", points[i]);
        element += " p" + std::to_string (i) + "=\"" + value + "\"";
    }
    element += "/>";
    const auto start = xml.find ("<BalanceCurve ");
    if (start != std::string::npos)
        xml.replace (start, xml.find ('>', start) + 1 - start, element);
    else
        xml.insert (xml.rfind ("</PARAMETERS>"), element);
    return blobOf (xml);
}
} // namespace orbane::test
