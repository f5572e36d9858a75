// Band display: fed with known published values, rendered to pictures and checked at pixels whose
// colour follows from the drawing rules: bar colours and heights, threshold and knee, correction
// and target segments, the balance curve, grid, legend and the pointer readout.

#include "PictureCheck.h"
#include "editor/PluginEditorBandDisplay.h"
#include "CoreHarness.h"

#include <cmath>

namespace orbane::banddisplay
{
juce::String frequencyText (float hz);
juce::String levelText (float inDb, float outDb);
} // namespace orbane::banddisplay

using orbane::test::channelDistance;
using orbane::test::over;
using orbane::test::pixelNear;
using orbane::test::renderComponent;
using orbane::test::savePicture;
using orbane::test::setValue;

namespace
{
constexpr int W = 640;
constexpr int H = 240;
constexpr int kBands = 8;
constexpr double kBandWidth = (double) W / kBands; // 80
constexpr double kLogSpan = 6.907755278982137;    // ln 1000

const juce::Colour kBackground (0xff1a1a1e);
const juce::Colour kInputBar (0x22607090);
const juce::Colour kRed (0x33e05858);
const juce::Colour kBlue (0x335090e0);
const juce::Colour kGreen (0x3358c878);
const juce::Colour kAmber (0x44e0a030);
const juce::Colour kCorrection (0xffd0c060);
const juce::Colour kTarget (0xff40c0c0);
const juce::Colour kCurve (0xffb48cf0);
const juce::Colour kThreshold (0xffcc4444);
const juce::Colour kKneeZone (0x18cc4444);
const juce::Colour kKneeLine (0x55cc4444);
const juce::Colour kReadoutBox (0xdd101014);

const double kTickHz[] = { 50, 100, 200, 500, 1000, 2000, 5000, 10000 };

double tickX (double hz) { return std::log (hz / 20.0) * W / kLogSpan; }

bool nearTick (int x)
{
    for (double hz : kTickHz)
        if (std::abs (x - (int) tickX (hz)) < 3)
            return true;
    return false;
}

/** A column inside [from, to) of band j (offsets from its left edge) that no grid line crosses. */
int clearColumn (int band, int from, int to)
{
    for (int x = (int) (band * kBandWidth) + from; x < (int) (band * kBandWidth) + to; ++x)
        if (! nearTick (x))
            return x;
    ADD_FAILURE() << "no clear column in band " << band;
    return 0;
}

/** Output bars cover [x + 39.5, x + 79) of an 80 px band; input bars [x, x + 39.5). */
int outputColumn (int band) { return clearColumn (band, 45, 76); }
int inputColumn (int band) { return clearColumn (band, 4, 36); }

/** Row of a level on the -60...0 dB axis, in single precision like the display's drawing. */
int levelRow (float db) { return (int) ((1.0f - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f)) * (float) H); }

juce::MouseEvent pointerEvent (juce::Component& c, float x, float y, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos (x, y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 1, false);
}

class BandDisplay : public ::testing::Test
{
protected:
    // What the balancer would publish, the parameters the display reads its threshold, knee and
    // curve amount from, and the balance curve, all owned here and written directly.
    orbane::DisplayState published;
    orbane::ParameterValues values;
    orbane::BalanceCurve curve;
    BandEditor display { published, values.view(), &curve };

    void SetUp() override
    {
        display.setSize (W, H);
        published.bandCount = kBands;
        for (int j = 0; j < orbane::kMaxBands; ++j)
            setBand (j, -96.0f, -96.0f, -96.0f, -96.0f);
        setThreshold (-24.0f, 0.0f);
    }

    void setBand (int j, float inA, float inB, float outA, float outB, float correction = 0.0f,
                  float target = -96.0f, float transient = 0.0f)
    {
        const auto k = (size_t) j;
        published.inputDbA[k] = inA;
        published.inputDbB[k] = inB;
        published.outputDbA[k] = outA;
        published.outputDbB[k] = outB;
        published.correctionDb[k] = correction;
        published.targetDb[k] = target;
        published.transient[k] = transient;
    }

    void setThreshold (float thresholdDb, float kneeDb)
    {
        setValue (values, "threshold", thresholdDb);
        setValue (values, "knee", kneeDb);
    }

    juce::Image render (const juce::String& name)
    {
        auto image = renderComponent (display, juce::Colours::magenta);
        savePicture (image, "band-" + name);
        return image;
    }

    /** Painted with a 4 px margin, so what straddles the edges is seen whole: row r is at r + 4. */
    juce::Image renderWithMargin (const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, W + 8, H + 8, true);
        {
            juce::Graphics g (image);
            g.setOrigin (4, 4);
            display.paint (g);
        }
        savePicture (image, "band-margin-" + name);
        return image;
    }

    void move (float x, float y) { display.mouseMove (pointerEvent (display, x, y)); }
};

/** Whether any pixel in the rectangle is within `tolerance` of the colour. */
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;
    return false;
}
} // namespace

TEST_F (BandDisplay, InterceptsItsOwnClicksOnly)
{
    bool self = false, children = true;
    display.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    EXPECT_FALSE (children);
}

TEST_F (BandDisplay, OutputBarColourTellsHowTheBandWasCorrected)
{
    struct Case
    {
        const char* name;
        float inA, inB, outA, outB, transient;
        juce::Colour expected;
    };
    const Case cases[] = {
        { "raised", -30, -30, -20, -20, 0.0f, kRed },
        { "lowered", -20, -20, -30, -30, 0.0f, kBlue },
        { "kept slightly below", -25, -25, -25.05f, -25.05f, 0.0f, kGreen },
        { "kept slightly above", -25, -25, -24.95f, -24.95f, 0.0f, kGreen },
        { "transient over raised", -30, -30, -20, -20, 0.5f, kAmber },
        { "transient at 0.1 is not amber", -30, -30, -20, -20, 0.1f, kRed },
        // Channels merge in power: -20 and -40 dB average to -22.97 dB, above -25: lowered.
        { "power merge lowered", -20, -40, -25, -25, 0.0f, kBlue },
        // -20 and silence average to -23.01 dB, below -22.5: raised.
        { "power merge raised", -20, -96, -22.5f, -22.5f, 0.0f, kRed },
    };
    ASSERT_EQ (sizeof (cases) / sizeof (cases[0]), (size_t) kBands);

    for (int j = 0; j < kBands; ++j)
        setBand (j, cases[j].inA, cases[j].inB, cases[j].outA, cases[j].outB, 0.0f, -96.0f, cases[j].transient);
    const auto image = render ("bar-colours");

    const int row = H - 20;
    for (int j = 0; j < kBands; ++j)
    {
        SCOPED_TRACE (cases[j].name);
        EXPECT_TRUE (pixelNear (image, outputColumn (j), row, over (kBackground, cases[j].expected)));
        EXPECT_TRUE (pixelNear (image, inputColumn (j), row, over (kBackground, kInputBar)));
    }
}

TEST_F (BandDisplay, BarsStandOnTheBottomUpToTheirLevel)
{
    struct Case
    {
        float inDb, outDb;
        juce::Colour outColour;
    };
    // Levels chosen so that 3 px above and below each bar top no grid, middle or threshold line lies.
    const Case cases[] = { { -15, -45, kBlue }, { -14, -14, kGreen }, { -42, -13, kRed }, { -30, -20, kRed },
                           { -50, -51, kBlue } };

    for (int j = 0; j < (int) std::size (cases); ++j)
        setBand (j, cases[j].inDb, cases[j].inDb, cases[j].outDb, cases[j].outDb);
    const auto image = render ("bar-heights");

    for (int j = 0; j < (int) std::size (cases); ++j)
    {
        SCOPED_TRACE (j);
        const auto& c = cases[j];
        for (auto [column, db, colour] : { std::tuple (inputColumn (j), c.inDb, kInputBar),
                                           std::tuple (outputColumn (j), c.outDb, c.outColour) })
        {
            const int top = levelRow (db);
            EXPECT_TRUE (pixelNear (image, column, top + 3, over (kBackground, colour))) << "inside, top " << top;
            EXPECT_TRUE (pixelNear (image, column, H - 16, over (kBackground, colour))) << "near the bottom";
            EXPECT_TRUE (pixelNear (image, column, top - 3, kBackground, 0)) << "above, top " << top;
        }
    }
}

TEST_F (BandDisplay, SilentBandsDrawNoBars)
{
    for (int j = 0; j < kBands; ++j)
        setBand (j, -96, -96, -96, -96, 0.0f, -96.0f, j % 2 == 0 ? 0.0f : 0.9f);
    const auto image = render ("silent");

    // Rows clear of the gain axis's labels at the right edge.
    for (int j = 0; j < kBands; ++j)
        for (int row : { H - 20, H - 40, 75 })
        {
            EXPECT_TRUE (pixelNear (image, inputColumn (j), row, kBackground, 0)) << "band " << j << " row " << row;
            EXPECT_TRUE (pixelNear (image, outputColumn (j), row, kBackground, 0)) << "band " << j << " row " << row;
        }
}

TEST_F (BandDisplay, ThresholdLineSitsAtItsLevel)
{
    const int column = 180;
    for (float threshold : { -18.0f, -42.5f, -6.3f, -33.0f, -55.0f })
    {
        SCOPED_TRACE (threshold);
        setThreshold (threshold, 0.0f);
        const auto image = render ("threshold-" + juce::String (threshold, 1));

        const int row = levelRow (threshold);
        EXPECT_TRUE (pixelNear (image, column, row, kThreshold, 0));
        EXPECT_TRUE (pixelNear (image, W / 2 + 40, row, kThreshold, 0));
        EXPECT_GT (channelDistance (image.getPixelAt (column, row - 1), kThreshold), 60);
        EXPECT_GT (channelDistance (image.getPixelAt (column, row + 1), kThreshold), 60);

        // Its value is written just above the line on the left, after the level labels (the
        // right edge is the gain axis's), in the line's colour.
        const juce::Rectangle<int> label (34, row - 11, 120, 10);
        EXPECT_TRUE (anyPixelNear (image, label, kThreshold, 80));
        EXPECT_FALSE (anyPixelNear (image, { W - 60, row - 11, 58, 10 }, kThreshold, 40));
    }
}

TEST_F (BandDisplay, ThresholdAtTheBottomOfTheAxisIsDrawnInsideTheDisplay)
{
    // -60 dB is the axis's bottom edge: the line lies on the last row inside the border, its
    // label above it.
    setThreshold (-60.0f, 0.0f);
    const auto image = render ("threshold-bottom");
    for (int column : { 180, W / 2 + 40, W - 20 })
        EXPECT_TRUE (pixelNear (image, column, H - 2, kThreshold, 0)) << column;
    EXPECT_TRUE (anyPixelNear (image, { 34, H - 14, 120, 12 }, kThreshold, 80));
}

TEST_F (BandDisplay, BypassAndNullGreyTheBarsAndRepaintWhenSwitched)
{
    // A raised band (red), a lowered one (blue) and a transient (amber): while bypass or null is
    // on nothing is processed, and every output bar is the same grey.
    setBand (1, -30, -30, -20, -20);
    setBand (2, -30, -30, -40, -40);
    setBand (3, -30, -30, -30, -30, 0.0f, -96.0f, 0.6f);
    const int row = levelRow (-45.0f);
    EXPECT_TRUE (display.refresh());
    const auto processed = render ("idle-off");
    EXPECT_TRUE (pixelNear (processed, outputColumn (1), row, over (kBackground, kRed)));

    for (const char* id : { "bypass", "null" })
    {
        SCOPED_TRACE (id);
        setValue (values, id, 1.0f);
        // The switch alone repaints the whole display.
        EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
        const auto image = render (juce::String ("idle-") + id);
        const auto grey = image.getPixelAt (outputColumn (1), row);
        EXPECT_LE (std::abs (grey.getRed() - grey.getBlue()), 12);
        EXPECT_LE (std::abs (grey.getGreen() - grey.getBlue()), 12);
        EXPECT_GT (channelDistance (grey, kBackground), 8);
        for (int band : { 2, 3 })
            EXPECT_LE (channelDistance (image.getPixelAt (outputColumn (band), levelRow (-50.0f)),
                                        image.getPixelAt (outputColumn (1), levelRow (-50.0f))), 1) << band;
        setValue (values, id, 0.0f);
        EXPECT_TRUE (display.takeSnapshot().containsRectangle (display.getLocalBounds()));
    }
}

TEST_F (BandDisplay, KneeZoneOnlyForAKneeAboveATenthOfADecibel)
{
    struct Case
    {
        float knee;
        int zoneRow; // a row inside the zone when it is drawn
        bool zone;
    };
    const float threshold = -18.0f; // row 72
    const Case cases[] = { { 0.0f, 84, false }, { 0.1f, 84, false }, { 9.0f, 84, true }, { 20.0f, 140, true } };

    const int column = 180;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knee);
        setThreshold (threshold, c.knee);
        const auto image = render ("knee-" + juce::String (c.knee, 1));

        EXPECT_TRUE (pixelNear (image, column, c.zoneRow, c.zone ? over (kBackground, kKneeZone) : kBackground));
        EXPECT_TRUE (pixelNear (image, column, levelRow (threshold), kThreshold, 0));
        if (c.zone)
        {
            const int kneeRow = levelRow (threshold - c.knee);
            EXPECT_TRUE (pixelNear (image, column, kneeRow, over (kBackground, kKneeLine)));
            // Nothing of the zone below its lower line.
            EXPECT_TRUE (pixelNear (image, column, kneeRow + 2, kBackground, 1));
        }
    }
}

TEST_F (BandDisplay, CorrectionSegmentOnItsAxisAndClampedToTheEdges)
{
    struct Case
    {
        float db;
        int top; // first of the segment's two rows; -1 and H lie just outside the display
    };
    const Case cases[] = { { 0.0f, 119 }, { 12.0f, 59 }, { -12.0f, 179 }, { 6.0f, 89 },
                           { 24.0f, -1 }, { 40.0f, -1 }, { -24.0f, H - 1 }, { -60.0f, H - 1 } };

    const int band = 2;
    const int column = clearColumn (band, 4, 76);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        setBand (band, -96, -96, -96, -96, c.db);
        const auto image = renderWithMargin ("correction-" + juce::String (c.db, 0));

        // Rows 0 and H - 1 carry the border, drawn last.
        for (int row : { c.top, c.top + 1 })
        {
            if (row != 0 && row != H - 1)
            {
                EXPECT_TRUE (pixelNear (image, column + 4, row + 4, kCorrection, 0)) << "row " << row;
            }
        }
        for (int row : { c.top - 1, c.top + 2 })
            EXPECT_GT (channelDistance (image.getPixelAt (column + 4, row + 4), kCorrection), 60) << "row " << row;
        // The neighbouring band has its own (zero) correction in the middle.
        EXPECT_TRUE (pixelNear (image, clearColumn (band + 1, 4, 76) + 4, 119 + 4, kCorrection, 0));
    }
}

TEST_F (BandDisplay, TargetSegmentOnItsAxisAndAbsentOutsideTheWindow)
{
    struct Case
    {
        float db;
        int top; // first of the two rows, or -2 when no segment is drawn
    };
    const Case cases[] = { { 0.0f, 119 },     { 12.0f, 59 },      { -12.0f, 179 },  { 30.0f, -1 },
                           { -60.0f, H - 1 }, { -89.9f, H - 1 }, { -90.0f, -2 },   { -96.0f, -2 } };

    const int band = 3;
    const int column = clearColumn (band, 4, 76);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        // Correction off the axis middle so that it does not hide the target line.
        setBand (band, -96, -96, -96, -96, -18.0f, c.db);
        const auto image = renderWithMargin ("target-" + juce::String (c.db, 1));

        if (c.top == -2)
        {
            EXPECT_FALSE (anyPixelNear (image, { column + 4, 0, 1, H + 8 }, kTarget, 20));
            continue;
        }
        for (int row : { c.top, c.top + 1 })
        {
            if (row != 0 && row != H - 1)
            {
                EXPECT_TRUE (pixelNear (image, column + 4, row + 4, kTarget, 0)) << "row " << row;
            }
        }
        for (int row : { c.top - 1, c.top + 2 })
            EXPECT_GT (channelDistance (image.getPixelAt (column + 4, row + 4), kTarget), 60) << "row " << row;
    }
}

TEST_F (BandDisplay, LegendNamesTheLinesAndBarsClearOfTheAxisLabels)
{
    // The legend runs along the top row after the view tabs, left to right: correction, target
    // shape, in | out. The level axis's "0 dB" has the top left corner to itself.
    const auto image = render ("legend");
    const int tabsRight = display.tabBounds (BandEditor::View::curve).getRight();
    const juce::Rectangle<int> row (tabsRight, 0, W - tabsRight, 20);

    struct Case
    {
        const char* name;
        std::function<bool (juce::Colour)> looksRight;
    };
    const Case cases[] = {
        { "correction", [] (juce::Colour c) { return c.getRed() > c.getBlue() + 40 && c.getGreen() > c.getBlue() + 40 && c.getRed() > 150; } },
        { "target shape", [] (juce::Colour c) { return c.getGreen() > c.getRed() + 40 && c.getBlue() > c.getRed() + 40; } },
        { "in | out", [] (juce::Colour c) { return c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 30; } },
    };

    int previousLeftmost = -1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int matching = 0, leftmost = W, rightmost = 0;
        for (int y = row.getY(); y < row.getBottom(); ++y)
            for (int x = row.getX(); x < row.getRight(); ++x)
                if (channelDistance (image.getPixelAt (x, y), kBackground) > 60 && c.looksRight (image.getPixelAt (x, y)))
                {
                    ++matching;
                    leftmost = juce::jmin (leftmost, x);
                    rightmost = juce::jmax (rightmost, x);
                }
        EXPECT_GT (matching, 10);
        EXPECT_GT (rightmost, leftmost + 20);
        EXPECT_GT (leftmost, previousLeftmost);
        previousLeftmost = leftmost;
    }

    // The "0 dB" label is there, and nothing of the legend's colours sits in its corner.
    const juce::Rectangle<int> zeroLabel (2, 1, 30, 12);
    EXPECT_TRUE (anyPixelNear (image, zeroLabel, juce::Colour (0xff707078), 60));
    for (int y = zeroLabel.getY(); y < zeroLabel.getBottom(); ++y)
        for (int x = zeroLabel.getX(); x < zeroLabel.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            EXPECT_FALSE (std::abs (c.getRed() - c.getBlue()) > 40 || std::abs (c.getGreen() - c.getBlue()) > 40)
                << x << "," << y;
        }
}

TEST_F (BandDisplay, GainAxisIsLabelledInDecibelsOnTheRight)
{
    // The lines' axis: +-24 dB over the height, labelled every 6 dB from +12 to -18 at the right
    // edge, in the correction's hue; the levels keep the left edge.
    const auto image = render ("gain-axis");
    const auto gainHue = [] (juce::Colour c) { return c.getRed() > c.getBlue() + 40 && c.getGreen() > c.getBlue() + 30; };
    for (int gain : { 12, 6, 0, -6, -12, -18 })
    {
        SCOPED_TRACE (gain);
        const int row = (int) ((0.5f - (float) gain / 48.0f) * H);
        int found = 0;
        for (int y = row - 6; y <= row + 6; ++y)
            for (int x = W - 44; x < W - 2; ++x)
                found += gainHue (image.getPixelAt (x, y)) && channelDistance (image.getPixelAt (x, y), kBackground) > 50 ? 1 : 0;
        EXPECT_GT (found, 4);
    }
    // Nothing of that hue on the right edge far from a label (the row of +18 dB).
    int stray = 0;
    const int row18 = (int) ((0.5f - 18.0f / 48.0f) * H);
    for (int y = row18 - 3; y <= row18 + 3; ++y)
        for (int x = W - 44; x < W - 2; ++x)
            stray += gainHue (image.getPixelAt (x, y)) && channelDistance (image.getPixelAt (x, y), kBackground) > 50 ? 1 : 0;
    EXPECT_EQ (stray, 0);
}

TEST_F (BandDisplay, BalanceCurveOnTheCorrectionAxisScaledByTheAmount)
{
    struct Case
    {
        const char* name;
        float curveDb, amount; // every point of the curve at curveDb
        int top;               // first of the line's two rows, or -1 when nothing is drawn
    };
    // The correction's axis: +-24 dB over the height, 0 dB in the middle (row 120).
    const Case cases[] = {
        { "+12 dB whole", 12.0f, 100.0f, 59 }, { "+6 dB whole", 6.0f, 100.0f, 89 }, { "+6 dB half", 6.0f, 50.0f, 104 },
        { "-12 dB whole", -12.0f, 100.0f, 179 }, { "-8 dB quarter", -8.0f, 25.0f, 129 },
        { "flat", 0.0f, 100.0f, -1 },            { "+6 dB at 0 %", 6.0f, 0.0f, -1 },
    };

    const int tabsRight = display.tabBounds (BandEditor::View::curve).getRight();
    const juce::Rectangle<int> curveLegend (tabsRight, 0, W - tabsRight, 20); // the legend's row
    const auto lavender = [] (juce::Colour c) { return c.getBlue() > c.getGreen() + 50 && c.getRed() > c.getGreen() + 20; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        curve.gainsDb.fill (c.curveDb);
        setValue (values, "curve_amount", c.amount);
        const auto image = render (juce::String ("curve-") + c.name);

        // Its legend entry comes and goes with the line.
        int legendPixels = 0;
        for (int y = curveLegend.getY(); y < curveLegend.getBottom(); ++y)
            for (int x = curveLegend.getX(); x < curveLegend.getRight(); ++x)
                legendPixels += lavender (image.getPixelAt (x, y)) ? 1 : 0;

        if (c.top < 0)
        {
            EXPECT_FALSE (anyPixelNear (image, image.getBounds(), kCurve, 60));
            EXPECT_EQ (legendPixels, 0);
            continue;
        }
        EXPECT_GT (legendPixels, 10);

        // Across the whole width, two rows thick, between the grid lines and over the bars.
        for (int band : { 0, 3, 7 })
        {
            const int column = clearColumn (band, 4, 76);
            for (int row : { c.top, c.top + 1 })
                EXPECT_TRUE (pixelNear (image, column, row, kCurve, 2)) << "column " << column << " row " << row;
            for (int row : { c.top - 1, c.top + 2 })
                EXPECT_GT (channelDistance (image.getPixelAt (column, row), kCurve), 60) << "column " << column << " row " << row;
        }
    }
}

TEST_F (BandDisplay, BalanceCurveFollowsItsPointsOverFrequency)
{
    // -9 dB at 20 Hz rising to +9 dB at 20 kHz at full amount, and a bump at 1 kHz on top: the
    // points are even over log-frequency, as the display's axis is, and joined by straight lines.
    const int last = orbane::BalanceCurve::kPoints - 1;
    for (int i = 0; i <= last; ++i)
        curve.gainsDb[(size_t) i] = -9.0f + 18.0f * (float) i / (float) last;
    const int bump = 34; // 20 * 1000^(34 / 60) = 1001 Hz
    curve.gainsDb[(size_t) bump] = 10.0f;
    setValue (values, "curve_amount", 100.0f);
    setBand (2, -30, -30, -25, -25, -6.0f, 4.0f);
    const auto image = render ("curve-slope");

    const auto expectedDb = [&] (double x) {
        const double at = x / W * last;
        const int i = juce::jlimit (0, last - 1, (int) at);
        return curve.gainsDb[(size_t) i] + (at - i) * (curve.gainsDb[(size_t) i + 1] - curve.gainsDb[(size_t) i]);
    };
    const auto rowOf = [&] (double x) { return (0.5 - expectedDb (x) / 48.0) * H; };
    // Columns on the slope and on both flanks of the bump, clear of the points where it turns.
    for (int x : { 20, 130, 250, 340, 356, 368, 450, 600, 630 })
    {
        SCOPED_TRACE (x);
        const double y = rowOf (x + 0.5);
        const double slope = rowOf (x + 1.0) - rowOf (x); // rows per column

        // The rows with the curve's colour in this column sit around the expected height (below
        // the legend, whose entry for the curve has its colour too).
        int lo = H, hi = -1;
        for (int row = 58; row < H; ++row)
            if (channelDistance (image.getPixelAt (x, row), kCurve) <= 60)
            {
                lo = juce::jmin (lo, row);
                hi = juce::jmax (hi, row);
            }
        ASSERT_GE (hi, lo);
        EXPECT_NEAR ((lo + hi + 1) / 2.0, y, 1.5) << "rows " << lo << "..." << hi;
        // A 2 px line is 2 px thick across its direction: taller in a steep column.
        EXPECT_LE (hi - lo + 1, 2.0 * std::sqrt (1.0 + slope * slope) + std::abs (slope) + 3.0) << "rows " << lo << "..." << hi;
    }
    EXPECT_NEAR (curve.pointHz (bump), 1000.0, 5.0);
}

TEST_F (BandDisplay, FrequencyAndLevelGrid)
{
    setThreshold (-3.0f, 0.0f); // keep the threshold line off the grid rows
    const auto image = render ("grid");
    const auto gridColour = over (kBackground, juce::Colours::white, 0.05);
    const juce::Colour labelColour (0xff707078);

    for (double hz : kTickHz)
    {
        SCOPED_TRACE (hz);
        const int x = (int) tickX (hz);
        EXPECT_TRUE (pixelNear (image, x, 70, gridColour, 1));
        EXPECT_TRUE (pixelNear (image, x, H - 13, gridColour, 1));
        EXPECT_TRUE (pixelNear (image, x + 3, 70, kBackground, 0));
        // The line stops above its label, which is centred under it.
        EXPECT_TRUE (anyPixelNear (image, { x - 14, H - 12, 28, 11 }, labelColour, 60));
    }

    for (int level : { -12, -24, -36, -48 })
    {
        SCOPED_TRACE (level);
        const int row = levelRow (level);
        EXPECT_TRUE (pixelNear (image, 180, row, gridColour, 1));
        EXPECT_TRUE (pixelNear (image, 180, row + 2, kBackground, 0));
        EXPECT_TRUE (anyPixelNear (image, { 2, row - 5, 26, 10 }, labelColour, 60));
    }
    // 0 dB has its label moved down into the display; there is no -60 label.
    EXPECT_TRUE (anyPixelNear (image, { 2, 1, 26, 10 }, labelColour, 60));
    EXPECT_FALSE (anyPixelNear (image, { 2, H - 12, 12, 11 }, labelColour, 60));
}

TEST_F (BandDisplay, BorderAroundTheDisplay)
{
    const auto image = render ("border");
    const juce::Colour border (0xff333344);
    for (auto p : { juce::Point<int> (0, 100), juce::Point<int> (W - 1, 100), juce::Point<int> (300, 0),
                    juce::Point<int> (300, H - 1) })
        EXPECT_TRUE (pixelNear (image, p.x, p.y, border, 0)) << p.toString();
}

TEST (BandReadoutText, FrequencyLine)
{
    struct Case
    {
        float hz;
        const char* text;
    };
    const Case cases[] = {
        { 20.0f, "20 Hz" },           { 440.0f, "440 Hz" },          { 999.4f, "999 Hz" },
        { 999.6f, "1000 Hz" },        { 1000.0f, "1.00 kHz" },       { 1234.5f, "1.23 kHz" },
        { 9876.0f, "9.88 kHz" },      { 10000.0f, "10.0 kHz" },      { 12345.0f, "12.3 kHz" },
        { 20000.0f, "20.0 kHz" },     { 20.0f * std::exp (6.9077554f), "20.0 kHz" }, // right edge
    };
    for (const auto& c : cases)
        EXPECT_EQ (orbane::banddisplay::frequencyText (c.hz), c.text) << c.hz;
}

TEST (BandReadoutText, LevelLine)
{
    const auto delta = juce::String::fromUTF8 ("\xce\x94");
    struct Case
    {
        float in, out;
        juce::String text;
    };
    const Case cases[] = {
        { -20.0f, -17.5f, "in -20.0  out -17.5  " + delta + " +2.5 dB" },
        { -10.0f, -12.3f, "in -10.0  out -12.3  " + delta + " -2.3 dB" },
        { -30.0f, -30.0f, "in -30.0  out -30.0  " + delta + " +0.0 dB" },
        { -6.04f, -6.0f, "in -6.0  out -6.0  " + delta + " +0.0 dB" },
        { -100.0f, -100.0f, "in -100.0  out -100.0  " + delta + " +0.0 dB" },
        { -3.25f, 1.5f, "in -3.2  out 1.5  " + delta + " +4.8 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orbane::banddisplay::levelText (c.in, c.out), c.text) << c.in << " " << c.out;
}

TEST_F (BandDisplay, NoReadoutUntilThePointerMoves)
{
    const auto image = render ("no-pointer");
    EXPECT_TRUE (pixelNear (image, 100, 200, kBackground, 0));
    EXPECT_TRUE (pixelNear (image, 110, 117, kBackground, 0));
}

TEST_F (BandDisplay, ReadoutBoxBesideTheCursorAndFlippedNearTheRightEdge)
{
    struct Case
    {
        float x, y;
        bool boxOnRight;
        int boxY;
    };
    const Case cases[] = {
        { 100.0f, 150.0f, true, 114 }, { 100.0f, 10.0f, true, 2 },   { 100.0f, 37.0f, true, 2 },
        { 100.0f, 38.0f, true, 2 },    { 100.0f, 60.0f, true, 24 },  { 100.0f, 239.9f, true, 203 },
        { 620.0f, 150.0f, false, 114 }, { 640.0f, 150.0f, false, 114 }, { 300.0f, 150.0f, true, 114 },
    };

    const auto line = over (kBackground, juce::Colours::white, 0.45);
    const auto box = over (kBackground, kReadoutBox);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.x << ", " << c.y);
        move (c.x, c.y);
        const auto image = render ("readout-" + juce::String (c.x, 0) + "-" + juce::String (c.y, 1));

        const int cursor = (int) c.x;
        if (cursor < W - 1)
        {
            EXPECT_TRUE (pixelNear (image, cursor, c.boxY > 150 ? 100 : 200, line));
        }

        // Just inside the box's outer edge, before its text starts.
        const int inside = c.boxOnRight ? cursor + 10 : cursor - 10;
        const int outside = c.boxOnRight ? cursor - 10 : juce::jmin (cursor + 10, W - 3);
        EXPECT_TRUE (pixelNear (image, inside, c.boxY + 2, box)) << "box at " << c.boxY;
        EXPECT_TRUE (pixelNear (image, inside, c.boxY + 27, box));
        EXPECT_GT (channelDistance (image.getPixelAt (inside, c.boxY - 2), box), 6);
        EXPECT_GT (channelDistance (image.getPixelAt (inside, c.boxY + 32), box), 6);
        EXPECT_GT (channelDistance (image.getPixelAt (outside, c.boxY + 10), box), 6);
    }
}

TEST_F (BandDisplay, ReadoutLevelLineIsColouredByTheChangeOfTheBandUnderThePointer)
{
    struct Case
    {
        const char* name;
        float inA, inB, out;
        std::function<bool (juce::Colour)> isLineColour;
    };
    const auto reddish = [] (juce::Colour c) { return c.getRed() > c.getBlue() + 80 && c.getRed() > c.getGreen() + 80; };
    const auto bluish = [] (juce::Colour c) { return c.getBlue() > c.getRed() + 80 && c.getBlue() > c.getGreen() + 40; };
    const auto greenish = [] (juce::Colour c) { return c.getGreen() > c.getRed() + 60 && c.getGreen() > c.getBlue() + 40; };
    const Case cases[] = {
        { "raised", -30, -30, -20, reddish },
        { "lowered", -20, -20, -30, bluish },
        { "kept", -25, -25, -25.05f, greenish },
        { "merged-lowered", -20, -40, -25, bluish },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The pointer at x = 100 is over band 1 (80...160 px); band 0 is kept, so a wrong band shows green.
        setBand (0, -30, -30, -30, -30);
        setBand (1, c.inA, c.inB, c.out, c.out);
        move (100.0f, 150.0f);
        const auto image = render (juce::String ("readout-colour-") + c.name);

        // Line 2 is drawn at (box x + 6, box y + 15), 14 px high; line 1 above it in teal.
        const juce::Rectangle<int> line2 (114, 114 + 15, 200, 14);
        const juce::Rectangle<int> line1 (114, 114 + 1, 200, 14);
        int hits = 0, teal = 0;
        for (int y = line2.getY(); y < line2.getBottom(); ++y)
            for (int x = line2.getX(); x < line2.getRight(); ++x)
                hits += c.isLineColour (image.getPixelAt (x, y)) ? 1 : 0;
        for (int y = line1.getY(); y < line1.getBottom(); ++y)
            for (int x = line1.getX(); x < line1.getRight(); ++x)
                teal += channelDistance (image.getPixelAt (x, y), kTarget) < 60 ? 1 : 0;
        EXPECT_GT (hits, 20);
        EXPECT_GT (teal, 10);
    }
}

TEST_F (BandDisplay, DragDoesNotMoveTheReadoutAndLeavingHidesIt)
{
    const auto line = over (kBackground, juce::Colours::white, 0.45);

    move (100.0f, 150.0f);
    display.mouseDrag (pointerEvent (display, 400.0f, 150.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    const auto dragged = render ("readout-after-drag");
    EXPECT_TRUE (pixelNear (dragged, 100, 200, line));
    EXPECT_TRUE (pixelNear (dragged, 400, 200, kBackground, 0));

    display.mouseExit (pointerEvent (display, 700.0f, 150.0f));
    const auto left = render ("readout-after-exit");
    EXPECT_TRUE (pixelNear (left, 100, 200, kBackground, 0));
    EXPECT_TRUE (pixelNear (left, 110, 117, kBackground, 0));
}

TEST_F (BandDisplay, ManyBandsAndNarrowDisplays)
{
    // Full-range pictures for a person to look at: 128 bands with a sloping spectrum and target.
    published.bandCount = 128;
    for (int j = 0; j < 128; ++j)
    {
        const float in = -12.0f - 30.0f * (float) j / 127.0f;
        const float out = in + 6.0f * std::sin ((float) j * 0.2f);
        setBand (j, in, in - 2.0f, out, out - 2.0f, out - in, 8.0f - 16.0f * (float) j / 127.0f,
                 j % 17 == 0 ? 0.6f : 0.0f);
    }
    for (int j = 120; j < 128; ++j)
        published.targetDb[(size_t) j] = -96.0f;
    setThreshold (-40.0f, 10.0f);
    move (500.0f, 120.0f);
    render ("overview-128");

    display.setSize (200, 90);
    move (190.0f, 30.0f);
    const auto narrow = render ("overview-narrow");
    EXPECT_EQ (narrow.getWidth(), 200);

    published.bandCount = 4;
    display.setSize (W, H);
    const auto four = render ("overview-4");
    // Four bands of 160 px: band 3 (out above in) is red across 560...640; bands 4 and up are ignored.
    EXPECT_TRUE (pixelNear (four, 600, H - 20, over (kBackground, kRed)));
}

TEST_F (BandDisplay, OutputBarsStandAtTheLevelGainMatchBringsThemTo)
{
    // Band 0 lowered by 6 dB, band 1 raised by 5 dB; Gain Match's gain moves the output bars (and
    // their colour, which compares them with the input) but never the input bars. Levels chosen
    // so that 3 px above and below each bar top no grid, middle or threshold line lies.
    setBand (0, -20, -20, -26, -26);
    setBand (1, -50, -50, -45, -45);
    struct Case
    {
        float gainDb;
        float out0, out1;
        juce::Colour colour0, colour1;
    };
    const Case cases[] = {
        { 0.0f, -26, -45, kBlue, kRed },
        { 6.0f, -20, -39, kGreen, kRed },
        { -8.0f, -34, -53, kBlue, kBlue },
    };

    display.takeSnapshot();
    float previousGain = 0.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDb);
        published.gainMatchDb = c.gainDb;
        const auto changed = display.takeSnapshot();
        const auto image = render ("gain-match-" + juce::String (c.gainDb, 0));

        struct Bar
        {
            int column;
            float db;
            juce::Colour colour;
        };
        const Bar bars[] = { { inputColumn (0), -20, kInputBar }, { inputColumn (1), -50, kInputBar },
                             { outputColumn (0), c.out0, c.colour0 }, { outputColumn (1), c.out1, c.colour1 } };
        for (const auto& b : bars)
        {
            const int top = levelRow (b.db);
            EXPECT_TRUE (pixelNear (image, b.column, top + 3, over (kBackground, b.colour))) << "inside, top " << top;
            EXPECT_TRUE (pixelNear (image, b.column, H - 16, over (kBackground, b.colour))) << "near the bottom";
            EXPECT_TRUE (pixelNear (image, b.column, top - 3, kBackground, 0)) << "above, top " << top;
        }

        // A new gain alone repaints where the output bars' tops moved, and nothing in the other bands.
        if (c.gainDb != previousGain)
        {
            const int between = levelRow (-26 + 0.5f * (previousGain + c.gainDb));
            EXPECT_TRUE (changed.containsPoint ({ outputColumn (0), between }));
            EXPECT_FALSE (changed.intersectsRectangle ({ (int) (3 * kBandWidth), 0, (int) kBandWidth, H }));
        }
        previousGain = c.gainDb;
    }

    // The pointer readout compares the input with the matched output: over band 1, raised by
    // 5 dB before and lowered by 3 dB after the -8 dB of Gain Match, its level line is blue.
    move (100.0f, 150.0f);
    const auto image = render ("gain-match-readout");
    const juce::Rectangle<int> line2 (114, 114 + 15, 200, 14);
    int blue = 0, red = 0;
    for (int y = line2.getY(); y < line2.getBottom(); ++y)
        for (int x = line2.getX(); x < line2.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            blue += p.getBlue() > p.getRed() + 80 && p.getBlue() > p.getGreen() + 40 ? 1 : 0;
            red += p.getRed() > p.getBlue() + 80 && p.getRed() > p.getGreen() + 80 ? 1 : 0;
        }
    EXPECT_GT (blue, 20);
    EXPECT_EQ (red, 0);
}
