// Knob and button looks: rendered to pictures and checked at pixels whose colour follows from the
// drawing rules (value arc, bipolar arc, accents, disabled fading, switch plates, captions), plus
// the caption font sizes and the grain texture.

#include "PictureCheck.h"
#include "QMButton.h"
#include "QMKnob.h"
#include "XErrors.h"

#include <cmath>
#include <optional>

using orbane::test::canvas;
using orbane::test::channelDistance;
using orbane::test::ignoreXErrors;
using orbane::test::over;
using orbane::test::pixelNear;
using orbane::test::renderComponent;
using orbane::test::savePicture;

namespace
{
// The backdrops are opaque, so translucent paint such as the track or the shadow mixes with them
// to one predictable colour.
const juce::Colour kKnobBackground (0xff202020);
const juce::Colour kButtonBackground (0xff6a6a6a);
const juce::Colour kCream (0xfff3ecd8);
const juce::Colour kDefaultKnobAccent (0xffe8b54a);
const juce::Colour kDefaultButtonAccent (0xffe85f93);
const juce::Colour kButtonFace (0xffe3d6bd);
// Ink is the colour of outline, shadow and caption. The grain test spells out the same three
// channels as 0x2a, 0x21 and 0x18, so the two must change together.
const juce::Colour kInk (0xff2a2118);
const juce::Colour kTeal (0xff7fd1c2);

// Some tests also use literals that fit this size: the mouse position (60, 60) is the knob's
// centre, and the grain check scans round (45, 40). Changing the size means changing those too.
constexpr int kKnobSize = 120;
constexpr double kPi = 3.14159265358979323846;

// Geometry of a 120 px knob, worked out from the drawing rules.
constexpr double kTrackWidth = 0.075 * kKnobSize;                      // 9
// Half the size, less half the stroke, less a 1 px margin: 60 - 4.5 - 1. The 9 px stroke then
// covers radii 50 to 59, and a sample at this radius falls in its middle, away from the
// antialiased edges.
constexpr double kArcRadius = kKnobSize * 0.5 - kTrackWidth * 0.5 - 1; // 54.5
constexpr double kBodyRadius = kArcRadius - 0.9 * kTrackWidth;         // 46.4
// The sweep runs from -150 to 150 degrees, 300 in all, with twelve o'clock at value 0.5.
constexpr double kStartAngle = -5.0 * kPi / 6.0;
constexpr double kEndAngle = 5.0 * kPi / 6.0;

/** Pixel on the knob's circle of the given radius at an angle in degrees clockwise from twelve. */
juce::Point<int> knobPoint (double radius, double degrees)
{
    const double a = degrees * kPi / 180.0;
    const double c = kKnobSize * 0.5;
    // Screen y grows downwards, so the cosine is subtracted. Rounding down picks the pixel that
    // contains the point: radius 54.5 at 0 degrees gives (60, 5.5), hence pixel (60, 5).
    return { (int) std::floor (c + radius * std::sin (a)), (int) std::floor (c - radius * std::cos (a)) };
}

/** The value angle of a 0...1 knob, in degrees. */
double valueDegrees (double value) { return (kStartAngle + value * (kEndAngle - kStartAngle)) * 180.0 / kPi; }

/** JUCE's brighter (amount): each channel moves towards white by 1 - 1 / (1 + amount). */
juce::Colour brightened (juce::Colour c, double amount)
{
    // The cast cuts off the fraction. With amount 0.04, a channel of 181 becomes 255 - 74 / 1.04 =
    // 183.8, stored as 183.
    const auto ch = [amount] (int v) { return (juce::uint8) (255 - (255 - v) / (1.0 + amount)); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// What the bare track looks like where no arc covers it: cream at 14 % on the backdrop, so red
// goes from 32 to about 61.
const juce::Colour kTrackOnBackground = over (kKnobBackground, kCream, 0.14);

// A slider wired to its own look, ready to render. Both live in one object so that the look
// outlasts the slider's use of it.
struct Knob
{
    // Declared before the slider, so it is constructed first and destroyed last.
    QMKnobLookAndFeel look;
    juce::Slider slider;

    // Properties are set just for the arguments that ask for them. A knob without an accent
    // therefore has no accent property at all and exercises the default colour.
    Knob (double value, bool bipolar = false, std::optional<juce::uint32> accent = {})
    {
        QMKnobLookAndFeel::configureSlider (slider);
        slider.setLookAndFeel (&look);
        // No interval is given, so values are not snapped to steps. The arc threshold cases rely
        // on this, with values as small as 0.0001.
        slider.setRange (0.0, 1.0);
        slider.setValue (value, juce::dontSendNotification);
        slider.setSize (kKnobSize, kKnobSize);
        if (bipolar)
            slider.getProperties().set (qm::kBipolar, true);
        // The colour is stored as an int because juce::var has no unsigned 32-bit form. The cast
        // keeps the bits, although an opaque ARGB value turns negative.
        if (accent)
            slider.getProperties().set (qm::kAccentColour, (int) *accent);
    }

    // The slider must let go of the look before the look is destroyed, because JUCE expects no
    // component to refer to a look that is going away.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    // Paints the slider in its present state, so a test changes enablement or mouse state first
    // and renders afterwards. The picture is passed on for saving before the caller checks it.
    juce::Image render (const juce::String& name)
    {
        auto image = renderComponent (slider, kKnobBackground);
        savePicture (image, name);
        return image;
    }
};

// Puts everything that tells the arc cases apart into the name, so they do not overwrite one
// another: bipolar, 0.25 and -40 degrees give "knob-arc-bipolar-0.250-at--40".
juce::String pictureName (const char* prefix, double value, double degrees, bool bipolar)
{
    return juce::String (prefix) + (bipolar ? "-bipolar-" : "-") + juce::String (value, 3) + "-at-"
           + juce::String (juce::roundToInt (degrees));
}
} // namespace

// Works on a bare slider with no look attached, so what is checked comes from configureSlider or
// from the slider's own defaults.
TEST (KnobLook, ConfigureSliderSetsRotaryDragWithoutTextBox)
{
    juce::Slider slider;
    QMKnobLookAndFeel::configureSlider (slider);

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const auto rotary = slider.getRotaryParameters();
    // 2.6179938 is 5 pi / 6, the same sweep that kStartAngle and kEndAngle describe. If these
    // angles moved, the sample points of the picture tests would no longer match the drawing.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, -2.6179938f);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.6179938f);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (slider.isTextBoxEditable());
    EXPECT_EQ (slider.getTextBoxWidth(), 0);
    EXPECT_EQ (slider.getTextBoxHeight(), 0);
    EXPECT_FALSE (slider.getVelocityBasedMode());
    // With velocity mode off, travel maps straight to value: 180 px of dragging covers the whole
    // range.
    EXPECT_EQ (slider.getMouseDragSensitivity(), 180);
    EXPECT_TRUE (slider.isScrollWheelEnabled());

    // A colour set on the slider itself would take precedence over the look's, so configureSlider
    // must leave these unspecified.
    for (auto id : { juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId,
                     juce::Slider::thumbColourId, juce::Slider::backgroundColourId })
        EXPECT_FALSE (slider.isColourSpecified (id)) << "colour id " << id;
}

// Each case renders a fresh knob and samples one pixel on the arc circle. Where the arc should be
// absent, the test expects the bare track colour, which also proves that the track is drawn there.
TEST (KnobLook, ValueArcFollowsTheValueAndTheBipolarFlag)
{
    struct Case
    {
        bool bipolar;
        double value;
        double degrees; // where on the arc circle to look
        bool accentExpected;
    };
    // The value angle is -150 + 300 * value. Plain 0.5 ends at 0 degrees, so -90 is covered and 90
    // is not. Bipolar 0.25 lies at -75, so the arc spans -75 to 0: -40 is inside, -120 and 40 are
    // outside. The two tiny values are sweeps of 0.0005 and 0.003 rad divided by the full sweep,
    // one on either side of the drawing threshold. The longer one measures just 0.16 px along the
    // circle, so what the sample hits is its cap.
    const Case cases[] = {
        // Plain knob: the arc runs from the start of the sweep to the value.
        { false, 0.0, 0, false },
        { false, 0.0, -100, false },
        { false, 1.0, 0, true },
        { false, 1.0, 130, true },
        { false, 0.5, -90, true },
        { false, 0.5, 90, false },
        // An arc shorter than 0.001 rad is not drawn; a slightly longer one shows its round cap.
        { false, 0.0005 / (kEndAngle - kStartAngle), -150, false },
        { false, 0.003 / (kEndAngle - kStartAngle), -150, true },
        // Bipolar knob: the arc runs between the centre of the sweep and the value.
        { true, 0.5, 0, false },
        { true, 0.5, -60, false },
        { true, 0.5, 60, false },
        { true, 0.0, -90, true },
        { true, 0.0, 90, false },
        { true, 1.0, 90, true },
        { true, 1.0, -90, false },
        { true, 0.25, -40, true },
        { true, 0.25, -120, false },
        { true, 0.25, 40, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bipolar " << c.bipolar << " value " << c.value << " at " << c.degrees);
        Knob knob (c.value, c.bipolar);
        const auto image = knob.render (pictureName ("knob-arc", c.value, c.degrees, c.bipolar));
        const auto p = knobPoint (kArcRadius, c.degrees);
        EXPECT_TRUE (pixelNear (image, p.x, p.y, c.accentExpected ? kDefaultKnobAccent : kTrackOnBackground));
    }
}

// Value 1 puts the arc across the top of the knob and turns the pointer to 150 degrees, so arc,
// dot and pointer can be sampled at separate places in one picture.
TEST (KnobLook, AccentPropertyColoursArcAndDot)
{
    struct Case
    {
        std::optional<juce::uint32> property;
        juce::Colour expected;
    };
    // The first case leaves the property unset and must fall back to the default accent.
    const Case cases[] = {
        { {}, kDefaultKnobAccent },
        { 0xff7fd1c2u, juce::Colour (0xff7fd1c2) },
        { 0xffe85f93u, juce::Colour (0xffe85f93) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.toDisplayString (true).toStdString());
        Knob knob (1.0, false, c.property);
        const auto image = knob.render ("knob-accent-" + c.expected.toDisplayString (false));

        const auto arc = knobPoint (kArcRadius, 0);
        EXPECT_TRUE (pixelNear (image, arc.x, arc.y, c.expected));

        // The dot sits on the pointer at 0.72 R; the pointer itself is cream.
        const double a = valueDegrees (1.0);
        // The dot's centre is 0.72 * 46.4 = 33.4 px out. The pointer is sampled at 23.2 px, well
        // short of the dot, where its own cream shows.
        const auto dot = knobPoint (0.72 * kBodyRadius, a);
        EXPECT_TRUE (pixelNear (image, dot.x, dot.y, c.expected));
        const auto pointer = knobPoint (0.5 * kBodyRadius, a);
        EXPECT_TRUE (pixelNear (image, pointer.x, pointer.y, kCream));
    }
}

// Follows the pointer through the sweep. Value 0.5 points straight up, which puts the dot at (60,
// 26), the pointer sample at (60, 36) and the empty opposite sample at (60, 83).
TEST (KnobLook, PointerAndDotTurnWithTheValue)
{
    for (double value : { 0.0, 0.3, 0.5, 0.8, 1.0 })
    {
        SCOPED_TRACE (value);
        Knob knob (value);
        const auto image = knob.render ("knob-pointer-" + juce::String (value, 1));
        const double a = valueDegrees (value);
        const auto dot = knobPoint (0.72 * kBodyRadius, a);
        EXPECT_TRUE (pixelNear (image, dot.x, dot.y, kDefaultKnobAccent));
        const auto pointer = knobPoint (0.5 * kBodyRadius, a);
        EXPECT_TRUE (pixelNear (image, pointer.x, pointer.y, kCream));
        // Half a turn away the pointer is not there: body, not cream.
        const auto opposite = knobPoint (0.5 * kBodyRadius, a + 180.0);
        // This is a lower bound on the distance from cream, not an exact colour, because the body
        // has a gradient and grain.
        EXPECT_GT (channelDistance (image.getPixelAt (opposite.x, opposite.y), kCream), 100);
    }
}

// Enabled and disabled knobs are compared at the same two points. The enabled pair shows that the
// points do hit arc and track, so a mismatch in the disabled pair comes from the fading.
TEST (KnobLook, DisabledKnobIsDrawnAtReducedOpacity)
{
    const double opacity = 0.45;
    // Track alone (value 0.5, right-hand side) and track under the arc (value 1, top).
    const auto trackPoint = knobPoint (kArcRadius, 90);
    const auto arcPoint = knobPoint (kArcRadius, 0);

    Knob enabled (1.0);
    Knob enabledHalf (0.5);
    const auto enabledImage = enabled.render ("knob-enabled");
    const auto enabledHalfImage = enabledHalf.render ("knob-enabled-half");

    Knob disabled (1.0);
    disabled.slider.setEnabled (false);
    Knob disabledHalf (0.5);
    disabledHalf.slider.setEnabled (false);
    const auto disabledImage = disabled.render ("knob-disabled");
    const auto disabledHalfImage = disabledHalf.render ("knob-disabled-half");

    EXPECT_TRUE (pixelNear (enabledImage, arcPoint.x, arcPoint.y, kDefaultKnobAccent));
    EXPECT_TRUE (pixelNear (enabledHalfImage, trackPoint.x, trackPoint.y, kTrackOnBackground));

    // Opacity applies to every layer separately, not to the finished knob. Red goes from 32 to
    // about 45 for the track at 0.14 * 0.45, then to about 129 with the accent at 0.45 on top.
    // Fading the knob as one flat picture would give 122 instead.
    const auto fadedTrack = over (kKnobBackground, kCream, 0.14 * opacity);
    EXPECT_TRUE (pixelNear (disabledHalfImage, trackPoint.x, trackPoint.y, fadedTrack));
    EXPECT_TRUE (pixelNear (disabledImage, arcPoint.x, arcPoint.y, over (fadedTrack, kDefaultKnobAccent, opacity)));
}

// Calls the drawing method directly, because the graphics context has to be inspected after it
// returns. An opacity left behind would fade whatever is painted next in the same context.
TEST (KnobLook, OpacityIsWholeAgainAfterADisabledKnob)
{
    Knob knob (1.0);
    knob.slider.setEnabled (false);

    // The image starts fully transparent, and pixel (1, 1) lies outside the knob's circle, so its
    // alpha comes from the test's own rectangle alone.
    juce::Image image (juce::Image::ARGB, kKnobSize, kKnobSize, true);
    juce::Graphics g (image);
    knob.look.drawRotarySlider (g, 0, 0, kKnobSize, kKnobSize, 1.0f, -2.6179938f, 2.6179938f, knob.slider);
    // Whatever fill is current afterwards draws opaquely.
    g.fillRect (0, 0, 3, 3);
    // With a leftover opacity of 0.45 the alpha would be about 115.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 255);
}

// Needs a real window, since mouse events are fed in through the component's peer. Three events at
// one spot make up the sequence: hover, press, release. The pointer never moves, so no drag
// changes the value and the dot stays where it was computed.
TEST (KnobLook, HeldMouseButtonBrightensTheAccentButHoverDoesNot)
{
    if (! ignoreXErrors())
        GTEST_SKIP() << "no X library loaded";
    Knob knob (1.0);
    // Creates the native window and with it the peer; without this, getPeer returns null.
    knob.slider.addToDesktop (0);
    knob.slider.setVisible (true);
    auto* peer = knob.slider.getPeer();
    ASSERT_NE (peer, nullptr);

    // The modifiers alone tell the events apart: a left button flag that was not there before is a
    // press, and its absence afterwards is a release.
    const auto send = [peer] (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    const auto arc = knobPoint (kArcRadius, 0);
    const auto dot = knobPoint (0.72 * kBodyRadius, valueDegrees (1.0));

    send ({ 60.0f, 60.0f }, {});
    ASSERT_FALSE (knob.slider.isMouseButtonDown());
    const auto hovered = knob.render ("knob-hovered");
    // Demands the exact accent, as even a slight brightening on hover would be wrong.
    EXPECT_TRUE (pixelNear (hovered, arc.x, arc.y, kDefaultKnobAccent, 0));

    send ({ 60.0f, 60.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    ASSERT_TRUE (knob.slider.isMouseButtonDown());
    const auto held = knob.render ("knob-held");
    // For the accent (232, 181, 74) this gives (232, 183, 80).
    const auto bright = brightened (kDefaultKnobAccent, 0.04);
    EXPECT_TRUE (pixelNear (held, arc.x, arc.y, bright, 1));
    EXPECT_TRUE (pixelNear (held, dot.x, dot.y, bright, 1));
    // Guards the two checks above: if brightening moved the colour by no more than their
    // tolerance, they would also pass on a knob that ignores the press.
    EXPECT_GT (channelDistance (bright, kDefaultKnobAccent), 3);

    // The mouse source belongs to the desktop and outlives this test, so the button is released
    // before the window goes.
    send ({ 60.0f, 60.0f }, {});
    EXPECT_FALSE (knob.slider.isMouseButtonDown());
    knob.slider.removeFromDesktop();
}

// Two knobs with separate looks must match pixel for pixel, so the grain may not depend on the
// instance or on how often it is drawn. The second half makes sure that there is grain to compare.
TEST (KnobLook, SameKnobGivesTheSamePicture)
{
    Knob a (0.37);
    Knob b (0.37);
    const auto first = a.render ("knob-grain-a");
    const auto second = b.render ("knob-grain-b");
    int differing = 0;
    for (int y = 0; y < kKnobSize; ++y)
        for (int x = 0; x < kKnobSize; ++x)
            differing += first.getPixelAt (x, y) != second.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // The grain shows where the body is lightest, round the gradient's highlight (45, 40): a smooth
    // gradient has next to no second difference from pixel to pixel, the grain has plenty.
    int rough = 0;
    for (int y = 30; y < 50; ++y)
        for (int x = 35; x < 55; ++x)
        {
            const auto red = [&first, y] (int px) { return (int) first.getPixelAt (px, y).getRed(); };
            // The second difference cancels any steady slope: reds of 100, 101, 102 give 0, while
            // a darker speck as in 100, 97, 102 gives 8. Values of 3 and more count as rough.
            rough += std::abs (red (x - 1) - 2 * red (x) + red (x + 1)) >= 3 ? 1 : 0;
        }
    EXPECT_GT (rough, 40) << "of 400";
}

// Sizes below 20 merely have to get through drawing, where margins and strokes leave hardly any
// room. From 20 up the accent must be visible.
TEST (KnobLook, SmallKnobsStillDraw)
{
    for (int size : { 4, 8, 12, 20, 32 })
    {
        SCOPED_TRACE (size);
        QMKnobLookAndFeel look;
        juce::Slider slider;
        QMKnobLookAndFeel::configureSlider (slider);
        slider.setLookAndFeel (&look);
        // The range is left at the slider's default, so the maximum is asked for. It carries the
        // arc over the top, where the pixels are examined.
        slider.setValue (slider.getMaximum(), juce::dontSendNotification);
        slider.setSize (size, size);
        const auto image = renderComponent (slider, kKnobBackground);
        savePicture (image, "knob-small-" + juce::String (size));
        slider.setLookAndFeel (nullptr);

        if (size >= 20)
        {
            // A 2 px track at the top carries the accent.
            bool accentSeen = false;
            // Searches the top four rows of the middle column, because on a thin track
            // antialiasing decides which row comes closest to the accent.
            for (int y = 0; y < 4; ++y)
                accentSeen = accentSeen || channelDistance (image.getPixelAt (size / 2, y), kDefaultKnobAccent) < 40;
            EXPECT_TRUE (accentSeen);
        }
    }
}

// Rebuilds the pattern from the same seed and compares it pixel by pixel. The seed, the order of
// the draws and the alpha formula are all part of what is fixed here, so a change to one of them
// in the texture needs the same change in this test.
TEST (GrainTexture, IsTheSeededPatternAndTheSameOnEveryCall)
{
    const auto first = qm::grainTexture();
    const auto second = qm::grainTexture();
    // Stops here on a null image, since the code below reads pixel memory. The format check
    // matters for the same reason: the pixels are read as PixelARGB.
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 96);
    EXPECT_EQ (first.getHeight(), 96);
    EXPECT_EQ (first.getFormat(), juce::Image::ARGB);
    // JUCE's image comparison looks at whether both share the same pixel data, not at equal
    // contents, so a second identical texture would fail.
    EXPECT_TRUE (first == second); // one shared image

    savePicture (first.rescaled (384, 384, juce::Graphics::lowResamplingQuality), "grain-texture-x4");

    juce::Random random (6958359);
    juce::Image::BitmapData pixels (first, juce::Image::BitmapData::readOnly);
    int wrongAlpha = 0, wrongColour = 0, maxAlpha = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
        {
            // One number is drawn per pixel, row by row from the left. Swapping the loops or
            // drawing an extra number would shift the whole sequence.
            const float v = random.nextFloat();
            // Squaring favours faint grain: 0.5 gives 17, not 35, and as nextFloat stays below 1
            // the result cannot exceed 70.
            const int alpha = (int) (v * v * 70.0f);
            maxAlpha = juce::jmax (maxAlpha, alpha);
            // Stored premultiplied: each channel is 0x2a2118's scaled by alpha / 255.
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            wrongAlpha += p->getAlpha() != alpha ? 1 : 0;
            // Allows one step for rounding while premultiplying. At alpha 51, red 0x2a (42) scales
            // to 8.4, so a stored 8 or 9 passes. Alpha itself is not scaled and must match
            // exactly.
            const auto near = [alpha] (int stored, int full) { return std::abs (stored - full * alpha / 255.0) <= 1.0; };
            wrongColour += near (p->getRed(), 0x2a) && near (p->getGreen(), 0x21) && near (p->getBlue(), 0x18) ? 0 : 1;
        }
    EXPECT_EQ (wrongAlpha, 0);
    EXPECT_EQ (wrongColour, 0);
    EXPECT_GE (maxAlpha, 60);
    EXPECT_LE (maxAlpha, 70);
}

//==============================================================================
namespace
{
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 40;

// The button's counterpart to Knob, with the same rule for lifetime: the look is declared first
// and detached in the destructor.
struct Button
{
    QMButtonLookAndFeel look;
    juce::TextButton button;

    explicit Button (const juce::String& text = "Bypass", std::optional<juce::uint32> accent = {})
        : button (text)
    {
        QMButtonLookAndFeel::configureButton (button);
        button.setLookAndFeel (&look);
        button.setSize (kButtonWidth, kButtonHeight);
        if (accent)
            button.getProperties().set (qm::kAccentColour, (int) *accent);
    }

    ~Button() { button.setLookAndFeel (nullptr); }

    // Draws the background without the caption and takes hover and press as arguments, so no
    // window or mouse is needed. Toggle state, enablement and joined edges are read from the
    // button and must be set beforehand.
    juce::Image plate (bool highlighted, bool down, const juce::String& name)
    {
        auto image = canvas (button.getWidth(), button.getHeight(), kButtonBackground);
        {
            juce::Graphics g (image);
            // Red is the fill colour that JUCE passes in. The look is expected to ignore it, and
            // red showing up would fail the colour checks.
            look.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        }
        savePicture (image, name);
        return image;
    }
};

// Inside the plate, clear of its outline and of a centred caption.
constexpr int kFaceX = 12, kFaceY = 20;
} // namespace

// Pressing lights a push button, whereas a switch is lit by its toggle state alone. Hover
// brightens the face as long as the plate is not lit.
TEST (ButtonLook, PlateFillFollowsPressAndSwitchState)
{
    struct Case
    {
        const char* name;
        bool clickingToggles;
        bool toggleState;
        bool highlighted;
        bool down;
        bool accent;
        bool bright;
    };
    // The toggled push button must stay plain, because toggle state counts only when clicking
    // toggles. A switch that is off keeps its plain face even while pressed, and brightens if
    // hovered too.
    const Case cases[] = {
        { "push-up", false, false, false, false, false, false },
        { "push-hover", false, false, true, false, false, true },
        { "push-down", false, false, false, true, true, false },
        { "push-hover-down", false, false, true, true, true, false },
        { "push-toggled-state-ignored", false, true, false, false, false, false },
        { "switch-on", true, true, false, false, true, false },
        { "switch-on-hover", true, true, true, false, true, false },
        { "switch-on-pressed", true, true, true, true, true, false },
        { "switch-off-pressed", true, false, false, true, false, false },
        { "switch-off-hover-pressed", true, false, true, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Button b;
        b.button.setClickingTogglesState (c.clickingToggles);
        b.button.setToggleState (c.toggleState, juce::dontSendNotification);
        const auto image = b.plate (c.highlighted, c.down, juce::String ("button-plate-") + c.name);

        // The accent takes precedence over brightening, so a lit plate looks the same with or
        // without hover. Brightening turns the face (227, 214, 189) into (228, 216, 192), which
        // the tolerance of 1 still tells apart through blue.
        const auto expected =
            c.accent ? kDefaultButtonAccent : (c.bright ? brightened (kButtonFace, 0.06) : kButtonFace);
        EXPECT_TRUE (pixelNear (image, kFaceX, kFaceY, expected, 1));
    }
}

TEST (ButtonLook, AccentPropertyOrDefault)
{
    struct Case
    {
        std::optional<juce::uint32> property;
        juce::Colour expected;
    };
    const Case cases[] = { { {}, kDefaultButtonAccent }, { 0xff7fd1c2u, kTeal }, { 0xfff0c863u, juce::Colour (0xfff0c863) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.toDisplayString (true).toStdString());
        Button b ("Null", c.property);
        // The accent appears on a lit plate, so the button is made a switch and turned on.
        b.button.setClickingTogglesState (true);
        b.button.setToggleState (true, juce::dontSendNotification);
        const auto image = b.plate (false, false, "button-accent-" + c.expected.toDisplayString (false));
        EXPECT_TRUE (pixelNear (image, kFaceX, kFaceY, c.expected, 0));
    }
}

// Inside bounds of 120 by 40 the plate covers x 2 to 117 and y 2 to 37. Shifted by 2 px, its
// shadow reaches the last column and row, 119 and 39, where nothing else is painted.
TEST (ButtonLook, ShadowOutlineAndRoundedCorners)
{
    Button b;
    const auto image = b.plate (false, false, "button-shadow-outline");

    // The shadow shows below and right of the plate, offset by 2 px.
    const auto shadow = over (kButtonBackground, kInk, 0.30);
    EXPECT_TRUE (pixelNear (image, 60, kButtonHeight - 1, shadow));
    EXPECT_TRUE (pixelNear (image, kButtonWidth - 1, 20, shadow));
    // No shadow above or left of the plate.
    EXPECT_TRUE (pixelNear (image, 60, 0, kButtonBackground, 0));
    EXPECT_TRUE (pixelNear (image, 0, 20, kButtonBackground, 0));
    // The outline is 2 px wide on the plate's edge (2 px inside the bounds).
    EXPECT_TRUE (pixelNear (image, 2, 20, kInk, 1));
    EXPECT_TRUE (pixelNear (image, 60, kButtonHeight - 2 - 1, kInk, 1));
    // A corner radius of about 8 px leaves the plate's corner pixel unpainted.
    EXPECT_TRUE (pixelNear (image, 2, 2, kButtonBackground, 8));
}

// Samples at height 20 find the outline's column, and samples at y 2 find the shape of the corner:
// ink there means square, backdrop means rounded.
TEST (ButtonLook, JoinedSidesAreSquareAndReachTheEdge)
{
    // The halves of a selector: a joined side has no rounded corners and its plate and outline run
    // to the edge of the bounds, where the neighbour's outline continues it; the other side keeps
    // its rounded corners and 2 px margin.
    constexpr int W = kButtonWidth, H = kButtonHeight;
    struct Case
    {
        const char* name;
        int edges;
        bool joinedLeft, joinedRight;
    };
    const Case cases[] = {
        { "none", 0, false, false },
        { "right", juce::Button::ConnectedOnRight, false, true },
        { "left", juce::Button::ConnectedOnLeft, true, false },
        { "both", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Button b ("A");
        b.button.setConnectedEdges (c.edges);
        const auto image = b.plate (false, false, juce::String ("button-joined-") + c.name);

        // Left side: outline on the edge (x 0) when joined, else 2 px in, with a rounded corner.
        if (c.joinedLeft)
        {
            EXPECT_TRUE (pixelNear (image, 0, 20, kInk, 1));
            EXPECT_TRUE (pixelNear (image, 0, 2, kInk, 1));
            // A joined outline fills x 0 and 1, so x 3 is already face. On an unjoined side x 3
            // would still be outline, which shows that the plate itself has moved to the edge.
            EXPECT_TRUE (pixelNear (image, 3, 20, kButtonFace, 1));
        }
        else
        {
            EXPECT_TRUE (pixelNear (image, 0, 20, kButtonBackground, 0));
            EXPECT_TRUE (pixelNear (image, 2, 20, kInk, 1));
            EXPECT_TRUE (pixelNear (image, 2, 2, kButtonBackground, 8));
        }

        // Right side, likewise (unjoined, the shadow shows right of the plate).
        if (c.joinedRight)
        {
            EXPECT_TRUE (pixelNear (image, W - 1, 20, kInk, 1));
            EXPECT_TRUE (pixelNear (image, W - 1, 2, kInk, 1));
            // Mirrors the left side: the outline takes the last two columns, 118 and 119, and 116
            // is face.
            EXPECT_TRUE (pixelNear (image, W - 4, 20, kButtonFace, 1));
        }
        else
        {
            EXPECT_TRUE (pixelNear (image, W - 3, 20, kInk, 1));
            EXPECT_TRUE (pixelNear (image, W - 3, 2, kButtonBackground, 8));
            EXPECT_TRUE (pixelNear (image, W - 1, 20, over (kButtonBackground, kInk, 0.30)));
        }

        // Top and bottom are as on any button.
        EXPECT_TRUE (pixelNear (image, 60, 0, kButtonBackground, 0));
        EXPECT_TRUE (pixelNear (image, 60, H - 2 - 1, kInk, 1));
        // The middle of the plate is free to sample because plate() draws no caption.
        EXPECT_TRUE (pixelNear (image, 60, 20, kButtonFace, 1));
    }
}

TEST (ButtonLook, DisabledButtonIsDrawnAtHalfOpacity)
{
    Button enabled;
    Button disabled;
    disabled.button.setEnabled (false);
    const auto on = enabled.plate (false, false, "button-enabled");
    const auto off = disabled.plate (false, false, "button-disabled");

    EXPECT_TRUE (pixelNear (on, kFaceX, kFaceY, kButtonFace, 0));
    // As with the knob, the layers fade separately, so the shadow shines through the
    // half-transparent plate. Red goes from 106 to about 96 with the shadow at 0.15, then to about
    // 162 with the face at 0.5.
    const auto fadedShadow = over (kButtonBackground, kInk, 0.30 * 0.5);
    EXPECT_TRUE (pixelNear (off, kFaceX, kFaceY, over (fadedShadow, kButtonFace, 0.5)));

    // Afterwards, whatever fill is current draws opaquely.
    juce::Image image (juce::Image::ARGB, kButtonWidth, kButtonHeight, true);
    {
        juce::Graphics g (image);
        disabled.look.drawButtonBackground (g, disabled.button, juce::Colours::red, false, false);
        // Each drawing method gets its own probe pixel, painted right after it returns and outside
        // the plate. A leftover opacity of 0.5 would show as an alpha of about 128.
        g.fillRect (0, 0, 1, 1);
        disabled.look.drawButtonText (g, disabled.button, false, false);
        g.fillRect (0, 1, 1, 1);
    }
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (0, 1).getAlpha(), 255);
}

TEST (ButtonLook, CaptionFontHeightFollowsButtonHeightWithinLimits)
{
    struct Case
    {
        int buttonHeight;
        float fontHeight;
    };
    // The height is 0.34 of the button's, kept between 9 and 16. So 40 gives 13.6, 20 would give
    // 6.8 and is raised to 9, and 60 would give 20.4 and is cut to 16. At 47 the result, 15.98, is
    // just under the upper limit.
    const Case cases[] = { { 40, 13.6f }, { 20, 9.0f }, { 60, 16.0f }, { 30, 10.2f },
                           { 47, 15.98f }, { 10, 9.0f }, { 100, 16.0f }, { 0, 9.0f } };

    QMButtonLookAndFeel look;
    juce::TextButton button ("x");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.buttonHeight);
        // The button has no size of its own here; the height passed in decides.
        const auto font = look.getTextButtonFont (button, c.buttonHeight);
        EXPECT_NEAR (font.getHeight(), c.fontHeight, 1.0e-4f);
        EXPECT_TRUE (font.isBold());
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_NEAR (font.getExtraKerningFactor(), 0.06f, 1.0e-6f);
    }
}

// Compares the look's caption with a reference drawn by hand, so no glyph shapes have to be
// described. Passing hover and press as true shows in addition that neither alters the caption.
TEST (ButtonLook, CaptionIsDrawnInUpperCase)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::String shown;
    };
    // The gear sign has no upper case and must come through unchanged.
    const juce::String gear = juce::String::charToString ((juce::juce_wchar) 0x2699);
    const Case cases[] = { { "bypass", "Bypass", "BYPASS" },
                           { "phase", "phase", "PHASE" },
                           { "16k", "16K", "16K" },
                           { "gear", gear, gear } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown.toStdString());
        Button b (c.text);
        const auto bounds = b.button.getLocalBounds();

        auto drawn = canvas (kButtonWidth, kButtonHeight, kButtonFace);
        {
            juce::Graphics g (drawn);
            b.look.drawButtonText (g, b.button, true, true);
        }
        // The same text typed in capitals, drawn by hand with the caption's colour and font.
        auto reference = canvas (kButtonWidth, kButtonHeight, kButtonFace);
        {
            juce::Graphics g (reference);
            g.setColour (kInk);
            // Taking the font from the look keeps this test to letter case, colour and placing;
            // the font itself is checked in the test before.
            g.setFont (b.look.getTextButtonFont (b.button, kButtonHeight));
            g.drawText (c.shown, bounds, juce::Justification::centred, false);
        }
        savePicture (drawn, "button-caption-" + juce::String (c.name));

        int differing = 0;
        for (int y = 0; y < kButtonHeight; ++y)
            for (int x = 0; x < kButtonWidth; ++x)
                differing += drawn.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);

        // Runs where capitals make a difference, so "16K" and the gear skip it.
        if (c.text != c.shown)
        {
            // The comparison can tell cases apart: the text as typed looks different.
            auto asTyped = canvas (kButtonWidth, kButtonHeight, kButtonFace);
            {
                juce::Graphics g (asTyped);
                g.setColour (kInk);
                g.setFont (b.look.getTextButtonFont (b.button, kButtonHeight));
                g.drawText (c.text, bounds, juce::Justification::centred, false);
            }
            // The count of inked pixels rules out that both pictures matched because they were
            // blank, and the count of changed ones that capitals and small letters look alike.
            int inked = 0, changed = 0;
            for (int y = 0; y < kButtonHeight; ++y)
                for (int x = 0; x < kButtonWidth; ++x)
                {
                    inked += channelDistance (drawn.getPixelAt (x, y), kButtonFace) > 100 ? 1 : 0;
                    changed += drawn.getPixelAt (x, y) != asTyped.getPixelAt (x, y) ? 1 : 0;
                }
            EXPECT_GT (inked, 20);
            EXPECT_GT (changed, 20);
        }
    }
}

// Renders through the component itself, so background and caption come together as in use. Most
// cases just have to draw without trouble, including one that is 4 px high.
TEST (ButtonLook, WholeButtonsRender)
{
    struct Case
    {
        const char* text;
        std::optional<juce::uint32> accent;
        bool on;
        bool enabled;
        int height;
    };
    const Case cases[] = {
        { "Bypass", 0xffec6a9cu, true, true, 30 }, { "Null", 0xffe8b54au, false, true, 30 },
        { "4K", 0xff7fd1c2u, true, false, 24 },    { "8K", 0xff7fd1c2u, false, false, 24 },
        { "Update Available", 0xfff0c863u, false, true, 40 }, { "tiny", {}, false, true, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Button b (c.text, c.accent);
        b.button.setClickingTogglesState (true);
        b.button.setToggleState (c.on, juce::dontSendNotification);
        b.button.setEnabled (c.enabled);
        b.button.setSize (kButtonWidth, c.height);
        const auto image = renderComponent (b.button, kButtonBackground);
        savePicture (image, juce::String ("button-whole-") + c.text);

        // A lit, enabled button of sufficient height is checked for its accent, which here means
        // "Bypass". The accent is dereferenced without a test, so a new case meeting these
        // conditions must supply one.
        if (c.height > 20 && c.on && c.enabled)
        {
            // At x 8 the sample lies past the outline, which ends at 3, and left of the centred
            // caption.
            EXPECT_TRUE (pixelNear (image, 8, c.height / 2, juce::Colour (*c.accent), 0));
        }
    }
}

// Gives the button a non-default state first, then checks that every part of it survives the call.
// A property count of 1 also shows that nothing was added beside the accent.
TEST (ButtonLook, ConfigureButtonChangesNothing)
{
    juce::TextButton button ("Phase");
    button.setClickingTogglesState (true);
    button.setToggleState (true, juce::dontSendNotification);
    button.setComponentID ("linphase");
    button.getProperties().set (qm::kAccentColour, (int) 0xff7fd1c2u);

    QMButtonLookAndFeel::configureButton (button);

    EXPECT_EQ (button.getButtonText(), "Phase");
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (button.getComponentID(), "linphase");
    EXPECT_EQ (button.getProperties().size(), 1);
    EXPECT_EQ ((int) button.getProperties()[qm::kAccentColour], (int) 0xff7fd1c2u);
    // Colours set on the button would count as a change too, so none may be specified afterwards.
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                     juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        EXPECT_FALSE (button.isColourSpecified (id));
}

// Values are stored on components under these names, so code that spells a name out, as the last
// check does, depends on the exact text.
TEST (PropertyKeys, HaveTheirNames)
{
    EXPECT_EQ (qm::kAccentColour.toString(), "qmAccentColour");
    EXPECT_EQ (qm::kBipolar.toString(), "qmBipolar");
    EXPECT_TRUE (qm::kAccentColour == juce::Identifier ("qmAccentColour"));
}
