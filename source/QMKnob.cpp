#include "QMKnob.h"

namespace qm
{
// Created once when the library loads and never destroyed, so a look-and-feel or component
// that outlives static destruction can still refer to them.
const juce::Identifier& kAccentColour = *new juce::Identifier ("qmAccentColour");
const juce::Identifier& kBipolar = *new juce::Identifier ("qmBipolar");

namespace
{
constexpr int kGrainSize = 96;
constexpr juce::int64 kGrainSeed = 6958359;
constexpr juce::uint32 kGrainColour = 0xff2a2118;

juce::Image makeGrainTexture()
{
    juce::Image image (juce::Image::ARGB, kGrainSize, kGrainSize, true);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        juce::Random random (kGrainSeed);
        const juce::Colour grain (kGrainColour);

        // Row-major order of drawing numbers keeps the pattern the same in every process.
        for (int y = 0; y < kGrainSize; ++y)
            for (int x = 0; x < kGrainSize; ++x)
            {
                const float v = random.nextFloat();
                pixels.setPixelColour (x, y, grain.withAlpha ((juce::uint8) (int) (v * v * 70.0f)));
            }
    }
    return image;
}
} // namespace

juce::Image grainTexture()
{
    static const juce::Image texture = makeGrainTexture();
    return texture;
}
} // namespace qm

namespace
{
constexpr juce::uint32 kDefaultKnobAccent = 0xffe8b54a;
constexpr juce::uint32 kCream = 0xfff3ecd8;
constexpr juce::uint32 kBodyInner = 0xff4a4233;
constexpr juce::uint32 kBodyMid = 0xff2f291f;
constexpr juce::uint32 kBodyOuter = 0xff1c1811;
constexpr juce::uint32 kRim = 0xff2a2118;
constexpr float kDisabledOpacity = 0.45f;
constexpr float kRotaryHalfSweep = 2.6179938f; // 5 pi / 6

juce::Colour knobAccent (const juce::Slider& slider)
{
    const auto& value = slider.getProperties()[qm::kAccentColour];
    return value.isVoid() ? juce::Colour (kDefaultKnobAccent) : juce::Colour ((juce::uint32) (int) value);
}
} // namespace

QMKnobLookAndFeel::~QMKnobLookAndFeel() = default;

void QMKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const float size = (float) juce::jmin (width, height);
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;

    auto accent = knobAccent (slider);
    const bool bipolar = (bool) slider.getProperties()[qm::kBipolar];
    if (slider.isMouseButtonDown())
        accent = accent.brighter (0.04f);

    const float trackWidth = juce::jmax (2.0f, 0.075f * size);
    const float arcRadius = size * 0.5f - trackWidth * 0.5f - 1.0f;
    const float bodyRadius = arcRadius - 0.9f * trackWidth;
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // Graphics::setOpacity only rescales the fill that is current at the time of the call, and
    // every step below sets a fill of its own, so the disabled opacity is applied to each fill.
    const bool disabled = ! slider.isEnabled();
    const float opacity = disabled ? kDisabledOpacity : 1.0f;
    const auto faded = [opacity] (juce::Colour c) { return c.withMultipliedAlpha (opacity); };

    if (arcRadius <= 0.0f)
        return; // too small to show anything

    const juce::PathStrokeType stroke (trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (faded (juce::Colour (kCream).withAlpha (0.14f)));
    g.strokePath (track, stroke);

    float from = rotaryStartAngle;
    float to = angle;
    if (bipolar)
    {
        const float mid = rotaryStartAngle + 0.5f * (rotaryEndAngle - rotaryStartAngle);
        from = juce::jmin (mid, angle);
        to = juce::jmax (mid, angle);
    }

    if (std::abs (to - from) > 0.001f)
    {
        juce::Path valueArc;
        valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, from, to, true);
        g.setColour (faded (accent));
        g.strokePath (valueArc, stroke);
    }

    // Below about 8 px across the body would have a negative radius: keep just the track and arc.
    if (bodyRadius > 0.0f)
    {
        const float r = bodyRadius;
        const juce::Rectangle<float> body (cx - r, cy - r, 2.0f * r, 2.0f * r);

        juce::ColourGradient gradient (juce::Colour (kBodyInner), cx - 0.32f * r, cy - 0.44f * r,
                                       juce::Colour (kBodyOuter), cx, cy, true);
        gradient.addColour (0.55, juce::Colour (kBodyMid));
        g.setGradientFill (gradient);
        g.setOpacity (opacity);
        g.fillEllipse (body);

        juce::Path bodyPath;
        bodyPath.addEllipse (body);
        const auto bounds = bodyPath.getBounds();
        g.setTiledImageFill (qm::grainTexture(), (int) bounds.getX(), (int) bounds.getY(), 0.55f * opacity);
        g.fillPath (bodyPath);

        g.setColour (faded (juce::Colour (kRim)));
        g.drawEllipse (body, 1.5f);

        const float d = juce::jmax (0.0f, 2.0f * r - 3.0f);
        g.setColour (faded (juce::Colours::black.withAlpha (0.35f)));
        g.drawEllipse ({ cx - r + 1.5f, cy - r + 1.5f, d, d }, 1.5f);

        const float s = std::sin (angle);
        const float c = std::cos (angle);
        g.setColour (faded (juce::Colour (kCream)));
        g.drawLine (cx + 0.28f * r * s, cy - 0.28f * r * c, cx + 0.86f * r * s, cy - 0.86f * r * c,
                    juce::jmax (1.5f, 0.045f * size));

        const float dot = juce::jmax (1.3f, 0.035f * size);
        const float px = cx + 0.72f * r * s;
        const float py = cy - 0.72f * r * c;
        g.setColour (faded (accent));
        g.fillEllipse (px - dot, py - dot, 2.0f * dot, 2.0f * dot);
    }

    if (disabled)
        g.setOpacity (1.0f);
}

void QMKnobLookAndFeel::configureSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // Angles run clockwise from twelve o'clock, so the sweep is symmetric about the top. JUCE 7
    // asserts (debug builds only) on negative angles; drawing and dragging handle them fine.
    slider.setRotaryParameters (-kRotaryHalfSweep, kRotaryHalfSweep, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setVelocityBasedMode (false);
    slider.setMouseDragSensitivity (180);
    slider.setScrollWheelEnabled (true);
}
