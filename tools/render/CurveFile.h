#pragma once

// The balance curve as orbane-render reads and writes it: CSV text with a header line and one
// "Hz,dB" row per line (--curve, --curve-out), and the one-line summary its reports print.

#include "dsp/BalanceCurve.h"

#include <string>

namespace orbane::render
{
/** A curve read from CSV text: an optional header line (the first line, when it is not two
    numbers), then at least one "Hz,dB" row, frequencies above 0 and rising from row to row;
    blank lines are skipped. The rows are resampled to the curve's points, linear in dB over
    log-frequency between rows and held beyond the first and last; a row at a point's own
    frequency gives that point its value exactly. Points beyond +-12 dB are limited, and
    `limited` (when given) says whether any was. Throws Failure naming `name` and the line. */
BalanceCurve parseCurveCsv (const std::string& text, const std::string& name, bool* limited = nullptr);

/** parseCurveCsv on a file's contents. */
BalanceCurve readCurveFile (const std::string& path, bool* limited = nullptr);

/** The header line "Hz,dB", then the curve's points, each written with the fewest decimals
    that read back as exactly the same value. */
std::string curveCsv (const BalanceCurve& curve);

/** "flat", or the largest boost and cut with where they lie:
    "largest boost +3.00 dB at 120 Hz, largest cut -2.50 dB at 2.5 kHz". */
std::string curveSummary (const BalanceCurve& curve);
} // namespace orbane::render
