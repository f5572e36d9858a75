// The editor's Learn and Match controls under Xvfb: where they sit, the ring and the panel through
// a whole learn (pictures written to the build folder), Apply and Undo from the panel, a reference
// that cannot be used, the asynchronous file chooser, and closing the editor or destroying the
// plug-in while a search runs.

#include "EnvironmentPath.h"
#include "LearnSignal.h"
#include "PluginEditor.h"
#include "editor/PluginEditorFit.h"
#include "editor/PluginEditorSettings.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using Phase = orbane::LearnSession::Phase;

/** A fresh HOME for every test, with the update check off so nothing goes out. */
struct LearnEditorTest : ::testing::Test
{
    // TemporaryFile only picks a free path here. SetUp makes a folder at that path, so TearDown
    // has to remove it recursively.
    juce::TemporaryFile home { "home" };
    juce::String oldHome;

    // The order matters: the old HOME is read before it is replaced, and the preferences are saved
    // after, so that they land in the temporary home and the user's own stay as they are.
    void SetUp() override
    {
        oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ASSERT_TRUE (home.getFile().createDirectory());
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        orbane::settings::saveUiPrefs ({ 0.75f, 30, false });
    }

    // Runs after the test body's processor and editor are gone, and also when an ASSERT ended the
    // test early, so the next test starts from the real HOME again.
    void TearDown() override
    {
        home.getFile().deleteRecursively();
        setenv ("HOME", oldHome.toRawUTF8(), 1);
    }
};

// Rate, channels and block size are set on the processor first and then passed to prepareToPlay
// with the same values. Recording needs this step, since an unprepared processor refuses to start
// a take.
void prepare (OrbaneAudioProcessor& p)
{
    p.setPlayConfigDetails (2, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
}

// Feeds the input as a host would, in blocks of at most 512 frames, and drops the output. One
// second at 48 kHz gives 93 full blocks and a last one of 384 frames. It runs on the calling
// thread, so all of the input has been processed on return.
void play (OrbaneAudioProcessor& p, const orbane::Audio& in)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in.frames(); pos += 512)
    {
        const int len = (int) std::min ((size_t) 512, in.frames() - pos);
        block.setSize (2, len, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, in.ch[c].data() + pos, len);
        p.processBlock (block, midi);
    }
}

// The tests compare these bytes before and after a step. Equal blocks mean that nothing the
// plug-in would save has changed.
juce::MemoryBlock stateOf (OrbaneAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// The old picture is deleted first because a JUCE FileOutputStream appends to an existing file.
// The ASSERTs leave only this helper; the calling test fails but goes on.
void save (juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const juce::File folder (orbane::test::environmentPath ("ORBANE_TEST_OUTPUT_DIR"));
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// No message loop runs in these tests, so the editor's timer cannot fire. Calling tick() by hand
// stands in for it and lets the editor pick up the result of the background search.
void waitForResult (OrbaneAudioProcessorEditor& editor)
{
    while (editor.getLearnSession().getPhase() == Phase::searching)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        editor.tick();
    }
}

// Joined into one string so that a test can look for part of a line and print the whole panel when
// it fails.
juce::String allLines (const LearnPanel& panel) { return panel.getLines().joinIntoString ("\n"); }
} // namespace

TEST_F (LearnEditorTest, LearnAndMatchSitInTheHeaderAndTheRingAndPanelFollowALearnToApplyAndUndo)
{
    OrbaneAudioProcessor processor;
    prepare (processor);
    OrbaneAudioProcessorEditor editor (processor);
    ASSERT_EQ (editor.getWidth(), juce::roundToInt (1980 * editor.getAppliedScale())); // fitted to the screen

    // Between the readout and the gear, on the header's row, inside the window; nothing overlaps.
    const auto learn = editor.getLearnButton().getBounds();
    const auto match = editor.getMatchButton().getBounds();
    juce::Component* gear = nullptr;
    for (auto* c : editor.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == juce::String::charToString (0x2699))
            gear = b;
    ASSERT_NE (gear, nullptr);
    const auto readout = editor.getReadoutValue().getBounds();
    EXPECT_LT (readout.getRight(), learn.getX());
    EXPECT_LT (learn.getRight(), match.getX());
    EXPECT_LT (match.getRight(), gear->getX());
    for (const auto& r : { learn, match })
    {
        EXPECT_EQ (r.getY(), gear->getY());
        EXPECT_EQ (r.getHeight(), gear->getHeight());
        EXPECT_TRUE (editor.getLocalBounds().contains (r));
        EXPECT_FALSE (r.intersects (editor.getUpdateButton().getBounds()));
    }
    EXPECT_TRUE (editor.getLearnButton().isVisible());
    EXPECT_TRUE (editor.getMatchButton().isVisible());
    EXPECT_FALSE (editor.getLearnPanel().isVisible());
    editor.tick();
    save (editor, "learn-idle");

    // Recording: the ring fills with the recording, the panel says so, Match waits.
    const auto before = stateOf (processor);
    editor.learnClicked();
    ASSERT_EQ (editor.getLearnSession().getPhase(), Phase::recording);
    play (processor, orbane::test::bumpyNoise (12.0));
    editor.tick();
    EXPECT_EQ (editor.getLearnButton().getButtonText(), "Stop");
    EXPECT_NEAR (editor.getLearnButton().getProgress(), 0.4f, 1e-3f);
    EXPECT_FALSE (editor.getMatchButton().isEnabled());
    ASSERT_TRUE (editor.getLearnPanel().isVisible());
    EXPECT_EQ (editor.getLearnPanel().getTitle(), "Listening");
    EXPECT_TRUE (allLines (editor.getLearnPanel()).contains ("12.0 s of 30 s")) << allLines (editor.getLearnPanel());
    EXPECT_TRUE (editor.getLearnPanel().cancelButton.isVisible());
    save (editor, "learn-recording");

    // Pressing Learn again stops early and the search starts.
    editor.learnClicked();
    editor.tick();
    EXPECT_EQ (editor.getLearnSession().getPhase(), Phase::searching);
    EXPECT_EQ (editor.getLearnPanel().getTitle(), "Learning");
    EXPECT_FALSE (editor.getLearnButton().isEnabled());
    save (editor, "learn-searching");

    waitForResult (editor);
    ASSERT_EQ (editor.getLearnSession().getPhase(), Phase::result);
    const auto* result = editor.getLearnSession().getResult();
    ASSERT_TRUE (result->found);
    const auto& panel = editor.getLearnPanel();
    EXPECT_EQ (panel.getTitle(), "Learned");
    EXPECT_TRUE (allLines (panel).contains ("Bumpiness  " + juce::String (result->input.bumpinessDb, 2) + " dB  ->  "
                                            + juce::String (result->result.bumpinessDb, 2) + " dB"))
        << allLines (panel);
    // The level as the plug-in plays the result with Gain Match off (the test host's render checks
    // the figure itself), and what Apply does about it.
    const double level = orbane::LearnSession::levelChangeLu (*result);
    EXPECT_TRUE (allLines (panel).contains ("Loudness change  " + juce::String (level >= 0.0 ? "+" : "") + juce::String (level, 2) + " LU"))
        << allLines (panel);
    EXPECT_EQ (allLines (panel).contains ("Apply also switches Gain Match on"), std::abs (level) > 0.5) << allLines (panel);
    // Smoothing beside the buttons, at the search's default.
    for (size_t i = 0; i < panel.smoothingButtons.size(); ++i)
    {
        EXPECT_TRUE (panel.smoothingButtons[i].isVisible());
        EXPECT_EQ (panel.smoothingButtons[i].getToggleState(),
                   LearnPanel::kSmoothingOctaves[i] == orbane::assistant::SearchOptions().smoothingOctaves);
        EXPECT_FALSE (panel.smoothingButtons[i].getBounds().intersects (panel.discardButton.getBounds()));
        EXPECT_FALSE (panel.smoothingButtons[i].getBounds().intersects (panel.applyButton.getBounds()));
    }
    // Each chosen value as the readout shows it: fractions in "%" (0...1) as percentages, the rest
    // as hosts show them, with the unit.
    for (const auto& c : result->chosen)
    {
        auto* param = processor.parameters.getParameter (c.id);
        const float normalised = param->convertTo0to1 ((float) c.value);
        const auto label = param->getLabel();
        const bool fraction = label == "%" && param->getNormalisableRange().end == 1.0f;
        const auto value = fraction ? juce::String (100.0 * param->convertFrom0to1 (normalised), 1) : param->getText (normalised, 40);
        const auto line = "   " + param->getName (40) + "  " + value + (label.isNotEmpty() ? " " + label : juce::String());
        EXPECT_TRUE (panel.getLines().contains (line)) << line << "\n" << allLines (panel);
    }
    EXPECT_TRUE (panel.applyButton.isVisible());
    EXPECT_TRUE (panel.discardButton.isVisible());
    EXPECT_TRUE (editor.getLearnPanel().getBounds().intersects (editor.getBandEditor().getBounds()));
    EXPECT_EQ (stateOf (processor), before);
    save (editor, "learn-result");

    // Apply from the panel: the knobs follow the values handed to the host.
    const auto chosen = result->chosen;
    const auto applyCentre = panel.applyButton.getBounds().getCentre();
    editor.getLearnPanel().applyButton.onClick();
    editor.tick();
    // A second click on the same spot (a double-click on Apply) finds no button there.
    EXPECT_FALSE (panel.undoButton.getBounds().contains (applyCentre));
    EXPECT_FALSE (panel.closeButton.getBounds().contains (applyCentre));
    EXPECT_EQ (editor.getLearnPanel().getComponentAt (applyCentre), &editor.getLearnPanel());
    for (const auto& c : chosen)
    {
        if (auto* knob = editor.findKnob (c.id))
        {
            EXPECT_NEAR (knob->getValue(), c.value, 1e-3 * std::max (1.0, std::abs (c.value))) << c.id;
        }
    }
    EXPECT_EQ (panel.getTitle(), "Applied");
    EXPECT_TRUE (panel.undoButton.isVisible());
    EXPECT_NE (stateOf (processor), before);
    save (editor, "learn-applied");

    // Undo says what it put back, until OK.
    editor.getLearnPanel().undoButton.onClick();
    editor.tick();
    EXPECT_EQ (stateOf (processor), before);
    ASSERT_TRUE (editor.getLearnPanel().isVisible());
    EXPECT_EQ (panel.getTitle(), "Undone");
    const auto settings = (int) chosen.size();
    EXPECT_TRUE (allLines (panel).contains ("Put back as before Apply: " + juce::String (settings) + (settings == 1 ? " setting" : " settings")))
        << allLines (panel);
    EXPECT_TRUE (panel.closeButton.isVisible());
    EXPECT_FALSE (panel.undoButton.isVisible());
    save (editor.getLearnPanel(), "learn-undone");
    editor.getLearnPanel().closeButton.onClick();
    editor.tick();
    EXPECT_FALSE (editor.getLearnPanel().isVisible());
    EXPECT_EQ (editor.getLearnButton().getButtonText(), "Learn");
}

TEST_F (LearnEditorTest, TheMatchPanelShowsEveryValueWholeAndTheLevelRuleAtEveryScale)
{
    // A match that moves many values with long names, the curve, a level change past Gain
    // Match's threshold and a rise in peaks: the longest panel there is.
    OrbaneAudioProcessor processor;
    prepare (processor);
    orbane::assistant::SearchResult r;
    r.found = true;
    r.settings = orbane::LearnSession::currentValues (processor);
    r.chosen = { { "threshold", -44.0, 1 },      { "knee", 7.2, 1 },         { "attack", 4.4, 1 },
                 { "release", 1200.0, 0 },       { "coeff_smooth", 1489, 0 }, { "bands", 34, 0 },
                 { "stereo_link", 0.058, 3 },    { "clamp", 0.393, 3 },      { "target_trim", -2.1, 1 },
                 { "tilt", 0.095, 3 },           { "transient", 0.0, 3 },    { "transient_release", 304.0, 0 },
                 { "range", 0.62, 3 } };
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        r.curve.gainsDb[(size_t) i] = (float) (4.0 * std::sin (0.2 * i));
    r.input.distanceDb = 4.1;
    r.result.distanceDb = 1.2;
    r.whole.matchGainDb = -1.4;
    r.whole.peakRiseDb = 2.6;

    // Each scale as it is, whatever the screen would fit.
    orbane::editor::overrideUsableScreenArea ({ 0, 0, 4000, 3000 });
    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        orbane::settings::saveUiPrefs ({ scale, 30, false });
        OrbaneAudioProcessorEditor editor (processor);
        editor.getLearnSession().offerResult (r, orbane::assistant::Goal::match);
        editor.tick();
        const auto& panel = editor.getLearnPanel();
        ASSERT_TRUE (panel.isVisible());
        const auto lines = allLines (panel);
        EXPECT_TRUE (lines.contains ("Loudness change  +1.40 LU   Peak  +4.0 dB")) << lines;
        EXPECT_TRUE (lines.contains ("Apply also switches Gain Match on")) << lines;
        EXPECT_TRUE (lines.contains ("Peaks  +2.6 dB at equal loudness") && lines.contains ("may clip without a limiter after the plug-in")) << lines;

        // Every value whole, in the panel, above the buttons and clear of the others.
        const auto& cells = panel.getValueCells();
        ASSERT_EQ (cells.size(), r.chosen.size() + 1); // and the balance curve
        const auto buttonsTop = (float) panel.applyButton.getY();
        for (size_t i = 0; i < cells.size(); ++i)
        {
            const auto& c = cells[i];
            SCOPED_TRACE (c.text);
            EXPECT_LE (juce::Font (c.fontHeight).getStringWidthFloat (c.text), c.area.getWidth());
            if (scale >= 0.75f)
            {
                EXPECT_GE (c.fontHeight, 9.0f);
            }
            EXPECT_TRUE (panel.getLocalBounds().toFloat().contains (c.area));
            EXPECT_LE (c.area.getBottom(), buttonsTop);
            for (size_t k = 0; k < i; ++k)
                EXPECT_FALSE (c.area.reduced (0.01f).intersects (cells[k].area)) << cells[k].text;
        }
        save (editor, "match-result-" + juce::String (juce::roundToInt (scale * 100)));
        save (editor.getLearnPanel(), "match-panel-" + juce::String (juce::roundToInt (scale * 100)));

        // Applied: the assistant's values are counted, Gain Match is told apart.
        editor.getLearnPanel().applyButton.onClick();
        editor.tick();
        EXPECT_TRUE (allLines (panel).contains ("13 settings handed to the host, and the balance curve.")) << allLines (panel);
        EXPECT_TRUE (allLines (panel).contains ("Gain Match switched on")) << allLines (panel);
        save (editor.getLearnPanel(), "match-applied-" + juce::String (juce::roundToInt (scale * 100)));
        editor.getLearnPanel().undoButton.onClick();
        editor.tick();
        EXPECT_TRUE (allLines (panel).contains ("13 settings, the balance curve and Gain Match (off again)")) << allLines (panel);
    }
    orbane::editor::overrideUsableScreenArea ({});
}

TEST_F (LearnEditorTest, AnUnusableReferenceGivesAMessageAndChangesNothing)
{
    OrbaneAudioProcessor processor;
    prepare (processor);
    // Taken before the editor exists, so the comparisons below also cover what opening it does to
    // the state.
    const auto before = stateOf (processor);
    OrbaneAudioProcessorEditor editor (processor);

    juce::TemporaryFile bad ("bad.wav");
    ASSERT_TRUE (bad.getFile().replaceWithText ("RIFF, but not really"));
    // Hands over the file as if it had been picked, so this test needs no chooser and no desktop
    // window.
    editor.referenceChosen (bad.getFile());
    editor.tick();
    EXPECT_EQ (editor.getLearnSession().getPhase(), Phase::idle);
    EXPECT_FALSE (processor.learnRecorder().isRecording());
    ASSERT_TRUE (editor.getLearnPanel().isVisible());
    EXPECT_TRUE (allLines (editor.getLearnPanel()).contains ("Cannot match " + bad.getFile().getFileName()))
        << allLines (editor.getLearnPanel());
    EXPECT_TRUE (editor.getLearnPanel().closeButton.isVisible());
    EXPECT_TRUE (editor.getMatchButton().isEnabled());
    EXPECT_EQ (stateOf (processor), before);
    save (editor, "learn-bad-reference");

    editor.getLearnPanel().closeButton.onClick();
    editor.tick();
    EXPECT_FALSE (editor.getLearnPanel().isVisible());
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (LearnEditorTest, MatchOpensTheFileChooserWithoutWaitingForIt)
{
    if (! orbane::test::ignoreXErrors())
        GTEST_SKIP() << "no X library loaded";
    OrbaneAudioProcessor processor;
    prepare (processor);
    {
        OrbaneAudioProcessorEditor editor (processor);
        // The editor must be on the desktop before the count is taken, so that a higher count
        // afterwards can only come from the chooser.
        editor.addToDesktop (0);
        editor.setVisible (true);
        const int before = juce::Desktop::getInstance().getNumComponents();
        editor.matchClicked(); // returns at once: the chooser answers later through its callback
        EXPECT_GT (juce::Desktop::getInstance().getNumComponents(), before);
        EXPECT_EQ (editor.getLearnSession().getPhase(), Phase::idle);
    }
    // Closing the editor closed the chooser with it.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
    EXPECT_FALSE (processor.learnRecorder().isRecording());
}

TEST_F (LearnEditorTest, ClosingTheEditorOrDestroyingThePluginMidSearchStopsIt)
{
    const auto audio = orbane::test::bumpyNoise (8.0);
    for (const bool destroyPlugin : { false, true })
    {
        SCOPED_TRACE (destroyPlugin ? "plug-in destroyed" : "editor closed");
        auto processor = std::make_unique<OrbaneAudioProcessor>();
        prepare (*processor);
        const auto before = stateOf (*processor);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        // Casting to a reference throws if the processor made another kind of editor. The
        // reference ends with the editor, so it must not be used after the reset below.
        auto& e = dynamic_cast<OrbaneAudioProcessorEditor&> (*editor);
        e.getLearnSession().searchRecording (audio, orbane::assistant::Goal::learn);
        // Waits until the search has counted some work, so that the editor is closed during a
        // search and not before it has begun.
        while (e.getLearnSession().searchDone() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // As a host closes the window (and then removes the plug-in).
        editor.reset();
        EXPECT_EQ (stateOf (*processor), before);
        if (destroyPlugin)
            processor.reset();
    }

    // Closed while recording: the take comes back from the audio side.
    OrbaneAudioProcessor processor;
    prepare (processor);
    {
        // The inner scope destroys the editor while the processor lives on, so the recorder can
        // still be asked afterwards whether it let go of the take.
        OrbaneAudioProcessorEditor editor (processor);
        editor.learnClicked();
        play (processor, orbane::test::bumpyNoise (1.0));
        EXPECT_TRUE (processor.learnRecorder().isRecording());
    }
    EXPECT_FALSE (processor.learnRecorder().isRecording());
}
