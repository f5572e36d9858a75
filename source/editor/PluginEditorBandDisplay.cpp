// The band display in one file, over 600 lines on purpose: its two views (levels and the
// balance curve), the cached layers they are drawn from, the frame comparison that decides what
// to repaint, and the curve view's mouse editing all share the same geometry and Frame, and the
// repaint logic is only right while the three are read together.

#include "PluginEditorBandDisplay.h"
#include "PluginEditorDesign.h"

#include <cstring>
#include <limits>

namespace
{
constexpr float kLogSpan = 6.9077554f; // ln (20000 / 20)
constexpr float kSilentDb = -100.0f;
/** What the balancer publishes for a band whose output is silent. */
constexpr float kSilentOutputDb = -96.0f;

constexpr juce::uint32 kBackground = 0xff1a1a1e;
constexpr juce::uint32 kZeroLine = 0xff444450;
constexpr juce::uint32 kInputBar = 0x22607090;
constexpr juce::uint32 kBarRaised = 0x33e05858;
constexpr juce::uint32 kBarLowered = 0x335090e0;
constexpr juce::uint32 kBarKept = 0x3358c878;
constexpr juce::uint32 kBarTransient = 0x44e0a030;
constexpr juce::uint32 kCorrection = 0xffd0c060;
constexpr juce::uint32 kTarget = 0xff40c0c0;
constexpr juce::uint32 kCurve = 0xffb48cf0;
constexpr juce::uint32 kThreshold = 0xffcc4444;
constexpr juce::uint32 kKneeZone = 0x18cc4444;
constexpr juce::uint32 kKneeLine = 0x55cc4444;
constexpr juce::uint32 kGridLabel = 0xff707078;
constexpr juce::uint32 kBorder = 0xff333344;
constexpr juce::uint32 kReadoutBox = 0xdd101014;
constexpr juce::uint32 kReadoutRaised = 0xffe05858;
constexpr juce::uint32 kReadoutLowered = 0xff5090e0;
constexpr juce::uint32 kReadoutKept = 0xff58c878;
// While bypass or null is on the bars are grey: nothing is processed.
constexpr juce::uint32 kIdleInputBar = 0x22808088;
constexpr juce::uint32 kIdleOutputBar = 0x2ca0a0a8;
constexpr juce::uint32 kGainLabel = 0xffa89a58; // the gain axis's labels, in the correction's hue
constexpr juce::uint32 kTabOn = 0xff36383a;
constexpr juce::uint32 kTabOutline = 0xff5c5e60;
constexpr juce::uint32 kTabText = 0xffeadfc8;
constexpr juce::uint32 kHint = 0xff8a8a94;

struct FrequencyTick
{
    float hz;
    const char* label;
};

constexpr FrequencyTick fticks[] = { { 50.0f, "50" },    { 100.0f, "100" },  { 200.0f, "200" },  { 500.0f, "500" },
                                     { 1000.0f, "1k" },  { 2000.0f, "2k" },  { 5000.0f, "5k" },  { 10000.0f, "10k" } };

constexpr int kGridLevels[] = { 0, -12, -24, -36, -48 };
/** The gain axis's labels in the levels view (+-24 dB over the height). */
constexpr int kGainLevels[] = { 12, 6, 0, -6, -12, -18 };
/** The curve view's axis: +-15 dB over the height, labelled every 6 dB up to the curve's +-12 dB. */
constexpr float kCurveViewSpanDb = 15.0f;
constexpr int kCurveLevels[] = { 12, 6, 0, -6, -12 };
/** Half-width of a hand edit's falloff, in octaves. */
constexpr float kEditHalfWidthOctaves = 1.0f / 3.0f;

constexpr int kReadoutBoxHeight = 30;

/** Room around a text's box in the cached layers, for glyphs that reach past it. */
constexpr int kTextMargin = 4;

/** Width of the balance curve's line. */
constexpr float kCurveLineWidth = 2.0f;

/** Height fraction 0...1 of a level in dB on the -60...0 dB axis. */
float levelFraction (float db) { return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f); }

/** Height fraction 0...1, from the bottom, of a correction in dB on the -24...+24 dB axis. */
float correctionFraction (float db) { return juce::jlimit (0.0f, 1.0f, db / 24.0f * 0.5f + 0.5f); }

/** Row of a level on the -60...0 dB axis, kept inside the display's border (-60 dB on the last
    row above it). */
float levelRowIn (float db, float H) { return juce::jmin ((1.0f - levelFraction (db)) * H, H - 2.0f); }

juce::String signedDb (int db) { return (db > 0 ? "+" : "") + juce::String (db); }

/** Power mean of two levels, in dB; -100 when the mean power is below 1e-10. */
float mergedDb (float a, float b)
{
    const float p = (std::pow (10.0f, 0.1f * a) + std::pow (10.0f, 0.1f * b)) / 2.0f;
    return p < 1e-10f ? kSilentDb : 10.0f * std::log10 (p);
}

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
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, hz < 10000.0f ? 2 : 1) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

/** The readout's second line for merged input and output levels in dB. */
juce::String levelText (float inDb, float outDb)
{
    const float delta = outDb - inDb;
    return "in " + juce::String (inDb, 1) + "  out " + juce::String (outDb, 1) + "  "
           + juce::String::charToString ((juce::juce_wchar) 0x0394) + " " + (delta >= 0.0f ? "+" : "")
           + juce::String (delta, 1) + " dB";
}
} // namespace orbane::banddisplay

BandEditor::BandEditor (const orbane::DisplayState& d, const orbane::ParameterView& params,
                        const orbane::BalanceCurve* c)
    : display (d),
      thresholdValue (&params.threshold),
      kneeValue (&params.knee),
      curveAmountValue (&params.curve_amount),
      bypassValue (&params.bypass),
      nullValue (&params.null),
      curve (c)
{
    setInterceptsMouseClicks (true, false);
    setOpaque (true);
    setWantsKeyboardFocus (true); // for the owner's undo keys, where the host gives focus
}

void BandEditor::setUiScale (float uiScale)
{
    const float t = std::isfinite (uiScale) && uiScale > 0.0f ? uiScale / 0.75f : 1.0f;
    if (t == textScale)
        return;
    textScale = t;
    resized();
    repaint();
}

juce::Font BandEditor::textFont (float height, bool bold) const
{
    return displayFont (orbane::editor::textPx (height, textScale), bold);
}

void BandEditor::setView (View v)
{
    if (v == view)
        return;
    view = v;
    dragging = false;
    refresh(); // the snapshot of the new view differs in its framework: the whole display repaints
}

juce::Rectangle<int> BandEditor::tabBounds (View v) const
{
    // After the level axis's labels, on the top row.
    const int h = juce::roundToInt (juce::jmax (13.0f, 15.0f * textScale));
    const int w = juce::roundToInt (juce::jmax (44.0f, 50.0f * textScale));
    const int x0 = juce::roundToInt (36.0f * juce::jmax (1.0f, textScale));
    return { x0 + (v == View::levels ? 0 : w + 2), 3, w, h };
}

float BandEditor::curveViewY (float db) const noexcept
{
    return (0.5f - db / (2.0f * kCurveViewSpanDb)) * (float) getHeight();
}

//==============================================================================
void BandEditor::readFrame (Frame& f) const noexcept
{
    f.bands = display.bandCount.load();
    f.view = view;
    f.idle = (bypassValue != nullptr && bypassValue->load() > 0.5f) || (nullValue != nullptr && nullValue->load() > 0.5f);
    f.hasThreshold = thresholdValue != nullptr;
    f.hasKnee = kneeValue != nullptr;
    f.threshold = f.hasThreshold ? thresholdValue->load() : 0.0f;
    f.knee = f.hasKnee ? kneeValue->load() : 0.0f;

    // The output bars stand at the level Gain Match brings the output to, so that they compare
    // with the input bars. A band's silence (-96 dB) stays silence.
    float matchDb = display.gainMatchDb.load (std::memory_order_relaxed);
    if (! std::isfinite (matchDb))
        matchDb = 0.0f;
    const auto matched = [matchDb] (float db) { return db > kSilentOutputDb ? db + matchDb : db; };

    const int n = juce::jlimit (1, orbane::kMaxBands, f.bands);
    for (size_t j = 0; j < (size_t) n; ++j)
    {
        f.inA[j] = display.inputDbA[j].load (std::memory_order_relaxed);
        f.inB[j] = display.inputDbB[j].load (std::memory_order_relaxed);
        f.outA[j] = matched (display.outputDbA[j].load (std::memory_order_relaxed));
        f.outB[j] = matched (display.outputDbB[j].load (std::memory_order_relaxed));
        f.correction[j] = display.correctionDb[j].load (std::memory_order_relaxed);
        f.target[j] = display.targetDb[j].load (std::memory_order_relaxed);
        f.transient[j] = display.transient[j].load (std::memory_order_relaxed);
    }

    // The curve as the audio thread applies it: every point's dB times the amount.
    const float amount = curve != nullptr && curveAmountValue != nullptr ? curveAmountValue->load() / 100.0f : 0.0f;
    f.hasCurve = amount > 0.0f && ! curve->isFlat();
    f.amount = curve != nullptr ? amount : 0.0f;
    for (size_t i = 0; i < f.curveDb.size(); ++i)
    {
        f.curveDb[i] = f.hasCurve ? curve->gainsDb[i] * amount : 0.0f;
        f.storedDb[i] = curve != nullptr ? curve->gainsDb[i] : 0.0f;
    }
}

bool BandEditor::Frame::sameFrameworkAs (const Frame& o) const noexcept
{
    // The curve view draws the stored points and the amount; the levels view only the curve
    // times the amount.
    const bool sameStored = view != View::curve
                            || (std::memcmp (&amount, &o.amount, sizeof (float)) == 0
                                && std::memcmp (storedDb.data(), o.storedDb.data(), sizeof (storedDb)) == 0);
    return bands == o.bands && view == o.view && idle == o.idle && sameStored
           && hasThreshold == o.hasThreshold && hasKnee == o.hasKnee
           && std::memcmp (&threshold, &o.threshold, sizeof (float)) == 0
           && std::memcmp (&knee, &o.knee, sizeof (float)) == 0 && hasCurve == o.hasCurve
           && std::memcmp (curveDb.data(), o.curveDb.data(), sizeof (curveDb)) == 0;
}

bool BandEditor::Frame::sameAs (const Frame& o) const noexcept
{
    // Bitwise, so that a value that is not a number compares equal to itself.
    const auto same = [] (const auto& a, const auto& b, size_t count) {
        return std::memcmp (a.data(), b.data(), count * sizeof (float)) == 0;
    };
    const auto n = (size_t) juce::jlimit (1, orbane::kMaxBands, bands);
    return sameFrameworkAs (o) && same (inA, o.inA, n) && same (inB, o.inB, n) && same (outA, o.outA, n)
           && same (outB, o.outB, n) && same (correction, o.correction, n) && same (target, o.target, n)
           && same (transient, o.transient, n);
}

namespace
{
/** How one band draws: bar heights (fractions of the height), output-bar colour, line positions. */
struct BandShape
{
    float inN = 0.0f, outN = 0.0f;
    juce::uint32 outColour = 0;
    float correction = 0.0f; // fraction from the bottom
    bool hasTarget = false;
    float target = 0.0f; // fraction from the top
};

BandShape bandShape (const float inA, const float inB, const float outA, const float outB, const float correction,
                     const float target, const float transient)
{
    BandShape b;
    const float in = mergedDb (inA, inB);
    const float out = mergedDb (outA, outB);
    b.inN = in <= kSilentDb ? 0.0f : levelFraction (in);
    b.outN = out <= kSilentDb ? 0.0f : levelFraction (out);

    b.outColour = kBarKept;
    if (transient > 0.1f)
        b.outColour = kBarTransient;
    else if (out > in + 0.1f)
        b.outColour = kBarRaised;
    else if (out < in - 0.1f)
        b.outColour = kBarLowered;

    b.correction = correctionFraction (correction);
    b.hasTarget = target > -90.0f; // -96 marks bands outside the target window
    if (b.hasTarget)
        b.target = juce::jlimit (0.0f, 1.0f, 0.5f - target / 24.0f * 0.5f);
    return b;
}

/** Vertical span [lo, hi] in pixels, grown to take in more. */
struct Span
{
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    void add (float a, float b)
    {
        if (! std::isfinite (a) || ! std::isfinite (b)) // whatever was drawn, the whole column
        {
            a = -1.0e6f;
            b = 1.0e6f;
        }
        lo = juce::jmin (lo, a, b);
        hi = juce::jmax (hi, a, b);
    }
    bool isEmpty() const { return hi < lo; }
};
} // namespace

juce::Rectangle<int> BandEditor::changedArea (const Frame& before, const Frame& after, int band) const noexcept
{
    const auto j = (size_t) band;
    const auto a = bandShape (before.inA[j], before.inB[j], before.outA[j], before.outB[j], before.correction[j],
                              before.target[j], before.transient[j]);
    const auto b = bandShape (after.inA[j], after.inB[j], after.outA[j], after.outB[j], after.correction[j],
                              after.target[j], after.transient[j]);
    const float H = (float) getHeight();

    // Bars reach from their top to the bottom edge: only the part between the two tops changes,
    // unless the colour does. Lines are two pixels high around their position.
    Span span;
    if (a.inN != b.inN)
        span.add ((1.0f - a.inN) * H, (1.0f - b.inN) * H);
    if (a.outColour != b.outColour)
        span.add (juce::jmin (1.0f - a.outN, 1.0f - b.outN) * H, H);
    else if (a.outN != b.outN)
        span.add ((1.0f - a.outN) * H, (1.0f - b.outN) * H);
    if (a.correction != b.correction)
    {
        span.add ((1.0f - a.correction) * H - 1.0f, (1.0f - a.correction) * H + 1.0f);
        span.add ((1.0f - b.correction) * H - 1.0f, (1.0f - b.correction) * H + 1.0f);
    }
    if (a.hasTarget != b.hasTarget || a.target != b.target)
    {
        if (a.hasTarget)
            span.add (a.target * H - 1.0f, a.target * H + 1.0f);
        if (b.hasTarget)
            span.add (b.target * H - 1.0f, b.target * H + 1.0f);
    }
    if (span.isEmpty())
        return {};

    // A pixel of room all round for the partly covered edge pixels.
    const float bw = (float) getWidth() / (float) juce::jlimit (1, orbane::kMaxBands, after.bands);
    const int x0 = (int) std::floor ((float) band * bw) - 1;
    const int x1 = (int) std::ceil ((float) (band + 1) * bw) + 1;
    const int y0 = (int) std::floor (span.lo) - 1;
    const int y1 = (int) std::ceil (span.hi) + 1;
    return juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1).getIntersection (getLocalBounds());
}

juce::RectangleList<int> BandEditor::takeSnapshot()
{
    readFrame (fresh);
    juce::RectangleList<int> changed;
    if (hasSnapshot && fresh.sameAs (snapshot))
        return changed;

    if (! hasSnapshot || ! fresh.sameFrameworkAs (snapshot))
    {
        changed.add (getLocalBounds());
    }
    else
    {
        // The pointer readout shows the values of the band under the pointer and its width
        // follows the text: the rows of its box change across the whole display.
        if (hovering)
            changed.add (juce::Rectangle<int> (0, readoutBoxY() - 1, getWidth(), readoutBoxHeight() + 2)
                             .getIntersection (getLocalBounds()));

        // The curve view draws no bars or lines of the bands.
        if (fresh.view == View::curve)
        {
            snapshot = fresh;
            hasSnapshot = true;
            return changed;
        }

        // Neighbouring bands are gathered into at most 16 areas, so that a busy frame stays a
        // few rectangles for the window system.
        const int n = juce::jlimit (1, orbane::kMaxBands, fresh.bands);
        const int perArea = (n + 15) / 16;
        for (int first = 0; first < n; first += perArea)
        {
            juce::Rectangle<int> area;
            for (int j = first; j < juce::jmin (n, first + perArea); ++j)
            {
                const auto band = changedArea (snapshot, fresh, j);
                if (! band.isEmpty())
                    area = area.isEmpty() ? band : area.getUnion (band);
            }
            changed.add (area);
        }
    }

    snapshot = fresh;
    hasSnapshot = true;
    return changed;
}

bool BandEditor::refresh()
{
    const auto changed = takeSnapshot();
    for (const auto& area : changed)
        repaint (area);
    return ! changed.isEmpty();
}

//==============================================================================
void BandEditor::resized()
{
    legendLayer = {};
    curveLayer = {};
    gridLayer = {};
    thresholdLabel = {};
    thresholdText = {};
}

void BandEditor::prepareLayers (float scale)
{
    const int w = getWidth(), h = getHeight();
    const int pw = juce::jmax (1, juce::roundToInt ((float) w * scale));
    const int ph = juce::jmax (1, juce::roundToInt ((float) h * scale));
    const Frame& f = hasSnapshot ? snapshot : fresh;
    if (scale == layerScale && gridLayer.image.getWidth() == pw && gridLayer.image.getHeight() == ph
        && layerView == f.view && layerIdle == f.idle && layerHasCurve == f.hasCurve
        && (f.view == View::levels || layerAmount == f.amount))
        return;

    layerScale = scale;
    layerView = f.view;
    layerIdle = f.idle;
    layerHasCurve = f.hasCurve;
    layerAmount = f.amount;
    thresholdLabel = {};
    thresholdText = {};

    const float W = (float) w;
    const float H = (float) h;
    const auto bounds = getLocalBounds();

    // The top row: tabs, legend, state.
    legendLayer.image = juce::Image (juce::Image::ARGB, pw, ph, true);
    legendLayer.region.clear();
    {
        juce::Graphics g (legendLayer.image);
        g.addTransform (juce::AffineTransform::scale (scale));
        drawTopRow (g, f, legendLayer.region);
    }
    legendLayer.region.clipTo (bounds);

    // Grid lines and their labels.
    gridLayer.image = juce::Image (juce::Image::ARGB, pw, ph, true);
    gridLayer.region.clear();
    {
        juce::Graphics g (gridLayer.image);
        g.addTransform (juce::AffineTransform::scale (scale));
        const auto gridColour = juce::Colours::white.withAlpha (0.05f);
        const auto small = textFont (9.0f);
        const int labelH = juce::roundToInt (small.getHeight()) + 2;
        g.setFont (small);
        for (const auto& tick : fticks)
        {
            const float x = std::log (tick.hz / 20.0f) * W / kLogSpan;
            if (x < 2.0f || x > W - 2.0f)
                continue;
            g.setColour (gridColour);
            g.drawVerticalLine ((int) x, 0.0f, H - (float) labelH - 1.0f);
            gridLayer.region.add ({ (int) x, 0, 1, h });
            g.setColour (juce::Colour (kGridLabel));
            const int boxW = juce::roundToInt (40.0f * textScale);
            const juce::Rectangle<int> label ((int) x - boxW / 2, h - labelH - 1, boxW, labelH);
            g.drawText (tick.hz == 50.0f ? juce::String ("50 Hz") : juce::String (tick.label), label,
                        juce::Justification::centred, true);
            gridLayer.region.add (label.expanded (kTextMargin));
        }

        const int labelW = textWidth (small, "-48 dB") + 4;
        const auto horizontal = [&] (float y, juce::Colour labelColour, const juce::String& text, bool right, bool line) {
            if (line && y > 2.0f && y < H - (float) labelH - 1.0f)
            {
                g.setColour (gridColour);
                g.drawHorizontalLine ((int) y, 0.0f, W);
                gridLayer.region.add ({ 0, (int) y, w, 1 });
            }
            const int top = juce::jlimit (1, h - 2 * labelH, (int) y - labelH / 2);
            const juce::Rectangle<int> label (right ? w - labelW - 7 : 2, top, labelW, labelH);
            g.setColour (labelColour);
            g.drawText (text, label, right ? juce::Justification::right : juce::Justification::left, true);
            gridLayer.region.add (label.expanded (kTextMargin));
        };

        if (f.view == View::levels)
        {
            // Levels on the left, for the bars and the threshold; gains on the right, for the lines.
            for (const int level : kGridLevels)
                horizontal ((1.0f - levelFraction ((float) level)) * H, juce::Colour (kGridLabel),
                            juce::String (level) + (level == 0 ? " dB" : ""), false, true);
            for (const int gain : kGainLevels)
                horizontal ((1.0f - correctionFraction ((float) gain)) * H, juce::Colour (kGainLabel),
                            signedDb (gain) + (gain == 12 ? " dB" : ""), true, false);
            // Short ticks of the gain axis at the right edge.
            g.setColour (juce::Colour (kGainLabel).withAlpha (0.6f));
            for (const int gain : kGainLevels)
            {
                const int y = (int) ((1.0f - correctionFraction ((float) gain)) * H);
                g.fillRect (w - 4, y, 3, 1);
                gridLayer.region.add ({ w - 4, y, 3, 1 });
            }
        }
        else
        {
            for (const int gain : kCurveLevels)
            {
                const float y = curveViewY ((float) gain);
                const auto text = signedDb (gain) + (gain == 12 || gain == -12 ? " dB" : "");
                horizontal (y, juce::Colour (kCurve).withAlpha (0.75f), text, false, true);
                horizontal (y, juce::Colour (kCurve).withAlpha (0.75f), text, true, false);
            }

            // How to use it, and what the Curve knob does to it.
            g.setFont (textFont (10.0f));
            const int rowH = juce::roundToInt (textFont (10.0f).getHeight()) + 3;
            const juce::Rectangle<int> hint (labelW + 8, h - labelH - rowH - 4, w - 2 * labelW - 16, rowH);
            g.setColour (juce::Colour (kHint));
            g.drawText (juce::String::fromUTF8 ("drag up or down to bend the curve   \xc2\xb7   double-click resets the points under the pointer"),
                        hint, juce::Justification::centred, true);
            gridLayer.region.add (hint.expanded (kTextMargin));
            if (f.amount <= 0.0f)
            {
                const juce::Rectangle<int> note (labelW + 8, tabBounds (View::levels).getBottom() + 6, w - 2 * labelW - 16, rowH);
                g.setFont (textFont (11.0f, true));
                g.setColour (juce::Colour (kThreshold));
                g.drawText ("Curve is at 0 %: these points are kept but not applied", note, juce::Justification::centred, true);
                gridLayer.region.add (note.expanded (kTextMargin));
            }
        }
    }
    gridLayer.region.clipTo (bounds);
}

void BandEditor::drawTopRow (juce::Graphics& g, const Frame& f, juce::RectangleList<int>& region) const
{
    // The tabs.
    const auto tabFont = textFont (9.0f, true);
    g.setFont (tabFont);
    for (auto v : { View::levels, View::curve })
    {
        const auto r = tabBounds (v);
        const bool on = v == f.view;
        g.setColour (juce::Colour (on ? kTabOn : kBackground));
        g.fillRoundedRectangle (r.toFloat(), 3.0f);
        g.setColour (juce::Colour (on ? kTabOutline : kBorder));
        g.drawRoundedRectangle (r.toFloat().reduced (0.5f), 3.0f, 1.0f);
        g.setColour (juce::Colour (on ? kTabText : kGridLabel));
        g.drawText (v == View::levels ? "LEVELS" : "CURVE", r, juce::Justification::centred, true);
        region.add (r.expanded (1));
    }

    // The legend, one entry after another along the row.
    const auto font = textFont (10.0f);
    g.setFont (font);
    const int rowH = juce::roundToInt (font.getHeight()) + 2;
    int x = tabBounds (View::curve).getRight() + juce::roundToInt (12.0f * textScale);
    const int y = tabBounds (View::levels).getCentreY() - rowH / 2;
    const int gap = juce::roundToInt (14.0f * textScale);
    const auto fits = [&] (const juce::String& text) { return x + textWidth (font, text) + 2 <= getWidth() - 4; };
    const auto entry = [&] (juce::Colour colour, const juce::String& text) {
        const int tw = textWidth (font, text) + 2;
        const juce::Rectangle<int> area (x, y, tw, rowH);
        g.setColour (colour);
        g.drawText (text, area, juce::Justification::left, false);
        region.add (area.expanded (kTextMargin));
        x += tw + gap;
    };

    if (f.view == View::levels)
    {
        entry (juce::Colour (kCorrection).withAlpha (0.85f), "correction");
        entry (juce::Colour (kTarget).withAlpha (0.85f), "target shape");
        if (f.hasCurve)
            entry (juce::Colour (kCurve).withAlpha (0.9f), "balance curve");
        // The bars' entry in full where the row has the room.
        const juce::String bars = f.idle ? "in | out  (grey: bypass or null is on, nothing is processed)"
                                         : "in | out  (red=up  grn=same  blu=down  amber=transient bypass)";
        const juce::String shortBars = f.idle ? "in | out  (not processed)" : "in | out";
        entry (f.idle ? juce::Colour (kIdleOutputBar).withAlpha (1.0f) : juce::Colour (kReadoutKept).withAlpha (0.85f),
               fits (bars) ? bars : shortBars);
        if (fits ("lines: gain, right axis"))
            entry (juce::Colour (kGainLabel), "lines: gain, right axis");
    }
    else
    {
        entry (juce::Colour (kCurve).withAlpha (0.9f), "balance curve as stored");
        if (f.amount > 0.0f && f.amount < 1.0f)
            entry (juce::Colour (kCurve).withAlpha (0.45f), "as applied (times Curve " + juce::String (juce::roundToInt (f.amount * 100.0f)) + " %)");
    }
}

void BandEditor::prepareCurve (const Frame& f, float scale)
{
    const int w = getWidth(), h = getHeight();
    const int pw = juce::jmax (1, juce::roundToInt ((float) w * scale));
    const int ph = juce::jmax (1, juce::roundToInt ((float) h * scale));
    if (scale == curveLayerScale && curveLayer.image.getWidth() == pw && curveLayer.image.getHeight() == ph
        && std::memcmp (curveLayerDb.data(), f.curveDb.data(), sizeof (curveLayerDb)) == 0)
        return;

    if (curveLayer.image.getWidth() == pw && curveLayer.image.getHeight() == ph)
        curveLayer.image.clear (curveLayer.image.getBounds());
    else
        curveLayer.image = juce::Image (juce::Image::ARGB, pw, ph, true);
    curveLayer.region.clear();
    curveLayerDb = f.curveDb;
    curveLayerScale = scale;

    juce::Graphics g (curveLayer.image);
    g.addTransform (juce::AffineTransform::scale (scale));

    // The points lie evenly over log-frequency from 20 Hz to 20 kHz, the display's own span;
    // straight between them, as the curve is linear in dB over log-frequency. The region takes
    // in the line a few segments at a time.
    const float W = (float) w;
    const float H = (float) h;
    const int last = orbane::BalanceCurve::kPoints - 1;
    constexpr int kSegmentsPerPiece = 4;
    juce::Path line;
    float left = 0.0f, top = 0.0f, bottom = 0.0f; // of the piece under way
    for (int i = 0; i <= last; ++i)
    {
        const float x = W * (float) i / (float) last;
        const float y = (1.0f - correctionFraction (f.curveDb[(size_t) i])) * H;
        if (i == 0)
        {
            line.startNewSubPath (x, y);
            left = x;
            top = bottom = y;
            continue;
        }
        line.lineTo (x, y);
        top = juce::jmin (top, y);
        bottom = juce::jmax (bottom, y);
        if (i % kSegmentsPerPiece == 0 || i == last)
        {
            curveLayer.region.add (juce::Rectangle<float>::leftTopRightBottom (left, top, x, bottom)
                                       .expanded (kCurveLineWidth)
                                       .getSmallestIntegerContainer());
            left = x;
            top = bottom = y;
        }
    }
    g.setColour (juce::Colour (kCurve));
    g.strokePath (line,
                  juce::PathStrokeType (kCurveLineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    curveLayer.region.clipTo (getLocalBounds());
}

void BandEditor::drawLayer (juce::Graphics& g, const Layer& layer) const
{
    g.setColour (juce::Colours::black); // images are drawn with the current colour's opacity

    // Piece by piece, so that only the pixels that carry something are blended. At a whole
    // number of physical pixels per unit the pieces map onto whole pixels.
    const int pixelsPerUnit = juce::roundToInt (layerScale);
    if ((float) pixelsPerUnit == layerScale && pixelsPerUnit >= 1)
    {
        for (const auto& area : layer.region)
        {
            if (! g.clipRegionIntersects (area))
                continue;
            const auto piece = layer.image.getClippedImage (area * pixelsPerUnit);
            if (pixelsPerUnit == 1)
                g.drawImageAt (piece, area.getX(), area.getY());
            else
                g.drawImageTransformed (piece, juce::AffineTransform::scale (1.0f / (float) pixelsPerUnit)
                                                   .translated ((float) area.getX(), (float) area.getY()));
        }
        return;
    }

    juce::Graphics::ScopedSaveState state (g);
    if (g.reduceClipRegion (layer.region))
        g.drawImageTransformed (layer.image,
                                juce::AffineTransform::scale ((float) getWidth() / (float) layer.image.getWidth(),
                                                              (float) getHeight() / (float) layer.image.getHeight()));
}

//==============================================================================
void BandEditor::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const float W = (float) getWidth();
    const float H = (float) getHeight();

    // One snapshot for the whole frame, whatever the audio thread publishes meanwhile: the one
    // refresh() took, which the areas it repainted were worked out for.
    if (! hasSnapshot)
        readFrame (fresh);
    const Frame& f = hasSnapshot ? snapshot : fresh;

    prepareLayers (g.getInternalContext().getPhysicalPixelScaleFactor());

    if (f.view == View::curve)
    {
        paintCurveView (g, f);
        return;
    }

    g.fillAll (juce::Colour (kBackground));
    g.setColour (juce::Colour (kZeroLine));
    g.drawHorizontalLine ((int) (H / 2.0f), 0.0f, W);

    const int N = juce::jlimit (1, orbane::kMaxBands, f.bands);
    const float bw = W / (float) N;
    const float half = (bw - 1.0f) / 2.0f;

    for (size_t j = 0; j < (size_t) N; ++j)
    {
        const float x = (float) j * bw;
        const auto b = bandShape (f.inA[j], f.inB[j], f.outA[j], f.outB[j], f.correction[j], f.target[j], f.transient[j]);

        g.setColour (juce::Colour (f.idle ? kIdleInputBar : kInputBar));
        g.fillRect (x, (1.0f - b.inN) * H, half, b.inN * H);
        g.setColour (juce::Colour (f.idle ? kIdleOutputBar : b.outColour));
        g.fillRect (x + half, (1.0f - b.outN) * H, half, b.outN * H);

        g.setColour (juce::Colour (kCorrection));
        g.fillRect (x, (1.0f - b.correction) * H - 1.0f, bw - 1.0f, 2.0f);

        if (b.hasTarget)
        {
            g.setColour (juce::Colour (kTarget));
            g.fillRect (x, b.target * H - 1.0f, bw - 1.0f, 2.0f);
        }
    }

    // The balance curve over the bars and the correction it sits beside.
    if (f.hasCurve)
    {
        prepareCurve (f, layerScale);
        drawLayer (g, curveLayer);
    }

    drawLayer (g, legendLayer);

    if (f.hasThreshold)
    {
        const float T = f.threshold;
        // Inside the display: -60 dB lies on the last row, not one below it.
        const float yT = levelRowIn (T, H);

        if (f.hasKnee && f.knee > 0.1f)
        {
            const float yK = levelRowIn (T - f.knee, H);
            g.setColour (juce::Colour (kKneeZone));
            g.fillRect (0.0f, yT, W, yK - yT);
            g.setColour (juce::Colour (kKneeLine));
            g.drawHorizontalLine ((int) yK, 0.0f, W);
        }

        g.setColour (juce::Colour (kThreshold));
        g.drawHorizontalLine ((int) yT, 0.0f, W);

        // The value text, above the line on the left, after the level labels (the gain axis
        // has the right edge); laid out only when it changes.
        const auto font = textFont (9.0f);
        const int labelW = textWidth (font, "-48 dB") + 4;
        const int textW = textWidth (font, "threshold -60.0 dB") + 4;
        const int textH = juce::roundToInt (font.getHeight()) + 1;
        const auto text = "threshold " + juce::String (T, 1) + " dB";
        if (text != thresholdText || thresholdLabel.isNull())
        {
            thresholdText = text;
            thresholdLabel = juce::Image (juce::Image::ARGB, juce::roundToInt ((float) (textW + 2 * kTextMargin) * layerScale),
                                          juce::roundToInt ((float) (textH + 2 * kTextMargin) * layerScale), true);
            juce::Graphics lg (thresholdLabel);
            lg.addTransform (juce::AffineTransform::scale (layerScale));
            lg.setColour (juce::Colour (kThreshold));
            lg.setFont (font);
            lg.drawText (text, kTextMargin, kTextMargin, textW, textH, juce::Justification::left, true);
        }
        const int labelX = labelW + 6 - kTextMargin;
        const int labelY = juce::jmax (tabBounds (View::levels).getBottom() + 2, (int) yT - textH - 1) - kTextMargin;
        if (layerScale == 1.0f)
            g.drawImageAt (thresholdLabel, labelX, labelY);
        else
            g.drawImageTransformed (thresholdLabel,
                                    juce::AffineTransform::scale (1.0f / layerScale).translated ((float) labelX, (float) labelY));
    }

    drawLayer (g, gridLayer);

    paintBorder (g);

    if (! hovering)
        return;

    const float mx = juce::jlimit (0.0f, W, mousePos.x);
    const int cursorX = (int) mx;
    const float freq = 20.0f * std::exp (mx / W * kLogSpan);
    const auto k = (size_t) juce::jlimit (0, N - 1, (int) (mx / bw));
    const float in = mergedDb (f.inA[k], f.inB[k]);
    const float out = mergedDb (f.outA[k], f.outB[k]);
    const float delta = out - in;
    const juce::uint32 line2Colour = delta > 0.1f ? kReadoutRaised : (delta < -0.1f ? kReadoutLowered : kReadoutKept);
    paintReadout (g, cursorX, orbane::banddisplay::frequencyText (freq), orbane::banddisplay::levelText (in, out),
                  juce::Colour (line2Colour));
}

void BandEditor::paintReadout (juce::Graphics& g, int cursorX, const juce::String& line1, const juce::String& line2,
                               juce::Colour line2Colour) const
{
    const float H = (float) getHeight();
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.drawVerticalLine (cursorX, 0.0f, H);

    const auto font = textFont (11.0f, true);
    g.setFont (font);
    const int tw = juce::jmax (textWidth (font, line1), textWidth (font, line2));
    const int boxW = tw + 12;
    const int boxH = readoutBoxHeight();
    const int lineH = (boxH - 2) / 2;

    // Near the right edge the box flips to the left of the cursor.
    const int boxX = cursorX + 8 + boxW <= getWidth() ? cursorX + 8 : cursorX - 8 - boxW;
    const int boxY = readoutBoxY();

    g.setColour (juce::Colour (kReadoutBox));
    g.fillRoundedRectangle ((float) boxX, (float) boxY, (float) boxW, (float) boxH, 3.0f);
    g.setColour (juce::Colour (kTarget));
    g.drawText (line1, boxX + 6, boxY + 1, tw, lineH, juce::Justification::centredLeft, true);
    g.setColour (line2Colour);
    g.drawText (line2, boxX + 6, boxY + 1 + lineH, tw, lineH, juce::Justification::centredLeft, true);
}

void BandEditor::paintBorder (juce::Graphics& g) const
{
    // Four plain rectangles.
    const int w = getWidth(), h = getHeight();
    g.setColour (juce::Colour (kBorder));
    g.fillRect (0, 0, w, 1);
    g.fillRect (0, h - 1, w, 1);
    g.fillRect (0, 1, 1, h - 2);
    g.fillRect (w - 1, 1, 1, h - 2);
}

int BandEditor::readoutBoxHeight() const noexcept
{
    return juce::jmax (kReadoutBoxHeight, juce::roundToInt (kReadoutBoxHeight * textScale));
}

void BandEditor::paintCurveView (juce::Graphics& g, const Frame& f)
{
    const float W = (float) getWidth();

    g.fillAll (juce::Colour (kBackground));
    g.setColour (juce::Colour (kZeroLine));
    g.drawHorizontalLine ((int) curveViewY (0.0f), 0.0f, W);

    // The curve as applied (times the amount), faint, under the stored points.
    const int last = orbane::BalanceCurve::kPoints - 1;
    const auto pathOf = [&] (float amount) {
        juce::Path p;
        for (int i = 0; i <= last; ++i)
        {
            const float x = W * (float) i / (float) last;
            const float y = curveViewY (f.storedDb[(size_t) i] * amount);
            if (i == 0)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
        }
        return p;
    };
    const juce::PathStrokeType stroke (kCurveLineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (f.amount > 0.0f && f.amount < 1.0f)
    {
        g.setColour (juce::Colour (kCurve).withAlpha (0.4f));
        g.strokePath (pathOf (f.amount), stroke);
    }
    g.setColour (juce::Colour (kCurve).withAlpha (f.amount > 0.0f ? 1.0f : 0.6f));
    g.strokePath (pathOf (1.0f), stroke);
    for (int i = 0; i <= last; ++i)
        g.fillEllipse (W * (float) i / (float) last - 2.0f, curveViewY (f.storedDb[(size_t) i]) - 2.0f, 4.0f, 4.0f);

    drawLayer (g, legendLayer);
    drawLayer (g, gridLayer);
    paintBorder (g);

    if (! hovering)
        return;
    const float mx = juce::jlimit (0.0f, W, mousePos.x);
    const float freq = 20.0f * std::exp (mx / W * kLogSpan);
    orbane::BalanceCurve stored;
    stored.gainsDb = f.storedDb;
    const float db = stored.gainDbAt (freq);
    paintReadout (g, (int) mx, orbane::banddisplay::frequencyText (freq),
                  "curve " + juce::String (db >= 0.0f ? "+" : "") + juce::String (db, 1) + " dB", juce::Colour (kCurve));
}

int BandEditor::readoutBoxY() const noexcept
{
    const int boxH = readoutBoxHeight();
    const int above = (int) mousePos.y - boxH - 6;
    return above <= 1 ? 2 : juce::jmin (above, getHeight() - boxH - 2);
}

void BandEditor::mouseMove (const juce::MouseEvent& e)
{
    mousePos = e.position;
    hovering = true;
    repaint();
}

void BandEditor::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

//==============================================================================
namespace
{
/** Weight of point i in an edit at fractional point position p: 1 there, falling smoothly
    (a raised cosine) to 0 at kEditHalfWidthOctaves. */
float editWeight (int i, float p) noexcept
{
    constexpr float pointsPerOctave = (float) (orbane::BalanceCurve::kPoints - 1) / 9.965784f; // log2 (1000)
    const float octaves = std::abs ((float) i - p) / pointsPerOctave;
    if (octaves >= kEditHalfWidthOctaves)
        return 0.0f;
    const float c = std::cos (0.5f * juce::MathConstants<float>::pi * octaves / kEditHalfWidthOctaves);
    return c * c;
}
} // namespace

orbane::BalanceCurve BandEditor::bentCurve (const orbane::BalanceCurve& from, float position, float db) noexcept
{
    auto out = from;
    const float p = juce::jlimit (0.0f, 1.0f, position) * (float) (orbane::BalanceCurve::kPoints - 1);
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        out.gainsDb[(size_t) i] += editWeight (i, p) * db;
    out.limit();
    return out;
}

orbane::BalanceCurve BandEditor::resetCurveAt (const orbane::BalanceCurve& from, float position) noexcept
{
    auto out = from;
    const float p = juce::jlimit (0.0f, 1.0f, position) * (float) (orbane::BalanceCurve::kPoints - 1);
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        const float keep = 1.0f - editWeight (i, p);
        out.gainsDb[(size_t) i] = keep <= 0.0f ? 0.0f : out.gainsDb[(size_t) i] * keep;
    }
    return out;
}

float BandEditor::pointerPosition (const juce::MouseEvent& e) const noexcept
{
    return getWidth() > 0 ? juce::jlimit (0.0f, 1.0f, e.position.x / (float) getWidth()) : 0.0f;
}

void BandEditor::mouseDown (const juce::MouseEvent& e)
{
    for (auto v : { View::levels, View::curve })
        if (tabBounds (v).contains (e.getPosition()))
        {
            setView (v);
            return;
        }

    if (view != View::curve || curve == nullptr)
        return;
    if (isShowing())
        grabKeyboardFocus();
    dragging = true;
    dragStartY = e.position.y;
    dragPosition = pointerPosition (e);
    dragStartCurve = *curve;
    if (onCurveEditStarted)
        onCurveEditStarted();
}

void BandEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || getHeight() <= 0)
        return;
    // Up raises: the view's scale, dB per pixel.
    const float db = (dragStartY - e.position.y) / (float) getHeight() * 2.0f * kCurveViewSpanDb;
    if (onCurveEdited)
        onCurveEdited (bentCurve (dragStartCurve, dragPosition, db));
    mousePos = e.position;
    hovering = true;
    refresh();
}

void BandEditor::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    if (onCurveEditEnded)
        onCurveEditEnded();
}

void BandEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (view != View::curve || curve == nullptr || tabBounds (View::levels).getUnion (tabBounds (View::curve)).contains (e.getPosition()))
        return;
    // The click's own mouse-down started a drag: it ends here, so that the pointer moving
    // before the button comes up does not bend the curve back from where that drag began.
    dragging = false;
    const auto reset = resetCurveAt (*curve, pointerPosition (e));
    if (onCurveEditStarted)
        onCurveEditStarted();
    if (onCurveEdited)
        onCurveEdited (reset);
    if (onCurveEditEnded)
        onCurveEditEnded();
    refresh();
}
