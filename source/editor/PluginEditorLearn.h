#pragma once

// The editor's Learn and Match controls: the Learn button with its progress ring, and the panel
// that shows what is under way, the measured result with Apply / Discard, Undo after Apply, and
// messages, with the curve's Smoothing under them. The LearnSession does the work; these
// only show it and pass the clicks on.
//
// The buttons share one row at the panel's foot: Apply and Discard at the right, Undo at the left,
// so that a second click on Apply's spot after Apply does nothing; Smoothing sits at the left
// while there is no Undo.

#include "learn/LearnSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

/** A text button with a ring at its left that fills as the recording does. */
class LearnButton : public juce::TextButton
{
public:
    LearnButton();

    /** 0..1 of the ring filled; below 0 hides the ring. */
    void setProgress (float p);
    float getProgress() const noexcept { return progress; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    float progress = -1.0f;
};

/** The panel over the band display while a learn is under way, its result and its messages. */
class LearnPanel : public juce::Component
{
public:
    LearnPanel();

    /** Shows the session's state; hides itself when there is nothing to show. */
    void update (const orbane::LearnSession&, juce::AudioProcessorValueTreeState&);

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::StringArray& getLines() const noexcept { return lines; }

    juce::TextButton applyButton { "Apply" }, discardButton { "Discard" }, undoButton { "Undo learn" }, closeButton { "OK" },
        cancelButton { "Cancel" };

    /** The Smoothing choices, in octaves, and their buttons (shown while listening, searching
        and with a result); a click passes its width to onSmoothingChosen. */
    static constexpr std::array<double, 3> kSmoothingOctaves { 1.0 / 3.0, 2.0 / 3.0, 1.0 };
    std::array<juce::TextButton, 3> smoothingButtons;
    std::function<void (double octaves)> onSmoothingChosen;

    /** A chosen value and where it is drawn (in the panel's coordinates), with its font height. */
    struct ValueCell
    {
        juce::String text;
        juce::Rectangle<float> area;
        float fontHeight;
    };
    /** The chosen values as last laid out: in as many columns as the room above the buttons asks
        for, each column as wide as its longest value, the font as large as lets them all fit. */
    const std::vector<ValueCell>& getValueCells() const noexcept { return valueCells; }

    /** Hides the panel after an applied result until the next learn. */
    bool appliedClosed = false;

private:
    void layoutText();

    juce::String title;
    juce::StringArray lines;
    bool smoothingShown = false;
    int buttonsShown = 0;
    juce::Rectangle<int> smoothingLabel;
    std::vector<std::pair<juce::TextLayout, juce::Rectangle<float>>> sentences;
    std::vector<ValueCell> valueCells;
};
