#pragma once

#include "PluginProcessor.h"

/**
    The band display: per-band input and output bars, the correction and target lines, the
    threshold and knee, a frequency/level grid and a pointer readout. It only reads the values
    the processor publishes; painting takes no lock.
*/
class BandEditor : public juce::Component
{
public:
    explicit BandEditor (OrbaneAudioProcessor&);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    OrbaneAudioProcessor& processor;
    std::atomic<float>* thresholdValue = nullptr;
    std::atomic<float>* kneeValue = nullptr;
    juce::Point<float> mousePos;
    bool hovering = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandEditor)
};
