#pragma once

// Helpers for the editor's picture tests: render a component, save the picture for a person to
// look at, and compare pixels with colours worked out independently.

#include "EnvironmentPath.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace orbane::test
{
/** Writes the image to ORBANE_TEST_OUTPUT_DIR/<name>.png. */
inline void savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (environmentPath ("ORBANE_TEST_OUTPUT_DIR"));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, stream));
}

/** The component (and its children) painted over an opaque background, at its own size. */
inline juce::Image renderComponent (juce::Component& component, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

/** An opaque canvas of the given size for drawing look-and-feel calls into directly. */
inline juce::Image canvas (int width, int height, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    return image;
}

/** `top` composited at `alpha` (0...1) over the opaque colour `bottom`, by the textbook formula. */
inline juce::Colour over (juce::Colour bottom, juce::Colour top, double alpha)
{
    const auto mix = [alpha] (int b, int t) { return (juce::uint8) std::lround (b + (t - b) * alpha); };
    return juce::Colour (mix (bottom.getRed(), top.getRed()), mix (bottom.getGreen(), top.getGreen()),
                         mix (bottom.getBlue(), top.getBlue()), (juce::uint8) 255);
}

/** `top` (with its own alpha byte) composited over the opaque colour `bottom`. */
inline juce::Colour over (juce::Colour bottom, juce::Colour top)
{
    return over (bottom, top.withAlpha ((juce::uint8) 255), top.getAlpha() / 255.0);
}

/** Largest difference of any channel, alpha included. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

/** Passes when the pixel (x, y) of the image is within `tolerance` of `expected` in every channel. */
inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected,
                                             int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    if (channelDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true) << " within " << tolerance;
}
} // namespace orbane::test
