/*
 * Draws a per-band picture of input and output levels, correction and target, with a readout that
 * follows the pointer. Painting pulls its data: it loads the values the processor publishes,
 * merges each A/B pair into one level and turns decibels into height fractions, so nothing is kept
 * between frames except the hover state. The mouse handlers only store that state and ask for a
 * repaint. Frequency ticks and the readout use the same logarithmic axis in opposite directions,
 * so both must change together.
 */
#include "PluginEditorBandDisplay.h"

namespace
{
constexpr float kLogSpan = 6.9077554f; // ln (20000 / 20)
// Shared by the merge, which returns it, and by painting, which gives levels at or below it no
// bar.
constexpr float kSilentDb = -100.0f;

// Colours are ARGB with alpha first. The bar colours have low alpha, so the zero line drawn before
// them shows through.
constexpr juce::uint32 kBackground = 0xff1a1a1e;
constexpr juce::uint32 kZeroLine = 0xff444450;
constexpr juce::uint32 kInputBar = 0x22607090;
constexpr juce::uint32 kBarRaised = 0x33e05858;
constexpr juce::uint32 kBarLowered = 0x335090e0;
constexpr juce::uint32 kBarKept = 0x3358c878;
constexpr juce::uint32 kBarTransient = 0x44e0a030;
constexpr juce::uint32 kCorrection = 0xffd0c060;
constexpr juce::uint32 kTarget = 0xff40c0c0;
constexpr juce::uint32 kThreshold = 0xffcc4444;
constexpr juce::uint32 kKneeZone = 0x18cc4444;
constexpr juce::uint32 kKneeLine = 0x55cc4444;
constexpr juce::uint32 kGridLabel = 0xff707078;
constexpr juce::uint32 kBorder = 0xff333344;
constexpr juce::uint32 kReadoutBox = 0xdd101014;
constexpr juce::uint32 kReadoutRaised = 0xffe05858;
constexpr juce::uint32 kReadoutLowered = 0xff5090e0;
constexpr juce::uint32 kReadoutKept = 0xff58c878;

struct FrequencyTick
{
    float hz;
    const char* label;
};

constexpr FrequencyTick fticks[] = { { 50.0f, "50" },    { 100.0f, "100" },  { 200.0f, "200" },  { 500.0f, "500" },
                                     { 1000.0f, "1k" },  { 2000.0f, "2k" },  { 5000.0f, "5k" },  { 10000.0f, "10k" } };

constexpr int kGridLevels[] = { 0, -12, -24, -36, -48 };

/** Height fraction 0...1 of a level in dB on the -60...0 dB axis. */
float levelFraction (float db) { return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f); }

/** Height fraction 0...1, from the bottom, of a correction in dB on the -24...+24 dB axis. */
float correctionFraction (float db) { return juce::jlimit (0.0f, 1.0f, db / 24.0f * 0.5f + 0.5f); }

/** Power mean of two levels, in dB; -100 when the mean power is below 1e-10. */
float mergedDb (float a, float b)
{
    // The mean is taken in power, not in decibels: 0 dB with -100 dB gives about 0.5, or -3.0 dB,
    // where averaging the decibels would give -50. The floor also keeps a zero mean away from the
    // logarithm.
    const float p = (std::pow (10.0f, 0.1f * a) + std::pow (10.0f, 0.1f * b)) / 2.0f;
    return p < 1e-10f ? kSilentDb : 10.0f * std::log10 (p);
}

// Keeps the JUCE version switch in one place, since JUCE 8 builds fonts from FontOptions.
juce::Font displayFont (float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

int textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidthInt (font, text);
#else
    return font.getStringWidth (text);
#endif
}
} // namespace

namespace orbane::banddisplay
{
/** The readout's first line for a frequency in Hz: "440 Hz", "1.00 kHz", "12.3 kHz". */
juce::String frequencyText (float hz)
{
    // Dropping a decimal from 10 kHz up keeps three digits: 1234 Hz gives "1.23 kHz", 12345 Hz
    // gives "12.3 kHz".
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, hz < 10000.0f ? 2 : 1) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

/** The readout's second line for merged input and output levels in dB. */
juce::String levelText (float inDb, float outDb)
{
    // Taken before rounding, so it can differ by 0.1 from the printed levels: -20.04 and -17.46
    // print as -20.0 and -17.5, with a difference of +2.6.
    const float delta = outDb - inDb;
    return "in " + juce::String (inDb, 1) + "  out " + juce::String (outDb, 1) + "  "
           + juce::String::charToString ((juce::juce_wchar) 0x0394) + " " + (delta >= 0.0f ? "+" : "")
           + juce::String (delta, 1) + " dB";
}
} // namespace orbane::banddisplay

// The parameter pointers are looked up once and belong to the processor's parameter tree, so the
// processor must outlive this component. An unknown ID yields null, which is why painting tests
// both.
BandEditor::BandEditor (OrbaneAudioProcessor& p)
    : processor (p),
      thresholdValue (p.parameters.getRawParameterValue ("threshold")),
      kneeValue (p.parameters.getRawParameterValue ("knee"))
{
    // The component takes mouse events itself, which hovering needs; its children would get none.
    setInterceptsMouseClicks (true, false);
}

// Later drawing covers earlier drawing, so the order matters: bars, lines, grid and border first,
// the hover readout last.
void BandEditor::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();

    g.fillAll (juce::Colour (kBackground));
    g.setColour (juce::Colour (kZeroLine));
    g.drawHorizontalLine ((int) (H / 2.0f), 0.0f, W);

    // One band count for the whole frame, whatever the audio thread publishes meanwhile.
    const int N = juce::jlimit (1, OrbaneAudioProcessor::kMaxBands, processor.displayBandCount.load());
    // The lower limit of one band keeps this division defined, and the upper limit bounds every
    // band index below.
    const float bw = W / (float) N;
    // Each band leaves a one-pixel gap, then splits into input on the left and output on the
    // right. A 20-pixel band gives two bars of 9.5.
    const float half = (bw - 1.0f) / 2.0f;

    for (int j = 0; j < N; ++j)
    {
        const float x = (float) j * bw;
        const float in = mergedDb (processor.displayInputDbA[(size_t) j].load(),
                                   processor.displayInputDbB[(size_t) j].load());
        const float out = mergedDb (processor.displayOutputDbA[(size_t) j].load(),
                                    processor.displayOutputDbB[(size_t) j].load());
        const float inN = in <= kSilentDb ? 0.0f : levelFraction (in);
        const float outN = out <= kSilentDb ? 0.0f : levelFraction (out);

        // The transient mark wins over any level change. Otherwise a difference within 0.1 dB
        // counts as unchanged, so -20 in and -20.05 out keeps this colour.
        juce::uint32 outColour = kBarKept;
        if (processor.displayTransient[(size_t) j].load() > 0.1f)
            outColour = kBarTransient;
        else if (out > in + 0.1f)
            outColour = kBarRaised;
        else if (out < in - 0.1f)
            outColour = kBarLowered;

        g.setColour (juce::Colour (kInputBar));
        // Fractions count from the bottom but y grows downwards, hence the inversion: -30 dB is
        // 0.5, a bar filling the lower half.
        g.fillRect (x, (1.0f - inN) * H, half, inN * H);
        g.setColour (juce::Colour (outColour));
        g.fillRect (x + half, (1.0f - outN) * H, half, outN * H);

        // +6 dB gives 0.625, so the line sits at 0.375 of the height from the top; 0 dB falls on
        // the zero line.
        const float c = correctionFraction (processor.displayCorrectionDb[(size_t) j].load());
        g.setColour (juce::Colour (kCorrection));
        g.fillRect (x, (1.0f - c) * H - 1.0f, bw - 1.0f, 2.0f);

        const float target = processor.displayTargetDb[(size_t) j].load();
        if (target > -90.0f) // -96 marks bands outside the target window
        {
            // Already measured from the top, so it isn't inverted again: +6 dB gives 0.375, level
            // with a correction of the same size.
            const float t = juce::jlimit (0.0f, 1.0f, 0.5f - target / 24.0f * 0.5f);
            g.setColour (juce::Colour (kTarget));
            g.fillRect (x, t * H - 1.0f, bw - 1.0f, 2.0f);
        }
    }

    g.setFont (displayFont (10.0f));
    g.setColour (juce::Colour (kCorrection).withAlpha (0.7f));
    g.drawText ("correction", 4, 4, 100, 12, juce::Justification::left, true);
    g.setColour (juce::Colour (kTarget).withAlpha (0.7f));
    g.drawText ("target shape", 4, 17, 100, 12, juce::Justification::left, true);
    g.setColour (juce::Colour (kReadoutKept).withAlpha (0.85f));
    g.drawText ("in | out  (red=up  grn=same  blu=down  amber=transient bypass)", 4, 30, 320, 12,
                juce::Justification::left, true);

    if (thresholdValue != nullptr)
    {
        const float T = thresholdValue->load();
        const float yT = (1.0f - levelFraction (T)) * H;

        if (kneeValue != nullptr)
        {
            const float K = kneeValue->load();
            if (K > 0.1f)
            {
                // The knee zone reaches down from the threshold by the full knee width. With T =
                // -20 and K = 6 it spans 0.333 to 0.433 of the height.
                const float yK = (1.0f - levelFraction (T - K)) * H;
                g.setColour (juce::Colour (kKneeZone));
                g.fillRect (0.0f, yT, W, yK - yT);
                g.setColour (juce::Colour (kKneeLine));
                g.drawHorizontalLine ((int) yK, 0.0f, W);
            }
        }

        g.setColour (juce::Colour (kThreshold));
        g.drawHorizontalLine ((int) yT, 0.0f, W);
        g.setFont (displayFont (9.0f));
        g.drawText (juce::String (T, 1) + " dB", (int) W - 52, (int) yT - 11, 50, 10, juce::Justification::right,
                    true);
    }

    const auto gridColour = juce::Colours::white.withAlpha (0.05f);
    g.setFont (displayFont (9.0f));
    for (const auto& tick : fticks)
    {
        // Logarithmic position: 1 kHz is ln 50 / ln 1000, about 0.566 of the width.
        const float x = std::log (tick.hz / 20.0f) * W / kLogSpan;
        if (x < 2.0f || x > W - 2.0f)
            continue;
        g.setColour (gridColour);
        g.drawVerticalLine ((int) x, 0.0f, H - 12.0f);
        g.setColour (juce::Colour (kGridLabel));
        g.drawText (tick.label, (int) x - 14, (int) H - 12, 28, 11, juce::Justification::centred, true);
    }

    for (const int level : kGridLevels)
    {
        const float y = (1.0f - levelFraction ((float) level)) * H;
        // The 0 dB level lies at y = 0, so it gets no grid line, yet its label is still drawn,
        // moved down 6 pixels to stay inside.
        if (y > 2.0f && y < H - 12.0f)
        {
            g.setColour (gridColour);
            g.drawHorizontalLine ((int) y, 0.0f, W);
        }
        g.setColour (juce::Colour (kGridLabel));
        g.drawText (juce::String (level), 2, (int) y - 5 + (level == 0 ? 6 : 0), 26, 10, juce::Justification::left,
                    true);
    }

    g.setColour (juce::Colour (kBorder));
    g.drawRect (getLocalBounds(), 1);

    if (! hovering)
        return;

    const float mx = juce::jlimit (0.0f, W, mousePos.x);
    const int cursorX = (int) mx;
    // Inverse of the tick formula; mid-width reads about 632 Hz. It follows the pointer rather
    // than the band, so it changes while the levels below stay on one band.
    const float f = 20.0f * std::exp (mx / W * kLogSpan);
    // At the right edge the division gives N, one past the last band, so the index is limited.
    const int k = juce::jlimit (0, N - 1, (int) (mx / bw));
    const float in = mergedDb (processor.displayInputDbA[(size_t) k].load(), processor.displayInputDbB[(size_t) k].load());
    const float out = mergedDb (processor.displayOutputDbA[(size_t) k].load(),
                                processor.displayOutputDbB[(size_t) k].load());
    const float delta = out - in;

    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.drawVerticalLine (cursorX, 0.0f, H);

    const auto line1 = orbane::banddisplay::frequencyText (f);
    const auto line2 = orbane::banddisplay::levelText (in, out);
    // Same 0.1 dB margin as the bars, but transient bands get no colour of their own here.
    const juce::uint32 line2Colour = delta > 0.1f ? kReadoutRaised : (delta < -0.1f ? kReadoutLowered : kReadoutKept);

    const auto font = displayFont (11.0f, true);
    g.setFont (font);
    const int tw = juce::jmax (textWidth (font, line1), textWidth (font, line2));
    const int boxW = tw + 12;
    const int boxH = 30;

    // Near the right edge the box flips to the left of the cursor.
    const int boxX = cursorX + 8 + boxW <= (int) W ? cursorX + 8 : cursorX - 8 - boxW;
    // The 30-pixel box sits 6 pixels above the pointer. Near the top it is pinned at y = 2, and
    // its lower edge stays at least 2 pixels above the bottom.
    const int above = (int) mousePos.y - 36;
    const int boxY = above <= 1 ? 2 : juce::jmin (above, (int) H - 32);

    g.setColour (juce::Colour (kReadoutBox));
    g.fillRoundedRectangle ((float) boxX, (float) boxY, (float) boxW, (float) boxH, 3.0f);
    g.setColour (juce::Colour (kTarget));
    g.drawText (line1, boxX + 6, boxY + 1, tw, 14, juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (line2Colour));
    g.drawText (line2, boxX + 6, boxY + 15, tw, 14, juce::Justification::centredLeft, true);
}

// Any move turns the readout on, so no separate enter handler is needed. The repaint is only
// requested here and happens later.
void BandEditor::mouseMove (const juce::MouseEvent& e)
{
    mousePos = e.position;
    hovering = true;
    repaint();
}

void BandEditor::mouseExit (const juce::MouseEvent&)
{
    // The stored position may go stale, since painting reads it only while this flag is set and
    // the next move sets both.
    hovering = false;
    repaint();
}
