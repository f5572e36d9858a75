#pragma once

// The editor's Learn and Match controls: the Learn button with its progress ring, and the panel
// that shows what is under way, the measured result with Apply / Discard, Undo after Apply, and
// messages. The LearnSession does the work; these only show it and pass the clicks on.

#include "LearnSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

    /** Hides the panel after an applied result until the next learn. */
    bool appliedClosed = false;

private:
    juce::String title;
    juce::StringArray lines;
};
