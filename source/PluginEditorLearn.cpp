// The Learn button's ring and the Learn panel: what they show for each phase of a learn.

#include "PluginEditorLearn.h"
#include "PluginEditorDesign.h"
#include "QMButton.h"

#include <cmath>

using namespace orbane::editor;

namespace
{
// A negative number brings its own minus; zero counts as positive and reads "+0.0" at one decimal.
juce::String signedText (double v, int decimals) { return (v >= 0.0 ? "+" : "") + juce::String (v, decimals); }

/** "Threshold  -44.0 dB": the parameter's name and the chosen value as the knob's readout shows it. */
juce::String describe (const orbane::assistant::ChosenValue& c, juce::AudioProcessorValueTreeState& store)
{
    // An id without a parameter in the store still gets a line, made from the id and the value's
    // own text.
    auto* param = store.getParameter (c.id);
    if (param == nullptr)
        return c.id + " " + c.text();
    // valueText() takes a normalised value, so the chosen one is converted to 0...1 here and back
    // to the parameter's range there.
    return param->getName (40) + "  " + valueText (*param, param->convertTo0to1 ((float) c.value));
}
} // namespace

//==============================================================================
LearnButton::LearnButton() : juce::TextButton ("Learn") {}

// A negative value means idle and shows the dot, 0 the bare track, and 1 or more a full ring. The
// comparison makes repeated calls with the same value cost no repaint.
void LearnButton::setProgress (float p)
{
    if (p != progress)
    {
        progress = p;
        repaint();
    }
}

// The look and feel draws only the background; ring and text are drawn here, in that order, from
// one area that the ring's slot is cut from.
void LearnButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    lf.drawButtonBackground (g, *this, findColour (buttonColourId), highlighted, down);

    auto area = getLocalBounds().toFloat().reduced (4.0f);
    const float d = area.getHeight() * 0.62f;
    // removeFromLeft() also shrinks area, so the text is later centred in what is left beside the
    // ring. With an area 40 high, d is 24.8 and the slot 36.8 wide.
    const auto ringArea = area.removeFromLeft (d + area.getHeight() * 0.3f).withSizeKeepingCentre (d, d);
    const auto ink = juce::Colour (0xff2a2118).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f);
    const float stroke = juce::jmax (2.0f, d * 0.16f);

    // The ring: a faint track, filled clockwise from the top as the recording grows; a dot when idle.
    if (progress >= 0.0f)
    {
        juce::Path track;
        // The radius runs to the middle of the stroke, so half a stroke is taken off to keep the
        // ring's outer edge within ringArea.
        track.addCentredArc (ringArea.getCentreX(), ringArea.getCentreY(), d / 2 - stroke / 2, d / 2 - stroke / 2, 0.0f, 0.0f,
                             juce::MathConstants<float>::twoPi, true);
        g.setColour (ink.withAlpha (0.25f));
        g.strokePath (track, juce::PathStrokeType (stroke));
        if (progress > 0.0f)
        {
            juce::Path arc;
            // Angles count clockwise from the top: progress 0.25 ends at three o'clock. The limit
            // keeps values above 1 from going round again.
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
    // Under any other look and feel the cast gives null and the text keeps the font already set in
    // the graphics context.
    if (auto* qm = dynamic_cast<QMButtonLookAndFeel*> (&lf))
        g.setFont (qm->getTextButtonFont (*this, getHeight()));
    g.drawText (getButtonText().toUpperCase(), area.toNearestInt(), juce::Justification::centred, false);
}

//==============================================================================
LearnPanel::LearnPanel()
{
    // addChildComponent() adds the buttons hidden; update() shows the ones the current phase
    // needs.
    for (auto* b : { &applyButton, &discardButton, &undoButton, &closeButton, &cancelButton })
    {
        QMButtonLookAndFeel::configureButton (*b);
        addChildComponent (*b);
    }
    applyButton.getProperties().set (qm::kAccentColour, accentVar (kBrassGroupAccent));
    applyButton.setTooltip ("Hand the chosen settings to the host, as if set by hand (the host can undo it).");
    discardButton.setTooltip ("Forget this result; nothing changes.");
    undoButton.setTooltip ("Put back the settings from before Apply.");
}

// Builds the title, lines and button flags for the session's phase in locals, then applies them
// together at the end. An empty title hides the panel, so a phase that should show something must
// set one. It can be called repeatedly, as unchanged text causes no new layout or repaint.
void LearnPanel::update (const orbane::LearnSession& s, juce::AudioProcessorValueTreeState& store)
{
    using Phase = orbane::LearnSession::Phase;
    const bool match = s.getGoal() == orbane::assistant::Goal::match;
    juce::String newTitle;
    juce::StringArray newLines;
    bool apply = false, discard = false, undo = false, close = false, cancel = false;

    switch (s.getPhase())
    {
        case Phase::recording:
            // A new recording clears the note that the Applied message was closed, so the message
            // can appear again for the next result.
            appliedClosed = false;
            newTitle = match ? "Listening to match " + s.getReferenceName() : "Listening";
            newLines.add (juce::String (s.recordedSeconds(), 1) + " s of " + juce::String ((int) orbane::LearnSession::kMaxRecordSeconds)
                          + " s recorded from the host's playback");
            newLines.add ("Press Learn again to stop early (at least " + juce::String ((int) orbane::LearnSession::kMinRecordSeconds)
                          + " s).");
            cancel = true;
            break;
        case Phase::searching:
            newTitle = match ? "Matching" : "Learning";
            // The total is left out while it is still 0: "12 of 80" with a plan, just "12"
            // without.
            newLines.add ("Rendering candidate settings through the balancer: " + juce::String (s.searchDone())
                          + (s.searchPlanned() > 0 ? " of " + juce::String (s.searchPlanned()) : juce::String()));
            newLines.add ("Playback is not affected.");
            cancel = true;
            break;
        case Phase::result:
        {
            // Dereferenced unchecked: this phase relies on the session holding a result.
            const auto& r = *s.getResult();
            // With nothing to apply, only Discard is offered and the session's message gives the
            // explanation.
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
            newLines.add ("Loudness change  " + signedText (r.result.loudnessLu, 2) + " LU   Peak  " + signedText (r.result.peakRiseDb, 1)
                          + " dB  (at equal loudness)");
            newLines.add ("Chosen:");
            // The three leading spaces are a marker, not just an indent: paint() collects lines
            // that start with them for the columns and wraps the others as sentences.
            for (const auto& c : r.chosen)
                newLines.add ("   " + describe (c, store));
            if (! r.curve.isFlat())
                newLines.add ("   Balance curve  " + signedText (r.curve.largestBoostDb(), 1) + " / " + signedText (r.curve.largestCutDb(), 1)
                              + " dB");
            apply = discard = true;
            break;
        }
        case Phase::idle:
            // A message takes precedence over the applied state. With neither, the title stays
            // empty and the panel hides.
            if (s.getMessage().isNotEmpty())
            {
                newTitle = s.getMessage().startsWith ("Cannot match") ? "Match" : "Learn";
                newLines.add (s.getMessage());
                close = true;
            }
            else if (s.isApplied() && ! appliedClosed)
            {
                newTitle = "Applied";
                // The result is read again after Apply, so the session has to keep it for as long
                // as isApplied() is true.
                newLines.add (juce::String ((int) s.getResult()->chosen.size()) + " settings handed to the host"
                              + (s.getResult()->curve.isFlat() ? "." : ", and the balance curve."));
                undo = close = true;
            }
            break;
    }

    applyButton.setVisible (apply);
    discardButton.setVisible (discard);
    undoButton.setVisible (undo && s.canUndo());
    closeButton.setVisible (close);
    cancelButton.setVisible (cancel);
    setVisible (newTitle.isNotEmpty());
    // The buttons' visibility is set before this, because resized() gives room only to visible
    // ones.
    if (newTitle != title || newLines != lines)
    {
        title = newTitle;
        lines = newLines;
        resized();
        repaint();
    }
}

void LearnPanel::resized()
{
    // Scales by the panel's own height; 460 has to match the height the editor's layout gives it.
    // paint() uses the same factor.
    const float s = (float) getHeight() / 460.0f; // design height of the panel
    auto row = getLocalBounds().removeFromBottom (juce::roundToInt (84 * s)).reduced (juce::roundToInt (22 * s), juce::roundToInt (14 * s));
    const int w = juce::roundToInt (170 * s), gap = juce::roundToInt (14 * s);
    // Placed from the right edge inwards, so the list runs opposite to the screen: Apply ends up
    // left of Discard, and Undo left of Close. Hidden buttons leave no gap.
    for (auto* b : { &cancelButton, &closeButton, &undoButton, &discardButton, &applyButton })
        if (b->isVisible())
        {
            b->setBounds (row.removeFromRight (w));
            row.removeFromRight (gap);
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
    text.removeFromTop (8.0f * s);

    // Sentences first, each wrapped onto as many rows as it needs; then the chosen values in as
    // many columns as the room above the buttons asks for.
    juce::StringArray values;
    for (const auto& line : lines)
    {
        if (line.startsWith ("   "))
        {
            values.add (line.trimStart());
            continue;
        }
        juce::AttributedString a;
        a.append (line, juce::Font (21.0f * s), kCream.withAlpha (0.9f));
        juce::TextLayout layout;
        layout.createLayout (a, text.getWidth());
        // A sentence on one row still takes 29 units, which keeps the spacing even; wrapped ones
        // take their measured height plus 8.
        const float h = juce::jmax (29.0f * s, layout.getHeight() + 8.0f * s);
        // Stops before a sentence would reach into the 84 units kept for the buttons. The break
        // ends the whole loop, so lines after it, values included, are not shown.
        if (text.getHeight() - h < 84.0f * s)
            break;
        layout.draw (g, text.removeFromTop (h).withTrimmedTop (4.0f * s));
    }
    if (values.isEmpty())
        return;

    auto grid = text.withTrimmedBottom (84.0f * s).withTrimmedLeft (14.0f * s);
    const float rowHeight = 27.0f * s;
    // At least one row, as the count is a divisor below.
    const int rows = juce::jmax (1, (int) (grid.getHeight() / rowHeight));
    // Rounds up: 13 values in 5 rows need (13 + 4) / 5 = 3 columns, which also selects the smaller
    // font.
    const int columns = (values.size() + rows - 1) / rows;
    const float columnWidth = grid.getWidth() / (float) columns;
    g.setColour (kTeal);
    g.setFont (juce::Font ((columns > 2 ? 17.0f : 20.0f) * s));
    for (int i = 0; i < values.size(); ++i)
    {
        // Fills each column downwards before the next: with 5 rows, value 7 goes to column 1, row
        // 2, both counted from 0.
        const juce::Rectangle<float> cell (grid.getX() + columnWidth * (float) (i / rows), grid.getY() + rowHeight * (float) (i % rows),
                                           columnWidth - 8.0f * s, rowHeight);
        // Text too long for its cell stays on one line and may be squeezed to 85 % of its width.
        g.drawFittedText (values[i], cell.toNearestInt(), juce::Justification::centredLeft, 1, 0.85f);
    }
}
