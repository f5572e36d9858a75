/*
 * Converts a balance curve between CSV text and the fixed set of points the plug-in uses, and
 * describes it in one line. Reading goes from lines to checked rows with rising frequencies, then
 * resamples them at the curve's points and limits the result. Writing uses the shortest text that
 * reads back as the same float, and the reader snaps to nearly equal frequencies, so a written
 * curve within the limits comes back unchanged.
 */
#include "CurveFile.h"

#include "AudioFiles.h"
#include "Options.h"
#include "RenderHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orbane::render
{
namespace
{
struct Row
{
    double hz, db;
};

std::string trimmed (const std::string& s)
{
    // The carriage return is in the set so that files with CRLF line ends parse as well.
    const auto first = s.find_first_not_of (" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of (" \t\r");
    return s.substr (first, last - first + 1);
}

/** The row a line holds, or nothing when it is not two numbers separated by a comma. */
bool parseRow (const std::string& line, Row& row)
{
    // Exactly one comma is accepted, so decimal commas such as "120,5,3" are refused rather than
    // misread.
    const auto comma = line.find (',');
    if (comma == std::string::npos || line.find (',', comma + 1) != std::string::npos)
        return false;
    const auto hz = parseNumber (trimmed (line.substr (0, comma)));
    const auto db = parseNumber (trimmed (line.substr (comma + 1)));
    if (! hz || ! db)
        return false;
    row = { *hz, *db };
    return true;
}

/** Same frequency, up to the digits a written file keeps. */
bool sameHz (double a, double b) { return std::fabs (a - b) <= 1e-6 * b; }

// Needs at least one row and strictly rising frequencies above 0, which parseCurveCsv() checks
// first.
double resampled (const std::vector<Row>& rows, double hz)
{
    if (hz <= rows.front().hz || sameHz (hz, rows.front().hz))
        return rows.front().db;
    if (hz >= rows.back().hz || sameHz (hz, rows.back().hz))
        return rows.back().db;
    // The returns above leave hz strictly between the first and last row, so `above` is neither
    // begin() nor end() and `below` exists.
    const auto above = std::upper_bound (rows.begin(), rows.end(), hz, [] (double f, const Row& r) { return f < r.hz; });
    const auto below = above - 1;
    // Snapping to a row gives its dB value exactly, where interpolation could be off by a rounding
    // error.
    if (sameHz (hz, below->hz))
        return below->db;
    if (sameHz (hz, above->hz))
        return above->db;
    // Position between the rows on a log-frequency scale: with 0 dB at 100 Hz and 6 dB at 400 Hz,
    // 200 Hz gives t = 0.5 and so 3 dB.
    const double t = std::log (hz / below->hz) / std::log (above->hz / below->hz);
    return below->db + (above->db - below->db) * t;
}

/** The value with the fewest decimals that reads back as the same float. */
std::string shortest (float v)
{
    if (v == 0.0f)
        return "0"; // also for -0
    char buf[64];
    // Tries one decimal more each time: 0.1f fails as "0" and is returned as "0.1".
    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        std::snprintf (buf, sizeof (buf), "%.*f", decimals, (double) v);
        if (std::strtof (buf, nullptr) == v)
            return buf;
    }
    // Reached by values too small for twelve decimals, such as 1e-20; nine significant digits are
    // enough to restore any float.
    std::snprintf (buf, sizeof (buf), "%.9g", (double) v);
    return buf;
}

std::string hzText (float hz)
{
    char buf[32];
    if (hz < 1000.0f)
        std::snprintf (buf, sizeof (buf), "%.0f Hz", (double) hz);
    else
        std::snprintf (buf, sizeof (buf), "%.1f kHz", (double) hz / 1000.0);
    return buf;
}
} // namespace

BalanceCurve parseCurveCsv (const std::string& text, const std::string& name, bool* limited)
{
    auto failure = [&name] (int line, const std::string& what) {
        return Failure ("curve file '" + name + "', line " + std::to_string (line) + ": " + what);
    };

    std::vector<Row> rows;
    // Holds until the first line that is not blank: one unreadable line there passes as the
    // header, while a later one is an error.
    bool headerAllowed = true;
    size_t pos = 0;
    // A byte-order mark some spreadsheets write.
    if (text.compare (0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    // The number also rises on blank and header lines, so messages name the line as an editor
    // shows it.
    for (int lineNumber = 1; pos < text.size(); ++lineNumber)
    {
        // The last line may lack a newline: find() then gives npos, the minimum gives the text's
        // end, and `pos` moves past it to stop the loop.
        const auto end = std::min (text.find ('\n', pos), text.size());
        const auto line = trimmed (text.substr (pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;

        Row row {};
        if (! parseRow (line, row))
        {
            if (headerAllowed)
            {
                headerAllowed = false;
                continue;
            }
            const auto shown = line.size() > 40 ? line.substr (0, 40) + "..." : line;
            throw failure (lineNumber, "expected a row 'Hz,dB' of two numbers, found '" + shown + "'");
        }
        headerAllowed = false;
        // resampled() takes logarithms of frequency ratios, which need values above 0.
        if (row.hz <= 0.0)
            throw failure (lineNumber, "the frequency must be above 0 Hz");
        // Equal frequencies are refused too: they would make the interpolation divide by log(1),
        // which is 0.
        if (! rows.empty() && row.hz <= rows.back().hz)
            throw failure (lineNumber, "the frequencies must rise from row to row (" + shortest ((float) row.hz) + " Hz after "
                                           + shortest ((float) rows.back().hz) + " Hz)");
        rows.push_back (row);
    }
    if (rows.empty())
        throw Failure ("curve file '" + name + "' holds no rows (expected a header line, then one 'Hz,dB' row per line)");

    BalanceCurve curve;
    bool anyLimited = false;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        const double db = resampled (rows, (double) BalanceCurve::pointHz (i));
        // Has to be noted before limit() below, which removes the evidence. It looks at the
        // resampled points, not the rows, so a high row between two points may not count.
        anyLimited = anyLimited || std::fabs (db) > (double) BalanceCurve::kLimitDb;
        // "-0" reads as 0: one curve, one state.
        curve.gainsDb[(size_t) i] = db == 0.0 ? 0.0f : (float) db;
    }
    curve.limit();
    if (limited != nullptr)
        *limited = anyLimited;
    return curve;
}

BalanceCurve readCurveFile (const std::string& path, bool* limited)
{
    const auto bytes = readBytes (path);
    return parseCurveCsv (std::string (bytes.begin(), bytes.end()), path, limited);
}

std::string curveCsv (const BalanceCurve& curve)
{
    std::string csv = "Hz,dB\n";
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        csv += shortest (BalanceCurve::pointHz (i)) + "," + shortest (curve.gainsDb[(size_t) i]) + "\n";
    return csv;
}

std::string curveSummary (const BalanceCurve& curve)
{
    if (curve.isFlat())
        return "flat";
    const auto& g = curve.gainsDb;
    // Among equal values both searches return the first, so the lowest such point is named.
    const auto most = std::max_element (g.begin(), g.end()), least = std::min_element (g.begin(), g.end());
    char buf[160];
    std::string s;
    // On a curve that only cuts, the highest point is no boost, so its position is left out.
    if (curve.largestBoostDb() > 0.0f)
    {
        std::snprintf (buf, sizeof (buf), "largest boost %+.2f dB at %s", (double) *most,
                       hzText (BalanceCurve::pointHz ((int) (most - g.begin()))).c_str());
        s = buf;
    }
    else
        s = "no boost";
    if (curve.largestCutDb() < 0.0f)
    {
        std::snprintf (buf, sizeof (buf), ", largest cut %+.2f dB at %s", (double) *least,
                       hzText (BalanceCurve::pointHz ((int) (least - g.begin()))).c_str());
        s += buf;
    }
    else
        s += ", no cut";
    return s;
}
} // namespace orbane::render
