// Band display, frame by frame: what a snapshot reports as changed, painted over the previous
// picture, must give exactly the picture of a full paint; the cached grid and legend follow the
// size; the display covers every pixel it owns.

#include "PictureCheck.h"
#include "editor/PluginEditorBandDisplay.h"
#include "CoreHarness.h"

#include <cstdio>
#include <random>

using orbane::test::channelDistance;
using orbane::test::renderComponent;
using orbane::test::savePicture;
using orbane::test::setValue;

namespace
{
class BandDisplayFrames : public ::testing::Test
{
protected:
    // What the balancer would publish, the parameters the display reads its threshold, knee and
    // curve amount from, and the balance curve, all owned here and written directly.
    orbane::DisplayState published;
    orbane::ParameterValues values;
    orbane::BalanceCurve curve;
    BandEditor display { published, values.view(), &curve };
    std::mt19937 rng { 20261216 };

    float uniform (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }
    bool chance (double p) { return std::bernoulli_distribution (p) (rng); }

    void setBand (int j, float in, float out, float correction, float target, float transient)
    {
        const auto k = (size_t) j;
        published.inputDbA[k] = in;
        published.inputDbB[k] = in - 3.0f;
        published.outputDbA[k] = out;
        published.outputDbB[k] = out - 3.0f;
        published.correctionDb[k] = correction;
        published.targetDb[k] = target;
        published.transient[k] = transient;
    }

    /** Random values for every band, with silence, clamped lines and bands outside the target window. */
    void randomBands()
    {
        for (int j = 0; j < orbane::kMaxBands; ++j)
            setBand (j, chance (0.1) ? -96.0f : uniform (-70.0f, 5.0f), chance (0.1) ? -96.0f : uniform (-70.0f, 5.0f),
                     uniform (-30.0f, 30.0f), chance (0.2) ? -96.0f : uniform (-28.0f, 28.0f), chance (0.2) ? 0.5f : 0.0f);
    }

    /** A curve with some shape: a slope and two bumps. */
    void shapedCurve()
    {
        for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
            curve.gainsDb[(size_t) i] = -4.0f + 0.15f * (float) i + 6.0f * std::sin ((float) i * 0.2f);
    }

    /** What a tick with audio running brings: most bands move a little, some flip colour or line. */
    void moveSomeBands (int bands)
    {
        for (int j = 0; j < bands; ++j)
        {
            if (chance (0.3))
                continue;
            const auto k = (size_t) j;
            const float in = published.inputDbA[k].load() + uniform (-2.0f, 2.0f);
            float out = published.outputDbA[k].load() + uniform (-2.0f, 2.0f);
            if (chance (0.1))
                out = in + (chance (0.5) ? 3.0f : -3.0f); // colour flips
            float correction = published.correctionDb[k].load();
            if (chance (0.3))
                correction += uniform (-1.5f, 1.5f);
            float target = published.targetDb[k].load();
            if (chance (0.05))
                target = target < -90.0f ? uniform (-20.0f, 20.0f) : -96.0f;
            float transient = published.transient[k].load();
            if (chance (0.1))
                transient = transient > 0.1f ? 0.0f : 0.7f;
            setBand (j, chance (0.03) ? -96.0f : in, out, correction, target, transient);
        }
    }

    juce::Image fullPaint()
    {
        juce::Image image (juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
        juce::Graphics g (image);
        display.paint (g);
        return image;
    }

    static void paintOver (juce::Image& image, BandEditor& d, const juce::RectangleList<int>& region)
    {
        juce::Graphics g (image);
        if (g.reduceClipRegion (region))
            d.paint (g);
    }

    /** Pixels that differ between two pictures, and by how much at most (any channel). */
    struct Difference
    {
        int pixels = 0, largest = 0;
    };

    static Difference compare (const juce::Image& a, const juce::Image& b)
    {
        Difference d;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (const int dist = channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)); dist > 0)
                {
                    ++d.pixels;
                    d.largest = juce::jmax (d.largest, dist);
                }
        return d;
    }
};

juce::MouseEvent moveEvent (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos (x, y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 1, false);
}
} // namespace

TEST_F (BandDisplayFrames, RepaintingWhatChangedGivesTheFullPicture)
{
    struct Case
    {
        int width, height, bands;
        bool hover, curved;
    };
    const Case cases[] = { { 640, 240, 8, false, false },   { 1413, 431, 32, false, false }, { 1413, 431, 128, false, true },
                           { 1413, 431, 32, true, true },   { 200, 90, 128, false, false },  { 301, 157, 4, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height << ", " << c.bands << " bands"
                                         << (c.hover ? ", pointer over it" : "") << (c.curved ? ", with a curve" : ""));
        curve = {};
        if (c.curved)
            shapedCurve();
        setValue (values, "curve_amount", 100.0f);
        BandEditor d (published, values.view(), &curve);
        d.setSize (c.width, c.height);
        published.bandCount = c.bands;
        setValue (values, "threshold", -30.0f);
        setValue (values, "knee", 12.0f);
        randomBands();
        if (c.hover)
            d.mouseMove (moveEvent (d, (float) c.width * 0.6f, (float) c.height * 0.5f));

        // The first snapshot changes everything.
        const auto first = d.takeSnapshot();
        EXPECT_TRUE (first.containsRectangle (d.getLocalBounds()));
        juce::Image shown (juce::Image::ARGB, c.width, c.height, true);
        paintOver (shown, d, first);

        int partial = 0, worst = 0;
        for (int tick = 0; tick < 40; ++tick)
        {
            SCOPED_TRACE (tick);
            moveSomeBands (c.bands);
            if (tick == 25)
                setValue (values, "threshold", -24.0f); // the frame around the bands changes
            if (tick == 30)
                setValue (values, "curve_amount", 60.0f); // the curve moves, or a flat one stays flat

            const auto changed = d.takeSnapshot();
            paintOver (shown, d, changed);
            partial += changed.containsRectangle (d.getLocalBounds()) ? 0 : 1;

            juce::Image full (juce::Image::ARGB, c.width, c.height, true);
            paintOver (full, d, juce::RectangleList<int> (d.getLocalBounds()));
            // Where the edge of a repainted area crosses a partly covered column of a bar, the
            // framework's rasteriser may round that pixel's coverage one step lower than in a
            // whole paint: one level in a channel, never more, and it does not add up over frames.
            const auto diff = compare (shown, full);
            EXPECT_LE (diff.largest, 1);
            EXPECT_LE (diff.pixels, c.width * c.height / 2000);
            if (diff.largest > 1 || diff.pixels > c.width * c.height / 2000)
            {
                savePicture (shown, "band-frames-incremental");
                savePicture (full, "band-frames-full");
                return;
            }
            worst = juce::jmax (worst, diff.pixels);
        }
        // Most ticks repaint less than the whole display.
        EXPECT_GT (partial, 30);
        std::printf ("%dx%d, %d bands%s: at most %d pixels one level off\n", c.width, c.height, c.bands,
                     c.hover ? ", hover" : "", worst);
    }
}

TEST_F (BandDisplayFrames, NothingChangedNothingRepainted)
{
    display.setSize (640, 240);
    published.bandCount = 32;
    randomBands();
    EXPECT_FALSE (display.takeSnapshot().isEmpty());
    EXPECT_TRUE (display.takeSnapshot().isEmpty());
    EXPECT_FALSE (display.refresh());

    // Levels below the bottom of the axis draw the same empty bar.
    published.inputDbA[3] = -80.0f;
    published.inputDbB[3] = -80.0f;
    published.inputDbA[4] = -85.0f;
    published.inputDbB[4] = -85.0f;
    display.takeSnapshot();
    published.inputDbA[3] = -81.0f;
    EXPECT_TRUE (display.takeSnapshot().isEmpty());

    // A moved bar repaints its band's column only, between the old and the new top.
    published.inputDbA[5] = published.inputDbA[5].load() + 1.0f;
    const auto bounds = display.takeSnapshot().getBounds();
    EXPECT_FALSE (bounds.isEmpty());
    EXPECT_GE (bounds.getX(), 5 * 20 - 1);
    EXPECT_LE (bounds.getRight(), 6 * 20 + 1);
    EXPECT_LT (bounds.getHeight(), 240);

    // The threshold, the knee and the band count redraw everything.
    setValue (values, "knee", 3.0f);
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    published.bandCount = 16;
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));

    // With a flat curve the Curve amount changes nothing drawn; with a curve, the curve and its
    // amount redraw everything, and taking the curve away again does too.
    setValue (values, "curve_amount", 40.0f);
    EXPECT_TRUE (display.takeSnapshot().isEmpty());
    shapedCurve();
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    setValue (values, "curve_amount", 41.0f);
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    curve.gainsDb[30] += 0.5f;
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    EXPECT_TRUE (display.takeSnapshot().isEmpty());
    setValue (values, "curve_amount", 0.0f);
    EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    curve = {};
    setValue (values, "curve_amount", 100.0f);
    EXPECT_TRUE (display.takeSnapshot().isEmpty()); // nothing was drawn, nothing is
}

TEST_F (BandDisplayFrames, OpaqueAndCoversEveryPixel)
{
    EXPECT_TRUE (display.isOpaque());
    display.setSize (333, 147);
    published.bandCount = 128;
    randomBands();
    const auto image = renderComponent (display, juce::Colours::magenta);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_GT (channelDistance (image.getPixelAt (x, y), juce::Colours::magenta), 40) << x << ", " << y;
}

TEST_F (BandDisplayFrames, CachedGridAndLegendFollowTheSize)
{
    published.bandCount = 32;
    randomBands();
    setValue (values, "threshold", -20.0f);
    shapedCurve(); // its outline is made for a size too

    // One display painted at one size, then resized, against a display made at the second size.
    display.setSize (640, 240);
    fullPaint();
    for (auto size : { juce::Point<int> (900, 300), juce::Point<int> (320, 120), juce::Point<int> (640, 240) })
    {
        SCOPED_TRACE (size.toString());
        display.setSize (size.x, size.y);
        BandEditor fresh (published, values.view(), &curve);
        fresh.setSize (size.x, size.y);
        juce::Image expected (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (expected);
            fresh.paint (g);
        }
        const auto diff = compare (fullPaint(), expected);
        EXPECT_EQ (diff.pixels, 0);
    }
}

TEST_F (BandDisplayFrames, SharpAtTwiceThePixelDensity)
{
    display.setSize (640, 240);
    published.bandCount = 8;
    for (int j = 0; j < 8; ++j)
        setBand (j, -96.0f, -96.0f, -30.0f, -96.0f, 0.0f);
    setValue (values, "threshold", -6.0f);

    const auto image = display.createComponentSnapshot (display.getLocalBounds(), true, 2.0f);
    savePicture (image, "band-scale-2");
    ASSERT_EQ (image.getWidth(), 1280);

    // The 1 kHz grid line is one display pixel, two image pixels wide, at twice its position,
    // and not smeared into its neighbours.
    const int x = (int) (std::log (1000.0 / 20.0) * 640.0 / 6.907755278982137);
    const auto grid = orbane::test::over (juce::Colour (0xff1a1a1e), juce::Colours::white, 0.05);
    for (int ix : { 2 * x, 2 * x + 1 })
        EXPECT_TRUE (orbane::test::pixelNear (image, ix, 150, grid, 1)) << ix;
    for (int ix : { 2 * x - 1, 2 * x + 2 })
        EXPECT_TRUE (orbane::test::pixelNear (image, ix, 150, juce::Colour (0xff1a1a1e), 0)) << ix;

    // Legend text is drawn at the full density: sharp strokes reach the legend colour.
    int strong = 0;
    for (int y = 8; y < 32; ++y)
        for (int ix = 8; ix < 200; ++ix)
            strong += channelDistance (image.getPixelAt (ix, y), juce::Colour (0xffd0c060).withAlpha (1.0f)) < 90 ? 1 : 0;
    EXPECT_GT (strong, 20);
}
