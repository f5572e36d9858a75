// Layout and painting of the editor on its 1980 x 1440 design canvas, scaled uniformly.

#include "PluginEditor.h"
#include "PluginEditorDesign.h"

using namespace orbane::editor;

namespace
{
/** Converts design-unit rectangles to window pixels at scale s, each coordinate rounded on its own. */
struct Scaler
{
    // Window pixels per design unit, taken from the window's width: 0.5 for a window 990 pixels
    // wide.
    float s;

    int px (float v) const { return juce::roundToInt (v * s); }

    // Position and size round separately, so gaps that are equal in design units can differ by a
    // pixel. At scale 0.5 the three FFT buttons start at 400, 440 and 479, each 37 wide, which
    // leaves gaps of 3 and then 2 pixels.
    juce::Rectangle<int> rect (float x, float y, float w, float h) const { return { px (x), px (y), px (w), px (h) }; }

    // Unrounded, for shapes and text that are painted rather than for component bounds.
    juce::Rectangle<float> frect (float x, float y, float w, float h) const { return { x * s, y * s, w * s, h * s }; }
};

// The size stops at zero when the inset exceeds it, but the origin still moves by the full inset.
juce::Rectangle<int> reducedNonNegative (juce::Rectangle<int> r, int dx, int dy)
{
    return { r.getX() + dx, r.getY() + dy, std::max (0, r.getWidth() - 2 * dx), std::max (0, r.getHeight() - 2 * dy) };
}

juce::Rectangle<float> insetNonNegative (juce::Rectangle<float> r, float d)
{
    return { r.getX() + d, r.getY() + d, std::max (0.0f, r.getWidth() - 2.0f * d), std::max (0.0f, r.getHeight() - 2.0f * d) };
}

// Design units. With kRowLeft, a row runs from 44 to 1936, leaving the same 44 margin on the right
// of the 1980 canvas.
constexpr float kRowWidth = 1892.0f;
constexpr float kRowLeft = 44.0f;
constexpr float kStripHeight = 188.0f;
constexpr float kBoxHeight = 286.0f;
} // namespace

void OrbaneAudioProcessorEditor::resized()
{
    // Only the width sets the scale, so the layout fits only while the window keeps the canvas's
    // 1980:1440 shape. paint() derives its scale the same way; the two must agree or painted
    // panels drift away from the components.
    const Scaler d { static_cast<float> (getWidth()) / static_cast<float> (kDesignWidth) };

    bypassButton.setBounds (d.rect (350, 66, 150, 60));
    nullButton.setBounds (d.rect (512, 66, 130, 60));
    phaseButton.setBounds (d.rect (654, 66, 140, 60));

    // Three buttons and two gaps of 6 share 232 units: 3 x 73.33 + 2 x 6, hence the fractions.
    fft4kButton.setBounds (d.rect (800.0f, 72, 73.333336f, 48));
    fft8kButton.setBounds (d.rect (879.3333f, 72, 73.333336f, 48));
    fft16kButton.setBounds (d.rect (958.6667f, 72, 73.333336f, 48));

    // Kept for paint(), which draws the panel behind the two labels.
    readoutArea = d.rect (1040, 60, 546, 72);
    const auto readoutInner = reducedNonNegative (readoutArea, d.px (18), d.px (8));
    // The name gets at most 220 units on the left, while the value spans the whole inner area, so
    // the two labels overlap.
    readoutName.setBounds (readoutInner.withWidth (std::min (readoutInner.getWidth(), d.px (220))));
    readoutValue.setBounds (readoutInner);
    readoutName.setFont (juce::Font (textPx (15.0f, d.s), juce::Font::bold));
    // Unlike the name, the value has no minimum text size: at scale 0.5 it is 15 pixels high,
    // while the name's 7.5 is raised to 9.
    readoutValue.setFont (juce::Font (static_cast<float> (d.px (30)), juce::Font::bold));

    learnButton.setBounds (d.rect (1598, 70, 136, 60));
    matchButton.setBounds (d.rect (1742, 70, 122, 60));
    settingsButton.setBounds (d.rect (1876, 70, 60, 60));
    updateButton.setBounds (d.rect (1750, 38, 186, 28));

    // The strip under the header: Gain Match under the monitoring switches, A | B and Copy
    // under Learn and Match.
    stripArea = d.rect (44, 144, 1892, 56);
    gainMatchButton.setBounds (d.rect (350, 150, 224, 44));
    gainMatchLabel.setBounds (d.rect (586, 150, 150, 44));
    gainMatchLabel.setFont (juce::Font (static_cast<float> (d.px (22)), juce::Font::bold));
    slotAButton.setBounds (d.rect (1598, 150, 68, 44));
    // Starts where A ends (1598 + 68), so the pair reads as one switch; it ends at 1734, flush
    // with Learn above.
    slotBButton.setBounds (d.rect (1666, 150, 68, 44));
    copyButton.setBounds (d.rect (1742, 150, 122, 44));
    presetMenu.setBounds (d.rect (1236, 150, 350, 44));

    displayArea = d.rect (44, 212, 1892, 556);
    // The inset leaves room for the inner half of the 3 pixel frame that paint() strokes along
    // displayArea; the opaque display would otherwise cover it.
    bandEditor.setBounds (reducedNonNegative (displayArea, d.px (4), d.px (4)));
    // Learn's panel covers the right of the band display, under the Learn and Match buttons.
    learnPanel.setBounds (d.rect (1236, 228, 684, 460));

    // Rebuilt on every resize; without the clear, old boxes would pile up and be painted too.
    groupBoxes.clear();
    // Resets each entry to an empty rectangle. A knob the tables give no place keeps it, and
    // paint() then skips its label.
    knobBounds.assign (knobs.size(), {});

    struct RowLayout
    {
        const std::vector<GSpec>& groups;
        float boxTop, stripTop;
    };
    const RowLayout rows[] = { { kRow1, 802.0f, 860.0f }, { kRow2, 1106.0f, 1164.0f } };

    // Runs on through both rows: knobs are matched to the tables by position alone, so they must
    // stand in the order of kRow1, then kRow2. With 12 knobs in the first row, index 12 is
    // Threshold.
    size_t knobIndex = 0;
    for (const auto& row : rows)
    {
        size_t n = 0;
        for (const auto& g : row.groups)
            n += g.knobSpecs.size();

        // Each knob gets an equal share of the row whatever its group: 1892 / 12 = 157.67 units.
        const float unit = kRowWidth / static_cast<float> (n);
        float groupX = kRowLeft;

        for (const auto& group : row.groups)
        {
            const float groupW = static_cast<float> (group.knobSpecs.size()) * unit;
            // Trimming 8 units from each side leaves 16 between neighbouring boxes: a group of
            // three knobs is 473 wide, its box 457.
            groupBoxes.push_back ({ group.title, d.rect (groupX + 8.0f, row.boxTop, groupW - 16.0f, kBoxHeight), group.brassAccent });

            // 94.6 units with 12 knobs in the row; the cap of 150 takes effect only at seven or
            // fewer.
            const float diameter = std::min (0.6f * unit, 150.0f);
            const float knobTop = row.stripTop + (kStripHeight - diameter) / 2.0f;

            // The second condition stops the placing when there are fewer knobs than table
            // entries.
            for (size_t j = 0; j < group.knobSpecs.size() && knobIndex < knobs.size(); ++j, ++knobIndex)
            {
                // Centres the knob in its cell. The first one starts at 0.5 x 157.67 + 44 - 47.3 =
                // 75.5 units. Width and height round from the same value, so it stays square.
                const juce::Rectangle<int> r (
                    juce::roundToInt (((static_cast<float> (j) + 0.5f) * unit + groupX - diameter / 2.0f) * d.s),
                    juce::roundToInt (knobTop * d.s), juce::roundToInt (diameter * d.s), juce::roundToInt (diameter * d.s));
                knobBounds[knobIndex] = r;
                knobs[knobIndex]->setBounds (r);
            }

            groupX += groupW;
        }
    }

    if (auto* tiltKnob = findKnob ("tilt"))
    {
        // Reads the bounds set in the loop above, so this must come after it. The 40 units below
        // the knob clear its name, which paint() draws from 2 to 36 units below.
        const auto k = tiltKnob->getBounds();
        brightenButton.setBounds (k.getX() - d.px (10), k.getBottom() + d.px (40), k.getWidth() + d.px (20), d.px (28));
    }
}

void OrbaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (kDesignWidth);
    const Scaler d { s };
    const auto b = getLocalBounds().toFloat();

    // Outer bezel and its outline.
    g.setGradientFill (juce::ColourGradient (kBezel, b.getCentreX(), b.getY(), kBezel2, b.getCentreX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, 26.0f * s);
    // The stroke is 3 pixels at any scale; insetting by half of that keeps it inside the window.
    g.setColour (kInk);
    g.drawRoundedRectangle (insetNonNegative (b, 1.5f), 26.0f * s, 3.0f);

    // Face.
    const auto inner = insetNonNegative (b, 20.0f * s);
    juce::ColourGradient face (juce::Colour (0xff235d75), inner.getCentreX(), inner.getY(), juce::Colour (0xff1a4a5e),
                               inner.getCentreX(), inner.getBottom(), false);
    face.addColour (0.3, kFace);
    g.setGradientFill (face);
    g.fillRoundedRectangle (inner, 16.0f * s);
    g.setColour (kInk);
    g.drawRoundedRectangle (inner, 16.0f * s, 2.5f);

    // Title with its shadow, and the subtitle.
    g.setFont (juce::Font (52.0f * s, juce::Font::bold | juce::Font::italic));
    // The shadow goes first, 2 units right and down, so that the gold title covers it.
    g.setColour (kPink.withAlpha (0.5f));
    g.drawText ("Orbane", d.frect (46, 42, 300, 70), juce::Justification::centredLeft, false);
    g.setColour (kGold);
    g.drawText ("Orbane", d.frect (44, 40, 300, 70), juce::Justification::centredLeft, false);

    g.setFont (juce::Font (textPx (11.0f, s), juce::Font::bold));
    g.setColour (kCream.withAlpha (0.62f));
    g.drawText ("S P E C T R A L   B A L A N C E", d.frect (46, 112, 320, 20), juce::Justification::centredLeft, false);

    // Readout panel; its two labels draw on top.
    if (! readoutArea.isEmpty())
    {
        g.setColour (kDisplay);
        g.fillRoundedRectangle (readoutArea.toFloat(), 11.0f * s);
        g.setColour (kInk);
        g.drawRoundedRectangle (readoutArea.toFloat(), 11.0f * s, 2.5f);
    }

    // The strip under the header, shaded like the knob groups, and the panel of Gain Match's
    // label while it shows.
    if (! stripArea.isEmpty())
    {
        const auto r = stripArea.toFloat();
        g.setColour (juce::Colour (0x33081820));
        g.fillRoundedRectangle (r, 12.0f * s);
        g.setColour (kInk.withAlpha (0.5f));
        g.drawRoundedRectangle (r, 12.0f * s, 2.0f);

        g.setFont (juce::Font (textPx (13.0f, s), juce::Font::bold));
        g.setColour (kCream.withAlpha (0.62f));
        g.drawText ("C O M P A R E", d.frect (66, 150, 260, 44), juce::Justification::centredLeft, false);
        g.drawText ("S L O T S", d.frect (1330, 150, 252, 44), juce::Justification::centredRight, false);
    }
    // The editor paints before its child components, so the label's text lands on top of this
    // panel.
    if (gainMatchLabel.isVisible() && ! gainMatchLabel.getBounds().isEmpty())
    {
        const auto r = gainMatchLabel.getBounds().toFloat().reduced (2.0f * s);
        g.setColour (kDisplay);
        g.fillRoundedRectangle (r, 9.0f * s);
        g.setColour (kInk);
        g.drawRoundedRectangle (r, 9.0f * s, 2.0f);
    }

    // Frame of the band display, which covers the inside.
    if (! displayArea.isEmpty())
    {
        g.setColour (kInk);
        g.drawRoundedRectangle (displayArea.toFloat(), 12.0f * s, 3.0f);
    }

    for (const auto& box : groupBoxes)
    {
        const auto r = box.bounds.toFloat();
        g.setColour (juce::Colour (0x33081820));
        g.fillRoundedRectangle (r, 14.0f * s);
        g.setColour (kInk.withAlpha (0.5f));
        g.drawRoundedRectangle (r, 14.0f * s, 2.0f);

        g.setColour (juce::Colour (box.brassAccent ? kBrassGroupAccent : kPinkGroupAccent));
        g.setFont (juce::Font (25.0f * s, juce::Font::bold));
        g.drawText (box.title.toUpperCase(), juce::Rectangle<float> (r.getX(), r.getY() + 8.0f * s, r.getWidth(), 34.0f * s),
                    juce::Justification::centred, false);
    }

    g.setFont (juce::Font (21.0f * s, juce::Font::bold));
    g.setColour (kCream.withAlpha (0.9f));
    for (size_t i = 0; i < knobBounds.size(); ++i)
    {
        const auto k = knobBounds[i].toFloat();
        // The name's box is 48 units wider than the knob: 142.6 with 12 knobs in a row, still
        // within the 157.67 cell, so neighbouring boxes do not overlap.
        if (k.getWidth() > 0.0f && k.getHeight() > 0.0f)
            g.drawText (knobLabels[(int) i].toUpperCase(),
                        juce::Rectangle<float> (k.getX() - 24.0f * s, k.getBottom() + 2.0f * s, k.getWidth() + 48.0f * s, 34.0f * s),
                        juce::Justification::centred, false);
    }
}
