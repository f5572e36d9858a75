#pragma once

#include "QMProperties.h"

/** Light rounded plate with a drop shadow; fills with its accent when down or on. */
class QMButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~QMButtonLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    /** Called once for every text button of the editor; changes nothing on the button. */
    static void configureButton (juce::Button&);
};
