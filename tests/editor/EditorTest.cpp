// The editor window as a person sees it: sizes, where every control sits, the toggles and
// FFT-size buttons, the readout, the settings menu's actions, and a rendered picture.

#include "EnvironmentPath.h"
#include "PluginEditor.h"
#include "editor/PluginEditorDesign.h"
#include "editor/PluginEditorFit.h"
#include "editor/PluginEditorSettings.h"
#include "editor/PluginEditorUpdate.h"
#include "WorkArea.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace juce
{
// The Linux message loop's single step (juce_events); the modal loops that would wrap it are
// compiled out of this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** A fresh HOME for every test; the update check is switched off so nothing goes out. */
struct EditorFixture : ::testing::Test
{
    juce::TemporaryFile home { "home" };
    juce::String oldHome;

    void SetUp() override
    {
        oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ASSERT_TRUE (home.getFile().createDirectory());
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        storePrefs (0.75f, 30);
        // A screen that takes every scale, so that the layout is checked at the scale stored;
        // the fit to a real screen has tests of its own.
        orbane::editor::overrideUsableScreenArea ({ 0, 0, 4000, 3000 });
    }

    void TearDown() override
    {
        orbane::editor::overrideUsableScreenArea ({});
        home.getFile().deleteRecursively();
        setenv ("HOME", oldHome.toRawUTF8(), 1);
    }

    static void storePrefs (float scale, int hz) { orbane::settings::saveUiPrefs ({ scale, hz, false }); }

    static void setParam (OrbaneAudioProcessor& proc, const char* id, float plain)
    {
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    OrbaneAudioProcessor processor;
};

// Runs the calls posted to the message thread (this thread) that are pending now.
void dispatchPendingMessages()
{
    for (int i = 0; i < 1000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** A curve from -9 dB at 20 Hz rising straight (over log-frequency) to +9 dB at 20 kHz. */
orbane::BalanceCurve slopedCurve()
{
    orbane::BalanceCurve curve;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        curve.gainsDb[(size_t) i] = -9.0f + 18.0f * (float) i / (float) (orbane::BalanceCurve::kPoints - 1);
    return curve;
}

/** Pixels of the band display's curve colour in the area of a picture of the window. */
int curvePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Colour curveColour (0xffb48cf0);
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += std::abs (c.getRed() - curveColour.getRed()) <= 30 && std::abs (c.getGreen() - curveColour.getGreen()) <= 30
                         && std::abs (c.getBlue() - curveColour.getBlue()) <= 30
                     ? 1
                     : 0;
        }
    return n;
}

/** The settings menu's item of this id, or null. */
const juce::PopupMenu::Item* menuItem (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID == id)
            return &it.getItem();
    return nullptr;
}

/** Largest difference of the red, green and blue channels. */
int rgbDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

void savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (orbane::test::environmentPath ("ORBANE_TEST_OUTPUT_DIR"));
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST_F (EditorFixture, WindowSizeFollowsTheStoredScale)
{
    struct Case { float scale; int w, h; } cases[] = { { 0.5f, 990, 720 }, { 0.75f, 1485, 1080 }, { 1.0f, 1980, 1440 }, { 0.8f, 1584, 1152 } };
    for (auto c : cases)
    {
        storePrefs (c.scale, 30);
        OrbaneAudioProcessorEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.w) << c.scale;
        EXPECT_EQ (editor.getHeight(), c.h) << c.scale;
    }
}

TEST_F (EditorFixture, OpensAtAScaleThatFitsTheScreenAndKeepsTheStoredChoice)
{
    // The Xvfb screen is 1920 x 1080. With a work area the window leaves room for a title bar
    // in it; without one, 80 px for a title bar and a panel. The host's GUI scale multiplies the
    // window.
    orbane::editor::overrideUsableScreenArea ({});
    struct Case
    {
        const char* name;
        juce::Rectangle<int> workArea; // empty: none set
        float stored, hostScale;
        int w, h;
    };
    const Case cases[] = {
        { "no work area, 100 %", {}, 1.0f, 1.0f, 1238, 900 },
        { "panel of 40 px, 100 %", { 0, 0, 1920, 1040 }, 1.0f, 1.0f, 1238, 900 },
        { "short work area, 100 %", { 0, 100, 1920, 900 }, 1.0f, 1.0f, 990, 720 },
        { "narrow work area, 75 %", { 0, 0, 1200, 1080 }, 0.75f, 1.0f, 990, 720 },
        { "stored 62.5 % fits as it is", {}, 0.625f, 1.0f, 1238, 900 },
        { "stored 50 %", { 0, 0, 1920, 1040 }, 0.5f, 1.0f, 990, 720 },
        { "host scale 125 %", {}, 1.0f, 1.25f, 990, 720 },
    };
    juce::Rectangle<int> windowAtHostScale125;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (orbane::test::setRootWorkArea (c.workArea));
        storePrefs (c.stored, 30);
        OrbaneAudioProcessorEditor editor (processor);
        if (c.hostScale != 1.0f)
            editor.setScaleFactor (c.hostScale);
        EXPECT_EQ (editor.getWidth(), c.w);
        EXPECT_EQ (editor.getHeight(), c.h);
        EXPECT_NEAR (editor.getAppliedScale(), (float) c.w / 1980.0f, 0.001f);
        // It fits: the window in host pixels inside the screen less the room kept free.
        EXPECT_LE (editor.getWidth() * c.hostScale, 1920.0f);
        EXPECT_LE (editor.getHeight() * c.hostScale, (c.workArea.isEmpty() ? 1080.0f - 80.0f : (float) c.workArea.getHeight() - 40.0f));

        // The stored choice stays, is ticked, and saving another preference writes it back.
        EXPECT_FLOAT_EQ (editor.getUiScale(), c.stored);
        const auto menu = editor.createSettingsMenu();
        juce::StringArray ticked;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID >= 301 && it.getItem().itemID <= 305 && it.getItem().isTicked)
                ticked.add (it.getItem().text);
        EXPECT_EQ (ticked.joinIntoString (","), c.stored == 1.0f ? "100%" : (c.stored == 0.75f ? "75%" : (c.stored == 0.5f ? "50%" : "62.5%")));
        editor.handleSettingsMenuResult (103); // 60 Hz
        editor.handleSettingsMenuResult (201); // check for updates
        EXPECT_FLOAT_EQ (orbane::settings::loadUiPrefs ({}).uiScale, c.stored);
    }
    ASSERT_TRUE (orbane::test::setRootWorkArea ({}));

    // Picking a size applies it as it is, and only that writes the stored scale.
    storePrefs (1.0f, 30);
    OrbaneAudioProcessorEditor editor (processor);
    EXPECT_EQ (editor.getWidth(), 1238);
    editor.handleSettingsMenuResult (302); // 75 %
    EXPECT_EQ (editor.getWidth(), 1485);
    EXPECT_FLOAT_EQ (orbane::settings::loadUiPrefs ({}).uiScale, 0.75f);
    editor.handleSettingsMenuResult (304); // 62.5 %
    EXPECT_EQ (editor.getWidth(), 1238);
    EXPECT_EQ (editor.getHeight(), 900);
    EXPECT_FLOAT_EQ (orbane::settings::loadUiPrefs ({}).uiScale, 0.625f);
}

TEST_F (EditorFixture, NoTextUnderNinePixelsAtAnySize)
{
    // The labels and the buttons' captions of the window, at every size the menu offers; the
    // painted texts go through the same floor.
    for (float scale : orbane::editor::kScaleSteps)
    {
        SCOPED_TRACE (scale);
        storePrefs (scale, 30);
        OrbaneAudioProcessorEditor editor (processor);
        ASSERT_NEAR (editor.getAppliedScale(), scale, 1e-6f);
        for (auto* child : editor.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                EXPECT_GE (label->getFont().getHeight(), 9.0f) << label->getText();
            }
            else if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                EXPECT_GE (editor.getLookAndFeel().getTextButtonFont (*button, button->getHeight()).getHeight(), 9.0f)
                    << button->getButtonText();
            }
        }
        for (float design : { 11.0f, 13.0f, 15.0f, 21.0f })
            EXPECT_GE (orbane::editor::textPx (design, scale), 9.0f);
        EXPECT_FLOAT_EQ (orbane::editor::textPx (21.0f, scale), juce::jmax (9.0f, 21.0f * scale));
    }
}

TEST (EditorFit, LargestStepThatFitsTable)
{
    struct Case
    {
        float stored;
        juce::Rectangle<int> area;
        float host, expected;
    };
    const Case cases[] = {
        { 1.0f, { 0, 0, 1980, 1440 }, 1.0f, 1.0f },  { 1.0f, { 0, 0, 1979, 1440 }, 1.0f, 0.875f },
        { 1.0f, { 0, 0, 2560, 1360 }, 1.0f, 0.875f }, { 0.75f, { 0, 0, 1920, 1000 }, 1.0f, 0.625f },
        { 0.8f, { 0, 0, 1920, 1200 }, 1.0f, 0.8f },   { 0.8f, { 0, 0, 1920, 1100 }, 1.0f, 0.75f },
        { 1.0f, { 0, 0, 800, 600 }, 1.0f, 0.5f },     { 0.5f, { 0, 0, 800, 600 }, 1.0f, 0.5f },
        { 1.0f, { 0, 0, 3840, 2100 }, 2.0f, 0.625f }, { 0.75f, {}, 1.0f, 0.75f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (orbane::editor::fittedScale (c.stored, c.area, c.host), c.expected)
            << c.stored << " in " << c.area.toString() << " at " << c.host;
}

TEST_F (EditorFixture, ControlsSitWhereTheDesignCanvasPutsThem)
{
    storePrefs (1.0f, 30);
    OrbaneAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getToggle ("bypass").getBounds(), juce::Rectangle<int> (350, 66, 150, 60));
    EXPECT_EQ (editor.getToggle ("null").getBounds(), juce::Rectangle<int> (512, 66, 130, 60));
    EXPECT_EQ (editor.getToggle ("linphase").getBounds(), juce::Rectangle<int> (654, 66, 140, 60));
    EXPECT_EQ (editor.getFftButton (0).getBounds(), juce::Rectangle<int> (800, 72, 73, 48));
    EXPECT_EQ (editor.getFftButton (1).getBounds(), juce::Rectangle<int> (879, 72, 73, 48));
    EXPECT_EQ (editor.getFftButton (2).getBounds(), juce::Rectangle<int> (959, 72, 73, 48));
    EXPECT_EQ (editor.getUpdateButton().getBounds(), juce::Rectangle<int> (1750, 38, 186, 28));
    EXPECT_EQ (editor.getBandEditor().getBounds(), juce::Rectangle<int> (48, 216, 1884, 548));

    // The strip between the header and the band display: Gain Match with its gain under the
    // monitoring switches, A | B under Learn and Copy under Match.
    EXPECT_EQ (editor.getStripArea(), juce::Rectangle<int> (44, 144, 1892, 56));
    EXPECT_EQ (editor.getToggle ("gain_match").getBounds(), juce::Rectangle<int> (350, 150, 224, 44));
    EXPECT_EQ (editor.getGainMatchLabel().getBounds(), juce::Rectangle<int> (586, 150, 150, 44));
    EXPECT_EQ (editor.getSlotButton (0).getBounds(), juce::Rectangle<int> (1598, 150, 68, 44));
    EXPECT_EQ (editor.getSlotButton (1).getBounds(), juce::Rectangle<int> (1666, 150, 68, 44));
    EXPECT_EQ (editor.getCopyButton().getBounds(), juce::Rectangle<int> (1742, 150, 122, 44));
    EXPECT_EQ (editor.getSlotButton (0).getX(), editor.getLearnButton().getX());
    EXPECT_EQ (editor.getCopyButton().getX(), editor.getMatchButton().getX());
    EXPECT_EQ (editor.getCopyButton().getWidth(), editor.getMatchButton().getWidth());

    // Nine groups; each row divides 1892 units among its 12 knobs.
    const auto& boxes = editor.getGroupBoxes();
    ASSERT_EQ (boxes.size(), 9u);
    const char* titles[] = { "Window", "Global", "Low Shelf", "Mid", "High Shelf", "Dynamics", "Transient", "Coefficient", "Output" };
    const int knobsPerGroup[] = { 3, 2, 2, 3, 2, 3, 2, 3, 4 };
    double groupX = 44.0;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const bool upper = i < 5;
        const double unit = 1892.0 / 12;
        const double w = knobsPerGroup[i] * unit;
        EXPECT_EQ (boxes[i].title, titles[i]);
        EXPECT_EQ (boxes[i].brassAccent, upper);
        EXPECT_EQ (boxes[i].bounds, juce::Rectangle<int> ((int) std::lround (groupX + 8), upper ? 802 : 1106, (int) std::lround (w - 16), 286)) << i;
        groupX = (i == 4) ? 44.0 : groupX + w;
    }

    // Knob rectangles: centred in their slot and in the 188-unit strip, 0.6 of a slot wide.
    const auto& knobs = editor.getKnobBounds();
    ASSERT_EQ (knobs.size(), 24u);
    const double unit2 = 1892.0 / 12.0, d2 = 0.6 * unit2;
    const auto lowerKnob = [&] (int slot) {
        return juce::Rectangle<int> ((int) std::lround ((slot + 0.5) * unit2 + 44 - d2 / 2), (int) std::lround (1164 + (188 - d2) / 2),
                                     (int) std::lround (d2), (int) std::lround (d2));
    };
    EXPECT_EQ (knobs[12], lowerKnob (0));

    // Output holds Bands, Trim, Curve and Mix, in the last four slots of the lower row.
    const char* output[] = { "bands", "target_trim", "curve_amount", "mix" };
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE (output[j]);
        auto* knob = editor.findKnob (output[j]);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getBounds(), lowerKnob (8 + j));
        EXPECT_EQ (knobs[(size_t) (20 + j)], lowerKnob (8 + j));
        EXPECT_TRUE (boxes[8].bounds.contains (knob->getBounds()));
    }

    // Brighten sits under Tilt, 20 units wider, centred on it.
    const auto tilt = editor.findKnob ("tilt")->getBounds();
    const auto brighten = editor.getToggle ("tilt_bright").getBounds();
    EXPECT_EQ (brighten, juce::Rectangle<int> (tilt.getX() - 10, tilt.getBottom() + 40, tilt.getWidth() + 20, 28));
}

TEST_F (EditorFixture, HalfScaleHalvesTheLayout)
{
    storePrefs (0.5f, 30);
    OrbaneAudioProcessorEditor editor (processor);
    EXPECT_EQ (editor.getToggle ("bypass").getBounds(), juce::Rectangle<int> (175, 33, 75, 30));
    EXPECT_EQ (editor.getToggle ("gain_match").getBounds(), juce::Rectangle<int> (175, 75, 112, 22));
    EXPECT_EQ (editor.getSlotButton (1).getBounds(), juce::Rectangle<int> (833, 75, 34, 22));
    EXPECT_EQ (editor.getBandEditor().getBounds(), juce::Rectangle<int> (24, 108, 942, 274));
}

TEST_F (EditorFixture, KnobsFollowTheTableAndCarryTheirAccents)
{
    OrbaneAudioProcessorEditor editor (processor);
    const char* ids[] = { "hpf_freq", "lpf_freq", "window_taper", "tilt", "stereo_link", "ls_freq", "ls_gain", "lm_freq",
                          "lm_gain", "lm_q", "hs_freq", "hs_gain", "threshold", "knee", "clamp", "transient",
                          "transient_release", "attack", "release", "coeff_smooth", "bands", "target_trim", "curve_amount",
                          "mix" };
    int index = 0;
    for (auto* id : ids)
    {
        auto* knob = editor.findKnob (id);
        ASSERT_NE (knob, nullptr) << id;
        const auto accent = (juce::uint32) (int) knob->getProperties()[qm::kAccentColour];
        EXPECT_EQ (accent, index < 12 ? 0xffe8b54au : 0xffe85f93u) << id;
        EXPECT_FALSE (knob->getProperties().contains (qm::kBipolar));
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        ++index;
    }
    EXPECT_EQ (editor.findKnob ("range"), nullptr); // range has no control
    EXPECT_EQ (index, 24);

    struct Accent { const char* id; juce::uint32 argb; } accents[] = {
        { "bypass", 0xffec6a9c }, { "null", 0xffe8b54a }, { "linphase", 0xff7fd1c2 }, { "tilt_bright", 0xfff0c863 },
        { "gain_match", 0xff7fd1c2 },
    };
    for (auto a : accents)
    {
        EXPECT_EQ ((juce::uint32) (int) editor.getToggle (a.id).getProperties()[qm::kAccentColour], a.argb) << a.id;
        EXPECT_EQ (editor.getToggle (a.id).getComponentID(), a.id);
        EXPECT_TRUE (editor.getToggle (a.id).getClickingTogglesState()) << a.id;
    }
    for (auto* b : { &editor.getSlotButton (0), &editor.getSlotButton (1), &editor.getCopyButton() })
        EXPECT_EQ ((juce::uint32) (int) b->getProperties()[qm::kAccentColour], 0xfff0c863u) << b->getButtonText();
}

TEST_F (EditorFixture, FftButtonsFollowTheParameters)
{
    OrbaneAudioProcessorEditor editor (processor);

    // A click on 16K selects the largest frame; the next tick shows it alone as on.
    editor.getFftButton (2).onClick();
    EXPECT_EQ (orbane::read (processor.parameterValues().fftsize), 2.0f);
    editor.tick();
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (editor.getFftButton (j).getToggleState(), j == 2) << j;
        EXPECT_TRUE (editor.getFftButton (j).isEnabled());
    }

    // Minimum phase: all three are disabled, the current size still shows.
    setParam (processor, "linphase", 0.0f);
    setParam (processor, "fftsize", 1.0f);
    editor.tick();
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_FALSE (editor.getFftButton (j).isEnabled());
        EXPECT_EQ (editor.getFftButton (j).getToggleState(), j == 1) << j;
    }
}

TEST_F (EditorFixture, ReadoutNamesTheParameterUnderThePointerOrLastMoved)
{
    OrbaneAudioProcessorEditor editor (processor);
    EXPECT_EQ (editor.getReadoutName().getText(), "ORBANE");
    EXPECT_EQ (editor.getReadoutValue().getText(), "ready");

    struct Case { juce::Component* c; const char* name; const char* value; } cases[] = {
        { &editor.getFftButton (1), "FFT SIZE", "4096" },
        { &editor.getToggle ("bypass"), "BYPASS", "Off" },
        { editor.findKnob ("threshold"), "THRESHOLD", "-24.0 dB" },
        { editor.findKnob ("lm_q"), "LO MID Q", "1.00" },
    };
    for (auto c : cases)
    {
        editor.updateReadout (c.c);
        EXPECT_EQ (editor.getReadoutName().getText(), c.name);
        EXPECT_EQ (editor.getReadoutValue().getText(), c.value);
    }

    // A component without a parameter id leaves the readout alone.
    editor.updateReadout (&editor.getBandEditor());
    EXPECT_EQ (editor.getReadoutName().getText(), "LO MID Q");

    // The host automating mix moves its knob, and the readout follows it.
    setParam (processor, "mix", 0.5f);
    EXPECT_EQ (editor.getReadoutName().getText(), "MIX");
    EXPECT_EQ (editor.getReadoutValue().getText(), "50.0 %");

    editor.resetReadout();
    EXPECT_EQ (editor.getReadoutName().getText(), "ORBANE");
}

TEST_F (EditorFixture, ReadoutShowsFractionsAsPercentagesWhileHostsKeepTheirText)
{
    OrbaneAudioProcessorEditor editor (processor);

    // Range has no knob: a stand-in control carries its id, as the readout finds parameters by id.
    juce::Component rangeStandIn;
    rangeStandIn.setComponentID ("range");

    struct Case { const char* id; float plain; const char* name; const char* shown; const char* host; } cases[] = {
        { "clamp", 0.596f, "CLAMP", "59.6 %", "0.596" },
        { "stereo_link", 1.0f, "STEREO LINK", "100.0 %", "1.000" },
        { "transient", 0.0f, "TRANSIENT BYPASS", "0.0 %", "0.000" },
        { "mix", 0.25f, "MIX", "25.0 %", "0.250" },
        { "range", 0.005f, "RANGE", "0.5 %", "0.005" },
        // Curve runs 0...100 %: already a percentage.
        { "curve_amount", 37.5f, "CURVE", "37.5 %", "37.5" },
        { "curve_amount", 100.0f, "CURVE", "100.0 %", "100.0" },
        // Other units and unitless fractions are as hosts show them.
        { "tilt", 0.3f, "TILT", "0.300", "0.300" },
        { "target_trim", -1.5f, "TARGET TRIM", "-1.5 dB", "-1.5" },
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " = " << c.plain);
        setParam (processor, c.id, c.plain);
        auto* control = editor.findKnob (c.id);
        editor.updateReadout (control != nullptr ? static_cast<juce::Component*> (control) : &rangeStandIn);
        EXPECT_EQ (editor.getReadoutName().getText(), c.name);
        EXPECT_EQ (editor.getReadoutValue().getText(), c.shown);
        EXPECT_EQ (processor.parameters.getParameter (c.id)->getCurrentValueAsText(), c.host);
    }
}

TEST_F (EditorFixture, CurveKnobIsAttachedToTheCurveAmount)
{
    OrbaneAudioProcessorEditor editor (processor);
    auto* knob = editor.findKnob ("curve_amount");
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->getMinimum(), 0.0);
    EXPECT_EQ (knob->getMaximum(), 100.0);
    EXPECT_EQ (knob->getValue(), 100.0); // the default: the whole curve
    EXPECT_EQ ((juce::uint32) (int) knob->getProperties()[qm::kAccentColour], 0xffe85f93u);

    // The host moves the knob; turning the knob moves the parameter, and the readout shows it.
    setParam (processor, "curve_amount", 25.0f);
    EXPECT_EQ (knob->getValue(), 25.0);
    knob->setValue (62.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (orbane::read (processor.parameterValues().curve_amount), 62.5f);
    EXPECT_EQ (editor.getReadoutName().getText() + " / " + editor.getReadoutValue().getText(), "CURVE / 62.5 %");
}

TEST_F (EditorFixture, BandDisplayDrawsTheCurveUntilTheSettingsMenuClearsIt)
{
    constexpr int kClearCurve = 401;
    storePrefs (0.5f, 30);
    OrbaneAudioProcessorEditor editor (processor);
    const auto displayArea = editor.getBandEditor().getBounds();

    // Flat: nothing to clear, nothing drawn.
    {
        const auto menu = editor.createSettingsMenu();
        const auto* item = menuItem (menu, kClearCurve);
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->text, "Clear balance curve");
        EXPECT_FALSE (item->isEnabled);
    }
    editor.tick();
    EXPECT_EQ (curvePixels (render (editor), displayArea), 0);

    processor.setBalanceCurve (slopedCurve());
    editor.tick();
    const auto withCurve = render (editor);
    savePicture (withCurve, "editor-curve-50.png");
    EXPECT_GT (curvePixels (withCurve, displayArea), 300);
    EXPECT_EQ (curvePixels (withCurve, editor.getLocalBounds().withTop (displayArea.getBottom() + 4)), 0);
    EXPECT_TRUE (menuItem (editor.createSettingsMenu(), kClearCurve)->isEnabled);

    // The Curve knob at 0 takes the curve out of the picture; the curve itself stays.
    setParam (processor, "curve_amount", 0.0f);
    editor.tick();
    EXPECT_EQ (curvePixels (render (editor), displayArea), 0);
    EXPECT_TRUE (menuItem (editor.createSettingsMenu(), kClearCurve)->isEnabled);
    setParam (processor, "curve_amount", 100.0f);
    editor.tick();
    EXPECT_GT (curvePixels (render (editor), displayArea), 300);

    editor.handleSettingsMenuResult (kClearCurve);
    EXPECT_TRUE (processor.balancer().curve().isFlat());
    EXPECT_FALSE (menuItem (editor.createSettingsMenu(), kClearCurve)->isEnabled);
    const auto cleared = render (editor);
    savePicture (cleared, "editor-curve-cleared-50.png");
    EXPECT_EQ (curvePixels (cleared, displayArea), 0);

    // The parameters and the rest of the state are left alone.
    EXPECT_FLOAT_EQ (orbane::read (processor.parameterValues().curve_amount), 100.0f);
}

TEST_F (EditorFixture, ClickingASwitchUnderThePointerShowsItsNewValue)
{
    if (! orbane::test::ignoreXErrors())
        GTEST_SKIP() << "no X library loaded";
    OrbaneAudioProcessorEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    // The pointer, moved and pressed through the window as the windowing system would.
    const auto send = [peer] (juce::Component& c, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, c.getBounds().getCentre().toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    const auto hover = [&] (juce::Component& c) { send (c, {}); };
    const auto click = [&] (juce::Component& c)
    {
        send (c, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (c, {});
    };
    const auto readout = [&] { return editor.getReadoutName().getText() + " / " + editor.getReadoutValue().getText(); };

    struct Case { const char* id; const char* entered; const char* afterClick; const char* afterSecondClick; } cases[] = {
        { "bypass", "BYPASS / Off", "BYPASS / On", "BYPASS / Off" },
        { "null", "NULL TEST / Off", "NULL TEST / On", "NULL TEST / Off" },
        { "tilt_bright", "BRIGHTEN / Off", "BRIGHTEN / On", "BRIGHTEN / Off" },
        { "linphase", "LINEAR PHASE / On", "LINEAR PHASE / Off", "LINEAR PHASE / On" },
        { "gain_match", "GAIN MATCH / Off", "GAIN MATCH / On", "GAIN MATCH / Off" },
    };
    for (auto c : cases)
    {
        auto& toggle = editor.getToggle (c.id);
        auto* param = processor.parameters.getParameter (c.id);
        const bool wasOn = param->getValue() > 0.5f;

        hover (toggle);
        EXPECT_EQ (readout(), c.entered);
        click (toggle);
        EXPECT_EQ (param->getValue() > 0.5f, ! wasOn) << c.id;
        EXPECT_EQ (toggle.getToggleState(), ! wasOn) << c.id;
        EXPECT_EQ (readout(), c.afterClick);
        click (toggle);
        EXPECT_EQ (param->getValue() > 0.5f, wasOn) << c.id;
        EXPECT_EQ (readout(), c.afterSecondClick);
    }

    // The FFT-size buttons share one parameter; entering one shows the size now set, clicking it
    // the size it selects. Clicking the lit one again keeps size and readout.
    struct FftCase { int button; const char* entered; const char* afterClick; } fftCases[] = {
        { 2, "FFT SIZE / 4096", "FFT SIZE / 16384" },
        { 1, "FFT SIZE / 16384", "FFT SIZE / 8192" },
        { 1, "FFT SIZE / 8192", "FFT SIZE / 8192" },
        { 0, "FFT SIZE / 8192", "FFT SIZE / 4096" },
    };
    for (auto c : fftCases)
    {
        auto& button = editor.getFftButton (c.button);
        hover (button);
        EXPECT_EQ (readout(), c.entered) << c.button;
        click (button);
        EXPECT_EQ (orbane::read (processor.parameterValues().fftsize), (float) c.button);
        EXPECT_EQ (readout(), c.afterClick) << c.button;
        editor.tick(); // the timer finds the clicked button already lit and leaves the readout
        EXPECT_EQ (readout(), c.afterClick) << c.button;
    }

    // Leaving the control still brings back the idle texts.
    hover (editor.getBandEditor());
    EXPECT_EQ (readout(), "ORBANE / ready");
    editor.removeFromDesktop();
}

TEST_F (EditorFixture, ReadoutFollowsASwitchOrTheFftSizeThatTheHostMoves)
{
    OrbaneAudioProcessorEditor editor (processor);
    auto* mix = editor.findKnob ("mix");
    const auto readout = [&] { return editor.getReadoutName().getText() + " / " + editor.getReadoutValue().getText(); };

    // The pointer rests on the mix knob while automation arrives on another thread (the audio
    // thread in a host); the readout changes once the message thread has run its calls and the
    // timer has ticked. Writing the value a parameter already has moves nothing.
    struct Case { const char* id; float plain; const char* expected; } cases[] = {
        { "bypass", 1.0f, "BYPASS / On" },
        { "bypass", 1.0f, "MIX / 100.0 %" },
        { "null", 1.0f, "NULL TEST / On" },
        { "tilt_bright", 1.0f, "BRIGHTEN / On" },
        { "gain_match", 1.0f, "GAIN MATCH / On" },
        { "linphase", 0.0f, "LINEAR PHASE / Off" },
        { "fftsize", 2.0f, "FFT SIZE / 16384" }, // the buttons are disabled in minimum phase
        { "fftsize", 2.0f, "MIX / 100.0 %" },
        { "fftsize", 0.0f, "FFT SIZE / 4096" },
        { "bypass", 0.0f, "BYPASS / Off" },
    };
    for (auto c : cases)
    {
        editor.updateReadout (mix);
        ASSERT_EQ (readout(), "MIX / 100.0 %");
        std::thread audio ([&] { setParam (processor, c.id, c.plain); });
        audio.join();
        dispatchPendingMessages();
        editor.tick();
        EXPECT_EQ (readout(), c.expected) << c.id << " = " << c.plain;
    }

    // On the message thread (a host's main-thread automation) the change shows at once.
    editor.updateReadout (mix);
    setParam (processor, "bypass", 1.0f);
    EXPECT_EQ (readout(), "BYPASS / On");
    EXPECT_TRUE (editor.getToggle ("bypass").getToggleState());

    // A state load that switches Bypass off again: the readout follows it the same way.
    setParam (processor, "bypass", 0.0f);
    juce::MemoryBlock bypassOff;
    processor.getStateInformation (bypassOff);
    setParam (processor, "bypass", 1.0f);
    editor.updateReadout (mix);
    processor.setStateInformation (bypassOff.getData(), (int) bypassOff.getSize());
    dispatchPendingMessages();
    editor.tick();
    EXPECT_EQ (readout(), "BYPASS / Off");
    EXPECT_FALSE (editor.getToggle ("bypass").getToggleState());
}

TEST_F (EditorFixture, OpeningTheWindowOnSwitchedParametersLeavesTheReadoutIdle)
{
    setParam (processor, "bypass", 1.0f);
    setParam (processor, "tilt_bright", 1.0f);
    setParam (processor, "fftsize", 1.0f);
    OrbaneAudioProcessorEditor editor (processor);
    EXPECT_TRUE (editor.getToggle ("bypass").getToggleState());
    EXPECT_TRUE (editor.getFftButton (1).getToggleState()); // lit before the first tick

    dispatchPendingMessages();
    editor.tick();
    EXPECT_EQ (editor.getReadoutName().getText(), "ORBANE");
    EXPECT_EQ (editor.getReadoutValue().getText(), "ready");
}

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, clicks, false);
}

/** Counts the project-changed notices the processor sends its host. */
struct ChangeCounter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { changes += d.nonParameterStateChanged ? 1 : 0; }
};
} // namespace

TEST_F (EditorFixture, DraggingTheCurveEditsTheStateAndUndoRedoStepThroughEachEdit)
{
    OrbaneAudioProcessorEditor editor (processor);
    ChangeCounter counter;
    processor.addListener (&counter);
    auto& display = editor.getBandEditor();
    const float W = (float) display.getWidth(), H = (float) display.getHeight();

    // The curve view is a tab of the display.
    const auto tab = display.tabBounds (BandEditor::View::curve).getCentre().toFloat();
    display.mouseDown (mouseAt (display, tab, juce::ModifierKeys::leftButtonModifier));
    display.mouseUp (mouseAt (display, tab, {}));
    ASSERT_EQ (display.getView(), BandEditor::View::curve);
    EXPECT_EQ (counter.changes, 0);

    const auto drag = [&] (int point, float fromY, float toY) {
        const float x = W * (float) point / (float) (orbane::BalanceCurve::kPoints - 1);
        display.mouseDown (mouseAt (display, { x, fromY }, juce::ModifierKeys::leftButtonModifier));
        for (int step = 1; step <= 8; ++step)
            display.mouseDrag (mouseAt (display, { x, fromY + (toY - fromY) * (float) step / 8.0f },
                                        juce::ModifierKeys::leftButtonModifier));
        display.mouseUp (mouseAt (display, { x, toY }, {}));
    };
    const float dbPerPixel = 30.0f / H; // the view spans +-15 dB

    // Up by a fifth of the height at 1 kHz (point 34): +6 dB there, half of it 1/6 octave away
    // (the next point), next to nothing two points (just under 1/3 octave) away, nothing beyond.
    const orbane::BalanceCurve flat = processor.balancer().curve();
    drag (34, 0.5f * H, 0.3f * H);
    const auto first = processor.balancer().curve();
    EXPECT_NEAR (first.gainsDb[34], 0.2f * H * dbPerPixel, 0.01f);
    EXPECT_NEAR (first.gainsDb[35], 0.5f * first.gainsDb[34], 0.1f);
    EXPECT_NEAR (first.gainsDb[33], first.gainsDb[35], 0.001f);
    for (int i : { 32, 36 })
        EXPECT_NEAR (first.gainsDb[(size_t) i], 0.0f, 0.01f) << i;
    for (int i : { 0, 20, 31, 37, 60 })
        EXPECT_EQ (first.gainsDb[(size_t) i], 0.0f) << i;
    EXPECT_GT (counter.changes, 0);

    // Far down at 100 Hz (point 14): limited to -12 dB.
    const int changesBefore = counter.changes;
    drag (14, 0.2f * H, 1.2f * H);
    const auto second = processor.balancer().curve();
    EXPECT_FLOAT_EQ (second.gainsDb[14], -12.0f);
    EXPECT_EQ (second.gainsDb[34], first.gainsDb[34]);
    EXPECT_GT (counter.changes, changesBefore);

    // The state holds the curve: a new instance loaded from it has the same one.
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        OrbaneAudioProcessor other;
        other.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (other.balancer().curve() == second);
    }

    // A double-click resets the points under the pointer (one step of its own).
    const float x14 = W * 14.0f / 60.0f;
    display.mouseDown (mouseAt (display, { x14, 0.5f * H }, juce::ModifierKeys::leftButtonModifier));
    display.mouseUp (mouseAt (display, { x14, 0.5f * H }, {}));
    display.mouseDown (mouseAt (display, { x14, 0.5f * H }, juce::ModifierKeys::leftButtonModifier, 2));
    display.mouseDoubleClick (mouseAt (display, { x14, 0.5f * H }, juce::ModifierKeys::leftButtonModifier, 2));
    // The pointer wobbles before the button comes up: the reset stays.
    display.mouseDrag (mouseAt (display, { x14, 0.48f * H }, juce::ModifierKeys::leftButtonModifier, 2));
    display.mouseUp (mouseAt (display, { x14, 0.48f * H }, {}, 2));
    const auto reset = processor.balancer().curve();
    EXPECT_EQ (reset.gainsDb[14], 0.0f);
    EXPECT_EQ (reset.gainsDb[34], first.gainsDb[34]);

    // Clear is a step too.
    editor.handleSettingsMenuResult (401);
    EXPECT_TRUE (processor.balancer().curve().isFlat());

    // Undo walks back through each step, Redo forward again; the menu says what can be done.
    const std::vector<orbane::BalanceCurve> steps { flat, first, second, reset, {} };
    EXPECT_FALSE (menuItem (editor.createSettingsMenu(), 403)->isEnabled);
    for (int i = (int) steps.size() - 2; i >= 0; --i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (menuItem (editor.createSettingsMenu(), 402)->isEnabled);
        const int changes = counter.changes;
        if (i % 2 == 0)
            editor.handleSettingsMenuResult (402);
        else
            EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        EXPECT_TRUE (processor.balancer().curve() == steps[(size_t) i]);
        EXPECT_GT (counter.changes, changes);
    }
    EXPECT_FALSE (menuItem (editor.createSettingsMenu(), 402)->isEnabled);
    EXPECT_FALSE (editor.undoCurveEdit());
    for (size_t i = 1; i < steps.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        if (i % 2 == 0)
            editor.handleSettingsMenuResult (403);
        else
            EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_TRUE (processor.balancer().curve() == steps[i]);
    }
    EXPECT_FALSE (editor.redoCurveEdit());

    // A new edit after an undo drops what could be redone.
    editor.undoCurveEdit();
    drag (50, 0.5f * H, 0.45f * H);
    EXPECT_FALSE (processor.curveEdits().canRedo());
    EXPECT_TRUE (processor.curveEdits().canUndo());

    // A slot switch, and a state load, end the history (the curve came from elsewhere).
    processor.selectSlot (1);
    EXPECT_FALSE (processor.curveEdits().canUndo());
    processor.selectSlot (0);
    drag (40, 0.5f * H, 0.4f * H);
    ASSERT_TRUE (processor.curveEdits().canUndo());
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (processor.curveEdits().canUndo());
    processor.removeListener (&counter);
}

TEST_F (EditorFixture, CurveViewShowsTheStoredPointsWhileCurveIsAtZero)
{
    storePrefs (0.5f, 30);
    OrbaneAudioProcessorEditor editor (processor);
    auto& display = editor.getBandEditor();
    display.setView (BandEditor::View::curve);
    const auto area = display.getBounds();
    processor.setBalanceCurve (slopedCurve());
    setParam (processor, "curve_amount", 0.0f);
    editor.tick();
    const auto image = render (editor);
    savePicture (image, "editor-curve-view-at-0-50.png");
    // The stored points, dimmed but there, and the note in the warning red.
    int points = 0, note = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            points += c.getBlue() > c.getGreen() + 40 && c.getRed() > c.getGreen() + 10 ? 1 : 0;
            note += c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90 ? 1 : 0;
        }
    EXPECT_GT (points, 300);
    EXPECT_GT (note, 20);
    setParam (processor, "curve_amount", 100.0f);
    editor.tick();
    const auto applied = render (editor);
    int noteAfter = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = applied.getPixelAt (x, y);
            noteAfter += c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90 ? 1 : 0;
        }
    EXPECT_EQ (noteAfter, 0);
}

TEST_F (EditorFixture, SettingsMenuChoicesApplyAndAreStored)
{
    OrbaneAudioProcessorEditor editor (processor);
    editor.handleSettingsMenuResult (301);
    EXPECT_EQ (editor.getWidth(), 990);
    EXPECT_EQ (editor.getHeight(), 720);

    editor.handleSettingsMenuResult (103);
    EXPECT_EQ (editor.getRefreshHz(), 60);
    editor.handleSettingsMenuResult (0); // dismissed: nothing

    const auto stored = orbane::settings::loadUiPrefs ({});
    EXPECT_FLOAT_EQ (stored.uiScale, 0.5f);
    EXPECT_EQ (stored.refreshHz, 60);
    EXPECT_FALSE (stored.checkForUpdates);

    editor.handleSettingsMenuResult (201);
    EXPECT_TRUE (orbane::settings::loadUiPrefs ({ 1.0f, 1, false }).checkForUpdates);

    // The next editor starts where this one left off.
    OrbaneAudioProcessorEditor next (processor);
    EXPECT_EQ (next.getWidth(), 990);
    EXPECT_EQ (next.getRefreshHz(), 60);
}

TEST_F (EditorFixture, RenderedWindowWithACurveAtEachScale)
{
    // Pictures for a person to look at: the Curve knob in the Output group and the curve in the
    // display, at each size the settings offer.
    processor.setBalanceCurve (slopedCurve());
    setParam (processor, "curve_amount", 70.0f);
    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        storePrefs (scale, 30);
        OrbaneAudioProcessorEditor editor (processor);
        editor.tick();
        const auto image = render (editor);
        savePicture (image, "editor-curve-" + juce::String (juce::roundToInt (scale * 100)) + ".png");
        EXPECT_GT (curvePixels (image, editor.getBandEditor().getBounds()), 300);

        // The Curve knob's caption stays inside the Output box, clear of its neighbours' knobs.
        const auto curve = editor.findKnob ("curve_amount")->getBounds();
        EXPECT_FALSE (curve.intersects (editor.findKnob ("target_trim")->getBounds()));
        EXPECT_FALSE (curve.intersects (editor.findKnob ("mix")->getBounds()));
        EXPECT_TRUE (editor.getGroupBoxes().back().bounds.contains (curve.withHeight (curve.getHeight() + (int) (36 * scale))));
    }
}

TEST_F (EditorFixture, RenderedWindowShowsTheFaceGroupsAndKnobs)
{
    storePrefs (0.5f, 30);
    OrbaneAudioProcessorEditor editor (processor);
    editor.tick();
    const auto image = render (editor);
    savePicture (image, "editor-50.png");

    ASSERT_EQ (image.getWidth(), 990);

    // Outer bezel near the top, the face inside, a group box's darker fill, a knob's body.
    auto near = [] (juce::Colour a, juce::Colour b, int tol) {
        return std::abs (a.getRed() - b.getRed()) <= tol && std::abs (a.getGreen() - b.getGreen()) <= tol
            && std::abs (a.getBlue() - b.getBlue()) <= tol;
    };
    EXPECT_TRUE (near (image.getPixelAt (495, 4), juce::Colour (0xff0f2c39), 6));
    const auto face = image.getPixelAt (600, 395);
    EXPECT_GT (face.getBlue(), face.getRed() + 40); // teal-blue face

    const auto& boxes = editor.getGroupBoxes();
    const auto box = boxes[5].bounds; // Dynamics
    const auto inBox = image.getPixelAt (box.getX() + 6, box.getBottom() - 6);
    EXPECT_LT (inBox.getBrightness(), face.getBrightness());

    const auto knob = editor.getKnobBounds()[0];
    const auto centre = image.getPixelAt (knob.getCentreX() - knob.getWidth() / 5, knob.getCentreY() + knob.getHeight() / 5);
    EXPECT_LT (centre.getBrightness(), 0.35f); // the dark knob body
}

TEST_F (EditorFixture, EveryControlSitsInsideTheWindowAndClearOfTheOthersAtEveryScale)
{
    for (const float scale : { 0.5f, 0.75f, 0.8f, 1.0f })
    {
        SCOPED_TRACE (scale);
        storePrefs (scale, 30);
        OrbaneAudioProcessorEditor editor (processor);

        // Every control the window holds, shown or not: the Learn panel is left out (it covers the
        // band display on purpose), and so is the readout's name, which sits in its value's box.
        std::vector<juce::Component*> controls;
        for (auto* c : editor.getChildren())
            if (c != &editor.getLearnPanel() && c != &editor.getReadoutName() && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
                controls.push_back (c);
        const juce::Component* added[] = { &editor.getToggle ("gain_match"), &editor.getGainMatchLabel(), &editor.getSlotButton (0),
                                           &editor.getSlotButton (1), &editor.getCopyButton(), &editor.getPresetMenu() };
        for (auto* c : added)
            EXPECT_NE (std::find (controls.begin(), controls.end(), c), controls.end());
        // Knobs, switches, FFT sizes, the strip's label, A, B and Copy, the presets, the readout,
        // gear, update, Learn and Match, the band display.
        EXPECT_EQ (controls.size(), 24u + 5u + 3u + 4u + 1u + 1u + 4u + 1u);

        for (size_t i = 0; i < controls.size(); ++i)
        {
            const auto a = controls[i]->getBounds();
            EXPECT_FALSE (a.isEmpty()) << controls[i]->getName();
            EXPECT_TRUE (editor.getLocalBounds().reduced ((int) (20 * scale)).contains (a)) << a.toString();
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (a.intersects (controls[j]->getBounds())) << a.toString() << " and " << controls[j]->getBounds().toString();
        }

        // The strip holds its controls, below the header's and above the band display.
        const auto strip = editor.getStripArea();
        for (auto* c : added)
            EXPECT_TRUE (strip.contains (c->getBounds())) << c->getBounds().toString();
        for (auto* c : { (juce::Component*) &editor.getToggle ("bypass"), (juce::Component*) &editor.getReadoutValue(),
                         (juce::Component*) &editor.getLearnButton(), (juce::Component*) &editor.getMatchButton() })
            EXPECT_LT (c->getBottom(), strip.getY());
        EXPECT_LT (strip.getBottom(), editor.getBandEditor().getY());
    }
}

TEST_F (EditorFixture, GainMatchSwitchIsBoundAndItsLabelShowsTheAppliedGain)
{
    OrbaneAudioProcessorEditor editor (processor);
    auto& button = editor.getToggle ("gain_match");
    auto& applied = const_cast<std::atomic<float>&> (processor.balancer().display.gainMatchDb);
    EXPECT_EQ (button.getTooltip(), "Gain Match: keeps the output at the input's loudness, so that bypass and settings compare fairly.");
    EXPECT_FALSE (button.getToggleState());
    editor.tick();
    EXPECT_FALSE (editor.getGainMatchLabel().isVisible());

    // A click switches the parameter on; the label shows the gain the core publishes.
    button.triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_GT (processor.parameters.getParameter ("gain_match")->getValue(), 0.5f);
    EXPECT_EQ (orbane::read (processor.parameterValues().gain_match), 1.0f);

    // Settled, the gain as it is; until then marked as still matching.
    auto& settled = const_cast<std::atomic<bool>&> (processor.balancer().display.gainMatchSettled);
    const auto matching = juce::String::fromUTF8 ("\xe2\x89\x88 ");
    struct Case { float db; const char* shown; } cases[] = {
        { 0.0f, "0.0 dB" }, { 2.44f, "+2.4 dB" }, { 2.46f, "+2.5 dB" }, { -1.04f, "-1.0 dB" }, { -0.04f, "0.0 dB" },
        { 0.04f, "0.0 dB" }, { 12.25f, "+12.3 dB" }, { -23.96f, "-24.0 dB" }, { std::nanf (""), "0.0 dB" },
    };
    for (bool isSettled : { true, false })
        for (auto c : cases)
        {
            settled.store (isSettled);
            applied.store (c.db);
            editor.tick();
            EXPECT_TRUE (editor.getGainMatchLabel().isVisible());
            EXPECT_EQ (editor.getGainMatchLabel().getText(), (isSettled ? juce::String() : matching) + c.shown) << c.db;
        }
    settled.store (false);

    // The host switches it off: the button follows at once, the label goes with the next tick.
    applied.store (3.0f);
    setParam (processor, "gain_match", 0.0f);
    EXPECT_FALSE (button.getToggleState());
    editor.tick();
    EXPECT_FALSE (editor.getGainMatchLabel().isVisible());
    applied.store (0.0f);
}

TEST_F (EditorFixture, SlotSelectorShowsTheSlotInPlayAndCopyMakesTheSlotsAlike)
{
    OrbaneAudioProcessorEditor editor (processor);
    auto& a = editor.getSlotButton (0);
    auto& b = editor.getSlotButton (1);
    auto& copy = editor.getCopyButton();
    const auto mix = [&] { return orbane::read (processor.parameterValues().mix); };
    const auto lit = [&] { return juce::String (a.getToggleState() ? "A" : "-") + (b.getToggleState() ? "B" : "-"); };
    const auto readout = [&] { return editor.getReadoutName().getText() + " / " + editor.getReadoutValue().getText(); };
    const auto click = [] (juce::Button& button) {
        button.triggerClick();
        dispatchPendingMessages();
    };

    for (auto* button : { &a, &b })
        EXPECT_EQ (button->getTooltip(), "Slots A / B: two sets of settings to compare; switching sends the changes to the host.");
    EXPECT_EQ (copy.getTooltip(), "Copy the settings in play to the other slot");
    EXPECT_TRUE (a.isConnectedOnRight());
    EXPECT_TRUE (b.isConnectedOnLeft());
    EXPECT_EQ (processor.activeSlot(), 0);
    EXPECT_EQ (lit(), "A-");

    // Copy: A's new mix goes into B too.
    setParam (processor, "mix", 0.3f);
    EXPECT_TRUE (processor.slotsDiffer());
    click (copy);
    EXPECT_FALSE (processor.slotsDiffer());
    EXPECT_EQ (lit(), "A-");
    EXPECT_EQ (readout(), "SLOT / A copied to B");

    // A differs again; clicking B puts B (mix 0.3) in play.
    setParam (processor, "mix", 0.6f);
    click (b);
    EXPECT_EQ (processor.activeSlot(), 1);
    EXPECT_EQ (lit(), "-B");
    EXPECT_NEAR (mix(), 0.3f, 1e-4f);
    EXPECT_EQ (readout(), "SLOT / B");
    click (b); // the lit one: nothing changes
    EXPECT_EQ (processor.activeSlot(), 1);
    EXPECT_EQ (lit(), "-B");
    EXPECT_NEAR (mix(), 0.3f, 1e-4f);

    // The slot changes elsewhere (the host's state, a test hook): the next tick shows it.
    processor.selectSlot (0);
    EXPECT_NEAR (mix(), 0.6f, 1e-4f);
    editor.tick();
    EXPECT_EQ (lit(), "A-");

    // A state saved with B in play and loaded while A plays lights B.
    click (b);
    juce::MemoryBlock withB;
    processor.getStateInformation (withB);
    click (a);
    EXPECT_EQ (lit(), "A-");
    processor.setStateInformation (withB.getData(), (int) withB.getSize());
    dispatchPendingMessages();
    EXPECT_EQ (processor.activeSlot(), 1);
    editor.tick();
    EXPECT_EQ (lit(), "-B");
    EXPECT_NEAR (mix(), 0.3f, 1e-4f);

    // Copy from B: A (mix 0.6) takes B's 0.3.
    EXPECT_TRUE (processor.slotsDiffer());
    click (copy);
    EXPECT_FALSE (processor.slotsDiffer());
    EXPECT_EQ (readout(), "SLOT / B copied to A");
    click (a);
    EXPECT_EQ (lit(), "A-");
    EXPECT_NEAR (mix(), 0.3f, 1e-4f);
}

TEST_F (EditorFixture, RenderedHeaderShowsGainMatchAndTheSlotInPlay)
{
    // At the default size, Gain Match on with +2.4 dB applied and B in play.
    OrbaneAudioProcessorEditor editor (processor);
    auto& applied = const_cast<std::atomic<float>&> (processor.balancer().display.gainMatchDb);
    setParam (processor, "gain_match", 1.0f);
    applied.store (2.4f);
    const_cast<std::atomic<bool>&> (processor.balancer().display.gainMatchSettled).store (true);
    processor.selectSlot (1);
    editor.tick();
    dispatchPendingMessages();
    const auto image = render (editor);
    savePicture (image, "editor-compare-75.png");
    const auto header = image.getClippedImage (image.getBounds().withBottom ((editor.getStripArea().getBottom() + editor.getBandEditor().getY()) / 2));
    savePicture (header, "editor-header.png");
    applied.store (0.0f);
    const_cast<std::atomic<bool>&> (processor.balancer().display.gainMatchSettled).store (false);

    // A lit switch fills with its accent, an unlit one shows the light face: sample each button
    // beside its caption.
    const auto plate = [&] (juce::Component& c) {
        const auto r = c.getBounds();
        return image.getPixelAt (r.getX() + r.getWidth() / 8 + 2, r.getY() + r.getHeight() / 3);
    };
    const juce::Colour face (0xffe3d6bd), teal (0xff7fd1c2), gold (0xfff0c863);
    EXPECT_LE (rgbDistance (plate (editor.getToggle ("gain_match")), teal), 8);
    EXPECT_LE (rgbDistance (plate (editor.getSlotButton (1)), gold), 8);
    EXPECT_LE (rgbDistance (plate (editor.getSlotButton (0)), face), 8);
    EXPECT_LE (rgbDistance (plate (editor.getCopyButton()), face), 8);

    // The label's dark panel with teal text in it.
    const auto label = editor.getGainMatchLabel().getBounds();
    EXPECT_EQ (editor.getGainMatchLabel().getText(), "+2.4 dB");
    EXPECT_LT (image.getPixelAt (label.getX() + 6, label.getCentreY()).getBrightness(), 0.15f);
    int tealText = 0;
    for (int y = label.getY(); y < label.getBottom(); ++y)
        for (int x = label.getX(); x < label.getRight(); ++x)
            tealText += rgbDistance (image.getPixelAt (x, y), teal) <= 40 ? 1 : 0;
    EXPECT_GT (tealText, 30);
}
