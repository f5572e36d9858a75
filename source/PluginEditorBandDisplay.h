#pragma once

#include "PluginProcessor.h"

#include <array>

/**
    The band display: per-band input and output bars (the output at the level Gain Match brings
    it to), the correction and target lines, the balance curve (scaled by its amount, on the
    correction's dB axis), the threshold and knee, a frequency/level grid and a pointer readout. It only reads the values the balancer publishes
    and the curve last set on the message thread; painting takes no lock.

    It is opaque, so nothing behind it repaints with it. What does not move (grid, labels, legend)
    is drawn once per size into cached layers; a frame fills the background, draws bars and
    lines as plain rectangles and lays the cached layers over them. The editor's timer calls
    refresh(), which takes a snapshot of the published values and repaints only the parts of
    the display where the snapshot draws differently from the last one.
*/
class BandEditor : public juce::Component
{
public:
    /** Draws what the balancer publishes, with the threshold, knee and curve amount of these
        parameters, and the balance curve when one is given (read on the message thread). */
    BandEditor (const orbane::DisplayState&, const orbane::ParameterView&, const orbane::BalanceCurve* curve = nullptr);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /**
        Takes a snapshot of the published values, which the following paints draw, and returns
        where it draws differently from the previous snapshot: all of the display for the first
        one, nothing when no value changed.
    */
    juce::RectangleList<int> takeSnapshot();

    /** takeSnapshot(), then repaints what changed; false when nothing did. */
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
        /** The balance curve as drawn (each point times the amount), when it is not flat and the
            amount is above 0; all 0 otherwise. */
        bool hasCurve = false;
        std::array<float, orbane::BalanceCurve::kPoints> curveDb {};

        /** Same picture: same band count and bit-identical values in the bands shown. */
        bool sameAs (const Frame&) const noexcept;
        /** Same band count, threshold, knee and curve: only bars and lines may differ. */
        bool sameFrameworkAs (const Frame&) const noexcept;
    };

    /** Transparent picture of parts that do not change, and the areas where it has anything. */
    struct Layer
    {
        juce::Image image;
        juce::RectangleList<int> region;
    };

    void readFrame (Frame&) const noexcept;
    /** Where a band's bars and lines differ between two snapshots, or an empty rectangle. */
    juce::Rectangle<int> changedArea (const Frame& before, const Frame& after, int band) const noexcept;
    /** Top of the pointer readout's box. */
    int readoutBoxY() const noexcept;
    void prepareLayers (float scale);
    /** Draws the frame's curve and its legend entry into the curve layer, unless the layer in
        hand holds that curve at this scale. */
    void prepareCurve (const Frame&, float scale);
    void drawLayer (juce::Graphics&, const Layer&) const;

    const orbane::DisplayState& display;
    const std::atomic<float>* thresholdValue = nullptr;
    const std::atomic<float>* kneeValue = nullptr;
    const std::atomic<float>* curveAmountValue = nullptr;
    const orbane::BalanceCurve* curve = nullptr;
    juce::Point<float> mousePos;
    bool hovering = false;

    Frame snapshot, fresh;
    bool hasSnapshot = false; // until the first refresh(), every paint reads the processor afresh
    Layer legendLayer, gridLayer;
    float layerScale = 0.0f;
    juce::Image thresholdLabel;
    juce::String thresholdText;

    // The balance curve changes far less often than the display repaints: it is drawn once into
    // a layer of its own for the curve (times the amount) and scale it shows.
    Layer curveLayer;
    std::array<float, orbane::BalanceCurve::kPoints> curveLayerDb {};
    float curveLayerScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandEditor)
};
