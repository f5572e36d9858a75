/*
 * Paints text buttons in two steps, the plate with its shadow and outline and then the caption on
 * top. It keeps no state of its own: the look follows from the button's size, its enabled, toggle
 * and connected-edge flags, and an accent colour stored in its properties. Sizes scale with the
 * button's height within limits, and a disabled button is drawn with each colour at half its
 * opacity.
 */
#include "QMButton.h"

namespace
{
constexpr juce::uint32 kDefaultButtonAccent = 0xffe85f93;
constexpr juce::uint32 kButtonFace = 0xffe3d6bd;
constexpr juce::uint32 kButtonInk = 0xff2a2118; // shadow, outline and caption
constexpr float kDisabledOpacity = 0.5f;

// A juce::var has no unsigned 32-bit type, so the ARGB value is held as an int. Casting through
// int first brings back the same bits, even for opaque colours, which are negative as an int. An
// unset property reads as void and gives the default.
juce::Colour buttonAccent (const juce::Button& button)
{
    const auto& value = button.getProperties()[qm::kAccentColour];
    return value.isVoid() ? juce::Colour (kDefaultButtonAccent) : juce::Colour ((juce::uint32) (int) value);
}

juce::Font captionFont (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::bold))
        .withExtraKerningFactor (0.06f);
#else
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::bold)
        .withExtraKerningFactor (0.06f);
#endif
}
} // namespace

QMButtonLookAndFeel::~QMButtonLookAndFeel() = default;

// Paints back to front: shadow, face, outline. The order matters because each layer covers part of
// the one before.
void QMButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // A switch shows its state, not the press: it fills with the accent only while it is on.
    const bool isDown = button.getClickingTogglesState() ? button.getToggleState() : shouldDrawButtonAsDown;
    const auto accent = buttonAccent (button);

    // The 2 px inset leaves room inside the component for the shadow's 2 px offset and the outer
    // half of the outline.
    auto r = button.getLocalBounds().toFloat().reduced (2.0f);
    // A 40 px high button leaves 36 px here: the corner is 7.92 px, while the outline would be
    // 1.62 px and is raised to 2.
    const float corner = juce::jmax (4.0f, 0.22f * r.getHeight());
    const float outline = juce::jmax (2.0f, 0.045f * r.getHeight());

    // A side joined to a neighbour (the halves of a selector) is square and reaches the edge, where
    // the two outlines meet as one line.
    const bool joinedLeft = button.isConnectedOnLeft(), joinedRight = button.isConnectedOnRight();
    if (joinedLeft)
        r.setLeft (0.0f);
    if (joinedRight)
        r.setRight ((float) button.getWidth());
    // The four flags are top left, top right, bottom left and bottom right, so a joined side loses
    // both of its curves.
    const auto plate = [&] (juce::Rectangle<float> area) {
        juce::Path p;
        p.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), corner, corner, ! joinedLeft,
                               ! joinedRight, ! joinedLeft, ! joinedRight);
        return p;
    };
    const bool joined = joinedLeft || joinedRight;

    // Graphics::setOpacity only rescales the current fill, so the disabled opacity goes on each colour.
    const bool disabled = ! button.isEnabled();
    const float opacity = disabled ? kDisabledOpacity : 1.0f;

    const auto fill = [&] (juce::Rectangle<float> area) {
        if (joined)
            g.fillPath (plate (area));
        else
            g.fillRoundedRectangle (area, corner);
    };

    // The alphas multiply: a disabled button's shadow is drawn at 0.15.
    g.setColour (juce::Colour (kButtonInk).withAlpha (0.30f).withMultipliedAlpha (opacity));
    fill (r.translated (2.0f, 2.0f));

    // Hovering lightens only the resting face; a pressed or switched-on button keeps its plain
    // accent.
    auto face = isDown ? accent : juce::Colour (kButtonFace);
    if (! isDown && shouldDrawButtonAsHighlighted)
        face = face.brighter (0.06f);
    g.setColour (face.withMultipliedAlpha (opacity));
    fill (r);

    g.setColour (juce::Colour (kButtonInk).withMultipliedAlpha (opacity));
    if (joined)
        g.strokePath (plate (r), juce::PathStrokeType (outline));
    else
        g.drawRoundedRectangle (r, corner, outline);

    // Leaves the current fill opaque for later drawing in this context.
    if (disabled)
        g.setOpacity (1.0f);
}

// A 30 px button gets a 10.2 px caption; the limits take over below about 26 px and above about 47
// px.
juce::Font QMButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return captionFont (juce::jlimit (9.0f, 16.0f, 0.34f * (float) buttonHeight));
}

// The caption is upper-cased only for drawing, so the button's own text stays as set. Hover and
// press do not alter it, and text that is too long gets no ellipsis.
void QMButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool disabled = ! button.isEnabled();
    const float opacity = disabled ? kDisabledOpacity : 1.0f;

    g.setColour (juce::Colour (kButtonInk).withMultipliedAlpha (opacity));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawText (button.getButtonText().toUpperCase(), button.getLocalBounds(), juce::Justification::centred, false);

    if (disabled)
        g.setOpacity (1.0f);
}

void QMButtonLookAndFeel::configureButton (juce::Button&) {}
