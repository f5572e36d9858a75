#pragma once

#include "QMProperties.h"

/** Grain-textured rotary knob with a rim, a cream pointer, an accent dot and a value arc. */
class QMKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~QMKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** Rotary vertical drag over -150...+150 degrees, no text box, 180 px for the whole range. */
    static void configureSlider (juce::Slider&);
};
