// The Learn button's ring and the Learn panel: what they show for each phase of a learn.

#include "PluginEditorLearn.h"
#include "PluginEditorDesign.h"
#include "QMButton.h"

#include <cmath>

using namespace orbane::editor;

namespace
{
// The sign comes from the unrounded value: zero and above get a plus, so 0.0 at one decimal reads
// "+0.0", while a negative number brings its own minus from the conversion.
juce::String signedText (double v, int decimals) { return (v >= 0.0 ? "+" : "") + juce::String (v, decimals); }

/** "Threshold  -44.0 dB": the parameter's name and the chosen value as the knob's readout shows it. */
juce::String describe (const orbane::assistant::ChosenValue& c, juce::AudioProcessorValueTreeState& store)
{
    // An id the store does not know gives a null parameter. The line then falls back to the raw id
    // and the chosen value's own text, so the choice is still listed.
    auto* param = store.getParameter (c.id);
    if (param == nullptr)
        return c.id + " " + c.text();
    // The chosen value is in the parameter's own units, so it is converted to the 0..1 position
    // before the text is made. The name is cut at 40 characters.
    return param->getName (40) + "  " + valueText (*param, param->convertTo0to1 ((float) c.value));
}
} // namespace

//==============================================================================
LearnButton::LearnButton() : juce::TextButton ("Learn") {}

void LearnButton::setProgress (float p)
{
    // Exact comparison is enough here: it only spares a repaint when the same value is passed
    // again. A change of sign also passes through, which swaps the ring for the idle dot or back.
    if (p != progress)
    {
        progress = p;
        repaint();
    }
}

void LearnButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    lf.drawButtonBackground (g, *this, findColour (buttonColourId), highlighted, down);

    auto area = getLocalBounds().toFloat().reduced (4.0f);
    // All sizes follow the button's height. At 48 px the inset area is 40 high, so the ring is
    // 24.8 across, centred in a slice 36.8 wide, which leaves 6 px on either side.
    const float d = area.getHeight() * 0.62f;
    const auto ringArea = area.removeFromLeft (d + area.getHeight() * 0.3f).withSizeKeepingCentre (d, d);
    const auto ink = juce::Colour (0xff2a2118).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f);
    const float stroke = juce::jmax (2.0f, d * 0.16f);

    // The ring: a faint track, filled clockwise from the top as the recording grows; a dot when idle.
    if (progress >= 0.0f)
    {
        juce::Path track;
        // The radius is taken to the middle of the stroke, half a stroke inside d / 2, so the
        // ring's outer edge stays within ringArea.
        track.addCentredArc (ringArea.getCentreX(), ringArea.getCentreY(), d / 2 - stroke / 2, d / 2 - stroke / 2, 0.0f, 0.0f,
                             juce::MathConstants<float>::twoPi, true);
        g.setColour (ink.withAlpha (0.25f));
        g.strokePath (track, juce::PathStrokeType (stroke));
        // At exactly 0 the track stands alone, which tells a recording that has just begun from
        // the idle state, where progress is negative.
        if (progress > 0.0f)
        {
            juce::Path arc;
            // Progress above 1 is held at one full turn. A value of 0.25 sweeps a quarter turn and
            // ends at three o'clock.
            arc.addCentredArc (ringArea.getCentreX(), ringArea.getCentreY(), d / 2 - stroke / 2, d / 2 - stroke / 2, 0.0f, 0.0f,
                               juce::MathConstants<float>::twoPi * juce::jmin (1.0f, progress), true);
            g.setColour (juce::Colour (kPinkGroupAccent).darker (0.2f));
            g.strokePath (arc, juce::PathStrokeType (stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
    else
    {
        g.setColour (juce::Colour (kPinkGroupAccent).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
        g.fillEllipse (ringArea.reduced (d * 0.22f));
        g.setColour (ink);
        g.drawEllipse (ringArea.reduced (d * 0.22f), juce::jmax (1.0f, d * 0.06f));
    }

    g.setColour (ink);
    if (auto* qm = dynamic_cast<QMButtonLookAndFeel*> (&lf))
        g.setFont (qm->getTextButtonFont (*this, getHeight()));
    // removeFromLeft has already taken the ring's slice out of area, so the caption is centred in
    // what is left and not across the whole button.
    g.drawText (getButtonText().toUpperCase(), area.toNearestInt(), juce::Justification::centred, false);
}

//==============================================================================
LearnPanel::LearnPanel()
{
    // addChildComponent leaves the buttons hidden. Which of them show is decided by update()
    // alone, from the session's phase.
    for (auto* b : { &applyButton, &discardButton, &undoButton, &closeButton, &cancelButton })
    {
        QMButtonLookAndFeel::configureButton (*b);
        addChildComponent (*b);
    }
    applyButton.getProperties().set (qm::kAccentColour, accentVar (kBrassGroupAccent));
    applyButton.setTooltip ("Hand the chosen settings to the host, as if set by hand (the host can undo it).");
    discardButton.setTooltip ("Forget this result; nothing changes.");
    undoButton.setTooltip ("Put back the settings from before Apply.");

    static const char* const names[] = { "1/3", "2/3", "1 oct" };
    static const char* const widths[] = { "1/3 octave", "2/3 octave", "1 octave" };
    for (size_t i = 0; i < smoothingButtons.size(); ++i)
    {
        auto& b = smoothingButtons[i];
        b.setButtonText (names[i]);
        QMButtonLookAndFeel::configureButton (b);
        b.getProperties().set (qm::kAccentColour, accentVar (kBrassGroupAccent));
        // One segmented switch: the choice in force is lit.
        b.setClickingTogglesState (true);
        // The radio group works among children of the same parent, so another group added to this
        // panel needs a different id.
        b.setRadioGroupId (0x5300);
        // The first button joins on its right, the middle one on both sides and the last on its
        // left. This relies on resized() placing them without gaps.
        b.setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i + 1 < smoothingButtons.size() ? juce::Button::ConnectedOnRight : 0));
        b.setTooltip ("Smooth the balance curve over " + juce::String (widths[i])
                      + ": the broader, the gentler its features. A change searches the recording again.");
        // The callback is looked up at the click, not here, so it may be set after construction;
        // while it is empty a click reports nothing. The index is captured by value because the
        // loop variable is gone by then.
        b.onClick = [this, i] {
            if (onSmoothingChosen)
                onSmoothingChosen (kSmoothingOctaves[i]);
        };
        addChildComponent (b);
    }
}

// Works out the title, the lines and the button flags in locals first, then compares them with
// what is shown. Repeated calls with an unchanged session therefore cost no new layout or repaint.
void LearnPanel::update (const orbane::LearnSession& s, juce::AudioProcessorValueTreeState& store)
{
    using Phase = orbane::LearnSession::Phase;
    const bool match = s.getGoal() == orbane::assistant::Goal::match;
    juce::String newTitle;
    juce::StringArray newLines;
    bool apply = false, discard = false, undo = false, close = false, cancel = false, smoothing = false;

    switch (s.getPhase())
    {
        case Phase::recording:
            // A new recording lifts the mark that keeps an applied result closed, so the next
            // applied result can be shown again.
            appliedClosed = false;
            newTitle = match ? "Listening to match " + s.getReferenceName() : "Listening";
            newLines.add (juce::String (s.recordedSeconds(), 1) + " s of " + juce::String ((int) orbane::LearnSession::kMaxRecordSeconds)
                          + " s recorded from the host's playback");
            newLines.add ("Press Learn again to stop early (at least " + juce::String ((int) orbane::LearnSession::kMinRecordSeconds)
                          + " s).");
            cancel = smoothing = true;
            break;
        case Phase::searching:
            newTitle = match ? "Matching" : "Learning";
            // The total is added only once it is known: "12 of 80" with a plan, plain "12" while
            // searchPlanned() is still 0.
            newLines.add ("Rendering candidate settings through the balancer: " + juce::String (s.searchDone())
                          + (s.searchPlanned() > 0 ? " of " + juce::String (s.searchPlanned()) : juce::String()));
            newLines.add ("Playback is not affected.");
            cancel = smoothing = true;
            break;
        case Phase::result:
        {
            // This phase must come with a stored result, since it is dereferenced at once.
            const auto& r = *s.getResult();
            smoothing = true;
            // With nothing to apply, only Discard and Smoothing are offered. The early break skips
            // the measured figures and leaves apply false.
            if (! s.resultChangesSomething())
            {
                newTitle = "Nothing to change";
                newLines.add (s.getMessage());
                discard = true;
                break;
            }
            newTitle = match ? "Matched: " + s.getReferenceName() : "Learned";
            if (match)
                newLines.add ("Distance to the reference  " + juce::String (r.input.distanceDb, 2) + " dB  ->  "
                              + juce::String (r.result.distanceDb, 2) + " dB");
            newLines.add ("Bumpiness  " + juce::String (r.input.bumpinessDb, 2) + " dB  ->  " + juce::String (r.result.bumpinessDb, 2)
                          + " dB");
            // The level as the plug-in plays the result with Gain Match off.
            const double level = orbane::LearnSession::levelChangeLu (r);
            newLines.add ("Loudness change  " + signedText (level, 2) + " LU   Peak  " + signedText (orbane::LearnSession::peakChangeDb (r), 1)
                          + " dB  (as played with Gain Match off)");
            // The two notes exclude each other: the second is reached only when Apply would not
            // switch Gain Match on itself. The raw parameter value is a float, so 0.5 and above
            // counts as on.
            if (s.applySwitchesGainMatch())
                newLines.add ("Apply also switches Gain Match on, to hold the input's loudness.");
            else if (const auto* gm = store.getRawParameterValue ("gain_match"); gm != nullptr && gm->load() >= 0.5f)
                newLines.add ("Gain Match is on: it holds the input's loudness.");
            // A static curve that restores what a mix took out raises peaks as any EQ does.
            if (match && r.whole.peakRiseDb > 0.05)
                newLines.add ("Peaks  " + signedText (r.whole.peakRiseDb, 1) + " dB at equal loudness (the curve alone "
                              + signedText (r.curvePeakRiseDb, 1) + " dB): the output may clip without a limiter after the plug-in.");
            // This heading is laid out as a sentence. The lines after it begin with three spaces,
            // and layoutText() takes that prefix as the mark of a value for the columns, so the
            // prefix must stay the same in both places.
            newLines.add ("Chosen:");
            for (const auto& c : r.chosen)
                newLines.add ("   " + describe (c, store));
            if (! r.curve.isFlat())
                newLines.add ("   Balance curve  " + signedText (r.curve.largestBoostDb(), 1) + " / " + signedText (r.curve.largestCutDb(), 1)
                              + " dB");
            apply = discard = true;
            break;
        }
        case Phase::idle:
            // A message takes precedence over an applied result: while there is one, the panel
            // offers only OK, without Undo.
            if (s.getMessage().isNotEmpty())
            {
                // The title depends on how the session words its message: text that no longer
                // begins with "Cannot match" would be titled "Learn".
                newTitle = s.isUndoneMessage() ? "Undone" : s.getMessage().startsWith ("Cannot match") ? "Match" : "Learn";
                newLines.add (s.getMessage());
                close = true;
            }
            else if (s.isApplied() && ! appliedClosed)
            {
                newTitle = "Applied";
                // The assistant's own settings; Gain Match, should Apply have switched it on, is told apart.
                newLines.add (juce::String ((int) s.getResult()->chosen.size()) + " settings handed to the host"
                              + (s.getResult()->curve.isFlat() ? "." : ", and the balance curve."));
                if (s.appliedGainMatch())
                    newLines.add ("Gain Match switched on as well: without it the output would be "
                                  + signedText (orbane::LearnSession::levelChangeLu (*s.getResult()), 2) + " LU from the input's loudness.");
                undo = close = true;
            }
            break;
    }

    applyButton.setVisible (apply);
    discardButton.setVisible (discard);
    // The applied state asks for Undo, but the session has the last word. The mask below therefore
    // reads the button's visibility and not the flag.
    undoButton.setVisible (undo && s.canUndo());
    closeButton.setVisible (close);
    cancelButton.setVisible (cancel);
    for (size_t i = 0; i < smoothingButtons.size(); ++i)
    {
        smoothingButtons[i].setVisible (smoothing);
        // Setting the state without notification keeps this refresh from looking like a click and
        // starting another search. The tolerance absorbs rounding in thirds of an octave; a width
        // that matches none of the three leaves all unlit.
        smoothingButtons[i].setToggleState (std::abs (s.getSmoothingOctaves() - kSmoothingOctaves[i]) < 1e-9, juce::dontSendNotification);
    }
    setVisible (newTitle.isNotEmpty());
    // The row is laid out anew whenever a button comes or goes.
    const int shown = (apply ? 1 : 0) | (discard ? 2 : 0) | (undoButton.isVisible() ? 4 : 0) | (close ? 8 : 0) | (cancel ? 16 : 0)
                      | (smoothing ? 32 : 0);
    // The mask has one bit per button or group: a result with Apply, Discard and Smoothing gives 1
    // + 2 + 32 = 35.
    if (newTitle != title || newLines != lines || shown != buttonsShown)
    {
        title = newTitle;
        lines = newLines;
        smoothingShown = smoothing;
        buttonsShown = shown;
        // Called directly because the panel's bounds have not changed. The new lines must be
        // stored before this, as resized() lays them out through layoutText().
        resized();
        repaint();
    }
}

void LearnPanel::resized()
{
    const float s = (float) getHeight() / 460.0f; // design height of the panel
    // At the design height of 460 the strip is 84 high and its inset leaves a row of 56.
    auto row = getLocalBounds().removeFromBottom (juce::roundToInt (84 * s)).reduced (juce::roundToInt (22 * s), juce::roundToInt (14 * s));
    const int w = juce::roundToInt (170 * s), gap = juce::roundToInt (14 * s);
    // Right to left: OK, Cancel and Discard at the far right, Apply beside Discard; Undo at the far
    // left, away from where Apply was.
    for (auto* b : { &cancelButton, &closeButton, &discardButton, &applyButton })
        if (b->isVisible())
        {
            // Each visible button takes the right end of what remains, so hidden ones leave no
            // hole. With a result, Discard gets the last 170 units and Apply ends 184 units from
            // the row's right edge.
            b->setBounds (row.removeFromRight (w));
            row.removeFromRight (gap);
        }
    if (undoButton.isVisible())
        undoButton.setBounds (row.removeFromLeft (w));

    // Smoothing at the left of the row (never shown with Undo): its label, then its choices.
    smoothingLabel = row.removeFromLeft (juce::roundToInt (78 * s));
    row.removeFromLeft (juce::roundToInt (8 * s));
    // Only the choices are narrowed to 40 units high; the label was cut off before this and keeps
    // the full row height.
    row = row.withSizeKeepingCentre (row.getWidth(), juce::roundToInt (40 * s));
    for (size_t i = 0; i < smoothingButtons.size(); ++i)
    {
        smoothingButtons[i].setBounds (row.removeFromLeft (juce::roundToInt ((i + 1 < smoothingButtons.size() ? 56 : 70) * s)));
    }
    layoutText();
}

void LearnPanel::layoutText()
{
    const float s = (float) getHeight() / 460.0f;
    sentences.clear();
    valueCells.clear();
    // These insets repeat those in paint(), so the sentences line up with the title. Change both
    // together.
    auto text = getLocalBounds().toFloat().reduced (2.0f).reduced (26.0f * s, 20.0f * s);
    text.removeFromTop (50.0f * s); // the title's row

    // Sentences first, each wrapped onto as many rows as it needs; then the chosen values.
    juce::StringArray values;
    const float fontHeight = 18.0f * s;
    for (const auto& line : lines)
    {
        if (line.startsWith ("   "))
        {
            values.add (line.trimStart());
            continue;
        }
        juce::AttributedString a;
        a.append (line, juce::Font (fontHeight), kCream.withAlpha (0.9f));
        juce::TextLayout layout;
        layout.createLayout (a, text.getWidth());
        // A one-row sentence takes at least 24 units; a wrapped one takes its measured height plus
        // 5.
        const float h = juce::jmax (24.0f * s, layout.getHeight() + 5.0f * s);
        // The bottom 84 units are kept free for the buttons. At the design height 366 units remain
        // under the title, so 282 can hold sentences: eleven rows of 24. The first sentence that
        // does not fit ends the loop, and the lines after it are not laid out.
        if (text.getHeight() - h < 84.0f * s)
            break;
        sentences.emplace_back (layout, text.removeFromTop (h).withTrimmedTop (3.0f * s));
    }
    if (values.isEmpty())
        return;

    // The values in columns, each as wide as its longest value: the largest font at which they all
    // fit, and at that font as few columns as the rows allow (the last one may be shorter).
    const auto grid = text.withTrimmedBottom (84.0f * s).withTrimmedLeft (14.0f * s);
    const float gap = 18.0f * s;
    // Not under 9 px where that fits; at the smallest scales down to 12/20 of the largest.
    const float largest = 20.0f * s, smallest = juce::jmin (orbane::editor::textPx (13.0f, s), 12.0f * s);
    // The loop has no condition of its own. The step is clamped so that the last try is exactly
    // the smallest font, which is accepted whether it fits or not.
    for (float f = largest;; f = juce::jmax (smallest, f - 1.0f * s))
    {
        const juce::Font font (f);
        const float rowHeight = f * 1.38f;
        // At least one row, so that the division below is never by zero, even when the sentences
        // have used up the height.
        const int maxRows = juce::jmax (1, (int) (grid.getHeight() / rowHeight));
        const int columns = (values.size() + maxRows - 1) / maxRows;
        // Rows are counted again from the columns, to even them out. With room for 3 rows, 4
        // values need 2 columns and become 2 + 2, not 3 + 1; 8 values become 3 + 3 + 2.
        const int rows = (values.size() + columns - 1) / columns;
        std::vector<float> widths ((size_t) columns, 0.0f);
        for (int i = 0; i < values.size(); ++i)
            widths[(size_t) (i / rows)] = juce::jmax (widths[(size_t) (i / rows)], font.getStringWidthFloat (values[i]) + 2.0f);
        float total = gap * (float) (columns - 1);
        for (auto w : widths)
            total += w;
        if (total > grid.getWidth() && f > smallest)
            continue;
        // Only the text widths shrink, the gaps stay. For a grid of 400 with two columns totalling
        // 518, gap included, the factor is (400 - 18) / 500 = 0.764. It is held at 0 should the
        // gaps alone exceed the grid.
        if (total > grid.getWidth())
        {
            // Nothing fits: each column gets its share of the room (the text is squeezed to it).
            const float shrink = (grid.getWidth() - gap * (float) (columns - 1)) / (total - gap * (float) (columns - 1));
            for (auto& w : widths)
                w *= juce::jmax (0.0f, shrink);
        }
        // What room is left goes between the columns, up to a column's worth.
        const float spare = columns > 1 ? juce::jlimit (0.0f, grid.getWidth() / (float) columns, (grid.getWidth() - total) / (float) (columns - 1)) : 0.0f;
        float x = grid.getX();
        for (int c = 0; c < columns; ++c)
        {
            for (int r = 0; r < rows && c * rows + r < values.size(); ++r)
                valueCells.push_back ({ values[c * rows + r],
                                        { x, grid.getY() + rowHeight * (float) r, juce::jmin (widths[(size_t) c], grid.getRight() - x), rowHeight },
                                        f });
            // With columns of 150 and 132 and a gap of 18 in a grid of 400, the spare is 100, so
            // the second column starts at 268 and ends at the right edge.
            x += widths[(size_t) c] + gap + spare;
        }
        return;
    }
}

void LearnPanel::paint (juce::Graphics& g)
{
    const float s = (float) getHeight() / 460.0f;
    const auto b = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (kDisplay.withAlpha (0.94f));
    g.fillRoundedRectangle (b, 14.0f * s);
    g.setColour (kGold.withAlpha (0.8f));
    g.drawRoundedRectangle (b, 14.0f * s, juce::jmax (1.5f, 3.0f * s));

    auto text = b.reduced (26.0f * s, 20.0f * s);
    g.setColour (kGold);
    g.setFont (juce::Font (30.0f * s, juce::Font::bold));
    g.drawText (title.toUpperCase(), text.removeFromTop (42.0f * s), juce::Justification::centredLeft, true);
    if (smoothingShown)
    {
        g.setColour (kGold.withAlpha (0.85f));
        // Not under 9 px where the label's box allows.
        juce::Font font (orbane::editor::textPx (13.0f, s), juce::Font::bold);
        // The label's box shrinks with the panel but the readable minimum does not, so where the
        // word would overflow, the plainly scaled size is used.
        if (font.getStringWidthFloat ("SMOOTHING") > (float) smoothingLabel.getWidth())
            font.setHeight (13.0f * s);
        g.setFont (font);
        g.drawText ("SMOOTHING", smoothingLabel, juce::Justification::centredRight, false);
    }

    for (auto& [layout, area] : sentences)
        layout.draw (g, area);

    g.setColour (kTeal);
    for (const auto& cell : valueCells)
    {
        g.setFont (juce::Font (cell.fontHeight));
        // One line per cell, squeezed to no less than 85 % of its width before it is cut short;
        // this matters for columns narrowed in layoutText().
        g.drawFittedText (cell.text, cell.area.toNearestInt(), juce::Justification::centredLeft, 1, 0.85f);
    }
}
