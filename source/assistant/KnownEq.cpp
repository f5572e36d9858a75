/*
 * Parses shelf and bell descriptions from text and filters audio through them. Each band becomes
 * one second-order section, computed for the recording's sample rate, and the sections run one
 * after another over a copy of the input, so their gains in dB add up. Text that does not describe
 * a band ends in an exception.
 */
#include "KnownEq.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace orbane::assistant
{
namespace
{
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

Biquad design (const EqBand& band, double sampleRate)
{
    // The square root of the band's linear gain, since it enters the formulas twice: at 6 dB it is
    // 1.413, and a bell's gain at its centre comes to a * a = 1.995.
    const double a = std::pow (10.0, band.gainDb / 40.0);
    const double w = 2.0 * M_PI * band.hz / sampleRate;
    const double cw = std::cos (w), sw = std::sin (w);
    double b0, b1, b2, a0, a1, a2;
    if (band.kind == EqBand::Kind::bell)
    {
        const double alpha = sw / (2.0 * band.q);
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha / a;
    }
    else
    {
        const double alpha = sw / 2.0 * std::sqrt (2.0); // shelf slope S = 1
        const double root = 2.0 * std::sqrt (a) * alpha;
        if (band.kind == EqBand::Kind::lowShelf)
        {
            b0 = a * ((a + 1.0) - (a - 1.0) * cw + root);
            b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cw);
            b2 = a * ((a + 1.0) - (a - 1.0) * cw - root);
            a0 = (a + 1.0) + (a - 1.0) * cw + root;
            a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cw);
            a2 = (a + 1.0) + (a - 1.0) * cw - root;
        }
        else
        {
            b0 = a * ((a + 1.0) + (a - 1.0) * cw + root);
            b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw);
            b2 = a * ((a + 1.0) + (a - 1.0) * cw - root);
            a0 = (a + 1.0) - (a - 1.0) * cw + root;
            a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw);
            a2 = (a + 1.0) - (a - 1.0) * cw - root;
        }
    }
    // The recursion in equalised() has no a0 term, so it must be divided out here.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

EqBand parseEqBand (const std::string& text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t colon; (colon = text.find (':', from)) != std::string::npos; from = colon + 1)
        parts.push_back (text.substr (from, colon - from));
    // The piece after the last colon; with it parts[0] exists even for empty text.
    parts.push_back (text.substr (from));
    auto number = [&] (const std::string& s) {
        char* end = nullptr;
        const double v = std::strtod (s.c_str(), &end);
        // strtod stops at the first character it cannot use, so "3dB" is refused by *end; "inf"
        // and "nan" parse in full and fail isfinite.
        if (s.empty() || *end != 0 || ! std::isfinite (v))
            throw std::invalid_argument ("bad number '" + s + "' in '" + text + "'");
        return v;
    };
    EqBand b;
    if ((parts[0] == "ls" || parts[0] == "hs") && parts.size() == 3)
        b.kind = parts[0] == "ls" ? EqBand::Kind::lowShelf : EqBand::Kind::highShelf;
    else if (parts[0] == "bell" && parts.size() == 4)
        b.q = number (parts[3]);
    else
        throw std::invalid_argument ("'" + text + "' is none of ls:HZ:DB, hs:HZ:DB, bell:HZ:DB:Q");
    b.hz = number (parts[1]);
    b.gainDb = number (parts[2]);
    // Shelves pass with their default q; a bell's q of 0 would divide by zero in design().
    if (! (b.hz > 0.0) || ! (b.q > 0.0))
        throw std::invalid_argument ("'" + text + "': frequency and Q must be positive");
    return b;
}

Audio equalised (const Audio& in, const std::vector<EqBand>& bands)
{
    Audio out = in;
    for (const auto& band : bands)
    {
        const auto f = design (band, in.sampleRate);
        for (auto& ch : out.ch)
        {
            // Each band and channel starts from silence; a history carried over would leak one
            // channel's end into the next.
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (auto& v : ch)
            {
                const double x = v;
                const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                v = (float) y;
            }
        }
    }
    return out;
}
} // namespace orbane::assistant
