#pragma once

#include "PluginProcessor.h"

#include <array>

/**
    The band display: per-band input and output bars, the correction and target lines, the
    threshold and knee, a frequency/level grid and a pointer readout. It only reads the values
    the processor publishes; painting takes no lock.

    It is opaque, so nothing behind it repaints with it. What does not move (grid, labels, legend)
    is drawn once per size into cached layers; a frame fills the background, draws bars and
    lines as plain rectangles and lays the cached layers over them. The editor's timer calls
    refresh(), which repaints only when the published values differ from the last frame drawn.
*/
class BandEditor : public juce::Component
{
public:
    explicit BandEditor (OrbaneAudioProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Repaints if what the processor publishes differs from the last frame drawn; true when it did. */
    bool refresh();

private:
    /** Everything a frame draws from, read once from the processor and the two parameters. */
    struct Frame
    {
        int bands = 0;
        bool hasThreshold = false, hasKnee = false;
        float threshold = 0.0f, knee = 0.0f;
        std::array<float, OrbaneAudioProcessor::kMaxBands> inA {}, inB {}, outA {}, outB {}, correction {}, target {},
            transient {};

        /** Same picture: same band count and bit-identical values in the bands shown. */
        bool sameAs (const Frame&) const noexcept;
    };

    /** Transparent picture of parts that do not change, and the areas where it has anything. */
    struct Layer
    {
        juce::Image image;
        juce::RectangleList<int> region;
    };

    void readFrame (Frame&) const noexcept;
    void prepareLayers (float scale);
    void drawLayer (juce::Graphics&, const Layer&) const;

    OrbaneAudioProcessor& processor;
    std::atomic<float>* thresholdValue = nullptr;
    std::atomic<float>* kneeValue = nullptr;
    juce::Point<float> mousePos;
    bool hovering = false;

    Frame drawn, latest;
    bool hasDrawn = false;
    Layer legendLayer, gridLayer;
    float layerScale = 0.0f;
    juce::Image thresholdLabel;
    juce::String thresholdText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandEditor)
};
