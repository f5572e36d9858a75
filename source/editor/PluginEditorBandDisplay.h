#pragma once

#include "PluginProcessor.h"

#include <array>
#include <functional>

/**
    The band display, in two views chosen by the tabs in its top left corner.

    Levels: per-band input and output bars (the output at the level Gain Match brings it to;
    grey while bypass or null is on, as nothing is processed then) on the level axis, labelled
    on the left; the correction and target lines and the balance curve (scaled by its amount)
    on the gain axis, labelled on the right; the threshold and knee, a frequency grid, a legend
    and a pointer readout.

    Curve: the balance curve's stored points on a gain axis of their own, which a drag up or
    down bends (the points near the pointer follow with a smooth falloff) and a double-click
    resets under the pointer. The display only reports the edits (onCurveEdit...); the owner
    sets the curve.

    It only reads the values the balancer publishes and the curve last set on the message
    thread; painting takes no lock.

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
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    enum class View
    {
        levels,
        curve
    };
    void setView (View);
    View getView() const noexcept { return view; }
    /** Where the tab of a view sits. */
    juce::Rectangle<int> tabBounds (View) const;

    /** The window's UI scale: the display's texts follow it (as they are at 0.75), never under 9 px. */
    void setUiScale (float uiScale);

    /** Where a point of the curve view lies vertically, for a gain in dB (+-15 dB over the height). */
    float curveViewY (float db) const noexcept;

    /** A hand edit of the balance curve: started (mouse down), the curve as it now stands
        (every move), ended (mouse up). A double-click is a start, a change and an end. */
    std::function<void()> onCurveEditStarted;
    std::function<void (const orbane::BalanceCurve&)> onCurveEdited;
    std::function<void()> onCurveEditEnded;

    /** The curve bent at a position (0...1 over the display's width) by a gain in dB: the
        nearest points by the most, with a smooth falloff to nothing 1/3 octave away; limited to
        +-12 dB. */
    static orbane::BalanceCurve bentCurve (const orbane::BalanceCurve& from, float position, float db) noexcept;
    /** The curve with the points under a position reset toward 0 dB with the same falloff. */
    static orbane::BalanceCurve resetCurveAt (const orbane::BalanceCurve& from, float position) noexcept;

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
        View view = View::levels;
        bool idle = false; // bypass or null: nothing is processed
        float amount = 0.0f; // the curve's amount, 0...1
        std::array<float, orbane::BalanceCurve::kPoints> storedDb {}; // the curve's points as stored
        bool hasThreshold = false, hasKnee = false;
        float threshold = 0.0f, knee = 0.0f;
        std::array<float, orbane::kMaxBands> inA {}, inB {}, outA {}, outB {}, correction {}, target {},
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
    /** Top and height of the pointer readout's box. */
    int readoutBoxY() const noexcept;
    int readoutBoxHeight() const noexcept;
    /** The one-pixel border round the whole display. */
    void paintBorder (juce::Graphics&) const;
    void paintReadout (juce::Graphics&, int cursorX, const juce::String& line1, const juce::String& line2,
                       juce::Colour line2Colour) const;
    void prepareLayers (float scale);
    /** Draws the frame's curve and its legend entry into the curve layer, unless the layer in
        hand holds that curve at this scale. */
    void prepareCurve (const Frame&, float scale);
    void drawLayer (juce::Graphics&, const Layer&) const;
    void paintCurveView (juce::Graphics&, const Frame&);
    juce::Font textFont (float height, bool bold = false) const;
    /** The top row: tabs, legend, state tag. */
    void drawTopRow (juce::Graphics&, const Frame&, juce::RectangleList<int>& region) const;
    float pointerPosition (const juce::MouseEvent&) const noexcept;

    const orbane::DisplayState& display;
    const std::atomic<float>* thresholdValue = nullptr;
    const std::atomic<float>* kneeValue = nullptr;
    const std::atomic<float>* curveAmountValue = nullptr;
    const std::atomic<float>* bypassValue = nullptr;
    const std::atomic<float>* nullValue = nullptr;
    View view = View::levels;
    float textScale = 1.0f;
    // A drag in the curve view: where it started and the curve then.
    bool dragging = false;
    float dragStartY = 0.0f, dragPosition = 0.0f;
    orbane::BalanceCurve dragStartCurve;
    const orbane::BalanceCurve* curve = nullptr;
    juce::Point<float> mousePos;
    bool hovering = false;

    Frame snapshot, fresh;
    bool hasSnapshot = false; // until the first refresh(), every paint reads the processor afresh
    Layer legendLayer, gridLayer;
    float layerScale = 0.0f;
    // What the cached layers were drawn for besides the scale and size.
    View layerView = View::levels;
    bool layerIdle = false, layerHasCurve = false;
    float layerAmount = -1.0f;
    juce::Image thresholdLabel;
    juce::String thresholdText;

    // The balance curve changes far less often than the display repaints: it is drawn once into
    // a layer of its own for the curve (times the amount) and scale it shows.
    Layer curveLayer;
    std::array<float, orbane::BalanceCurve::kPoints> curveLayerDb {};
    float curveLayerScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandEditor)
};
