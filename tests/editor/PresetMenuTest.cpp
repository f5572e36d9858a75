// The editor's preset menu: user preset files saved and loaded back into the slot in play, the
// factory presets, files that hold no preset, and the file choosers, which never wait.

#include "PluginEditor.h"
#include "editor/PluginEditorSettings.h"
#include "PluginProcessor.h"
#include "processor/SettingsSlots.h"
#include "XErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
/** A private HOME for one test, the previous one put back afterwards. Its settings switch the
    update check off, so an editor opened here never looks for a newer version. */
class PrivateHome
{
public:
    PrivateHome()
    {
        const char* old = std::getenv ("HOME");
        previous = old != nullptr ? old : "";
        folder = juce::File::createTempFile ("orbane-presets-home");
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        orbane::settings::saveUiPrefs ({ 0.5f, 30, false });
    }
    ~PrivateHome()
    {
        setenv ("HOME", previous.c_str(), 1);
        folder.deleteRecursively();
    }
    juce::File folder;

private:
    std::string previous;
};

juce::RangedAudioParameter& param (OrbaneAudioProcessor& p, int index)
{
    return *p.parameters.getParameter (orbane::kParameters[(size_t) index].id);
}

/** Moves every slot parameter to a value of its own (seed picks which) and sets a curve. */
void setEverything (OrbaneAudioProcessor& p, int seed)
{
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        if (! orbane::isSlotParameter (i))
            continue;
        const float v = (float) ((i * 7 + seed * 3) % 11) / 10.0f;
        const bool isSwitch = orbane::kParameters[(size_t) i].kind == orbane::ParameterKind::toggle;
        param (p, i).setValueNotifyingHost (isSwitch ? (v > 0.5f ? 1.0f : 0.0f) : v);
    }
    orbane::BalanceCurve curve;
    for (int k = 0; k < orbane::BalanceCurve::kPoints; ++k)
        curve.gainsDb[(size_t) k] = 0.37f * (float) ((k + seed) % 13) - 2.0f;
    p.setBalanceCurve (curve);
}

orbane::SlotSettings live (const OrbaneAudioProcessor& p) { return orbane::captureSlot (p.parameters, p.balancer().curve()); }

juce::String presetName (int program) { return orbane::presets::programName (program); }
} // namespace

// Save, change everything, load back: every value and the curve return into the slot in play,
// whichever it is; the other slot and the monitoring switches stay as they are.
TEST (EditorPresetMenu, ASavedPresetLoadsBackIntoTheSlotInPlayAndLeavesTheOtherSlot)
{
    const PrivateHome home;
    for (const int slot : { 0, 1 })
    {
        SCOPED_TRACE (slot);
        OrbaneAudioProcessor processor;
        setEverything (processor, 1); // what the other slot will hold
        processor.selectSlot (1 - slot);
        processor.selectSlot (slot);
        setEverything (processor, 2);
        const auto saved = live (processor);
        const auto other = processor.inactiveSlot();
        ASSERT_TRUE (saved != other);

        OrbaneAudioProcessorEditor editor (processor);
        auto& menu = editor.getPresetMenu();
        const auto file = orbane::presets::userFolder().getChildFile ("Mine " + juce::String (slot));
        ASSERT_TRUE (menu.saveTo (file));
        const auto written = file.withFileExtension (orbane::presets::kFileSuffix);
        ASSERT_TRUE (written.existsAsFile());
        EXPECT_EQ (editor.getReadoutValue().getText(), "Mine " + juce::String (slot));

        // The file holds the slot's settings only: no slots, no depths, no monitoring switches.
        const auto text = written.loadFileAsString();
        for (const char* absent : { "ABSlots", "Zantrel", "\"bypass\"", "\"null\"", "\"gain_match\"" })
            EXPECT_FALSE (text.contains (absent)) << absent;
        EXPECT_TRUE (text.contains ("BalanceCurve"));

        // Loaded back from the path, and through the menu's entry for it.
        for (const bool throughTheMenu : { false, true })
        {
            SCOPED_TRACE (throughTheMenu);
            setEverything (processor, 3);
            processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);
            processor.parameters.getParameter ("gain_match")->setValueNotifyingHost (1.0f);
            ASSERT_TRUE (live (processor) != saved);
            if (throughTheMenu)
            {
                menu.createMenu();
                const auto files = menu.userPresetFiles();
                const int index = files.indexOf (written);
                ASSERT_GE (index, 0);
                menu.handleMenuResult (PresetMenu::kFirstUserFile + index);
            }
            else
            {
                ASSERT_TRUE (menu.loadFrom (written));
            }
            EXPECT_TRUE (live (processor) == saved);
            EXPECT_EQ (processor.activeSlot(), slot);
            EXPECT_TRUE (processor.inactiveSlot() == other);
            EXPECT_EQ (processor.parameters.getRawParameterValue ("bypass")->load(), 1.0f);
            EXPECT_EQ (processor.parameters.getRawParameterValue ("gain_match")->load(), 1.0f);
            processor.parameters.getParameter ("bypass")->setValueNotifyingHost (0.0f);
        }
    }
}

// The factory entries load their preset into the slot in play, and the menu ticks the one the
// settings equal.
TEST (EditorPresetMenu, FactoryEntriesLoadTheirPresetAndTheMenuTicksIt)
{
    const PrivateHome home;
    OrbaneAudioProcessor processor;
    setEverything (processor, 1);
    processor.selectSlot (1);
    const auto other = processor.inactiveSlot();
    PresetMenu menu (processor);

    for (int program = 1; program < orbane::presets::numPrograms(); ++program)
    {
        SCOPED_TRACE (presetName (program));
        setEverything (processor, 4);
        menu.handleMenuResult (PresetMenu::kFirstProgram + program);
        EXPECT_EQ (processor.getCurrentProgram(), program);
        EXPECT_TRUE (processor.balancer().curve().isFlat());
        EXPECT_TRUE (processor.inactiveSlot() == other);
        EXPECT_EQ (processor.activeSlot(), 1);

        int ticked = -1, items = 0;
        const auto popup = menu.createMenu();
        for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
        {
            const auto& item = it.getItem();
            if (item.itemID >= PresetMenu::kFirstProgram && item.itemID < PresetMenu::kFirstUserFile)
            {
                ++items;
                EXPECT_EQ (item.text, presetName (item.itemID - PresetMenu::kFirstProgram));
                if (item.isTicked)
                    ticked = item.itemID - PresetMenu::kFirstProgram;
            }
        }
        EXPECT_EQ (items, orbane::presets::numPrograms());
        EXPECT_EQ (ticked, program);
    }
}

// A saved state (a project's, orbane-render's) loads as a preset: its slot in play goes into the
// slot in play here, and its stored slot is not taken.
TEST (EditorPresetMenu, ASavedStateLoadsItsSlotInPlayOnly)
{
    const PrivateHome home;
    OrbaneAudioProcessor from;
    setEverything (from, 6);
    from.selectSlot (1);
    setEverything (from, 7);
    juce::MemoryBlock state;
    from.getStateInformation (state);
    const auto file = orbane::presets::userFolder().getChildFile ("project.state");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));

    OrbaneAudioProcessor to;
    setEverything (to, 8);
    to.selectSlot (1);
    to.selectSlot (0);
    const auto other = to.inactiveSlot();
    PresetMenu menu (to);
    ASSERT_TRUE (menu.loadFrom (file));
    EXPECT_TRUE (live (to) == live (from));
    EXPECT_EQ (to.activeSlot(), 0);
    EXPECT_TRUE (to.inactiveSlot() == other);
}

// What is not a preset leaves everything as it was: a missing file, random bytes, XML that the
// gate turns away, XML of another kind.
TEST (EditorPresetMenu, FilesWithoutAPresetChangeNothing)
{
    const PrivateHome home;
    OrbaneAudioProcessor processor;
    setEverything (processor, 5);
    const auto before = live (processor);
    PresetMenu menu (processor);

    const auto folder = orbane::presets::userFolder();
    folder.createDirectory();
    juce::MemoryBlock random (4000);
    juce::Random (3).fillBitsRandomly (random.getData(), random.getSize());
    struct Case
    {
        const char* name;
        juce::String text;
    };
    const Case cases[] = {
        { "random", random.toString() },
        { "processing instruction", "<?xml version=\"1.0\"?>\n<PARAMETERS><?pi?>x<PARAM id=\"mix\" value=\"0\"/></PARAMETERS>" },
        { "another root", "<SETTINGS><PARAM id=\"mix\" value=\"0\"/></SETTINGS>" },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (juce::String (c.name) + orbane::presets::kFileSuffix);
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_FALSE (menu.loadFrom (file));
        EXPECT_TRUE (live (processor) == before);
    }
    EXPECT_FALSE (menu.loadFrom (folder.getChildFile ("missing.orbanepreset")));
    EXPECT_TRUE (live (processor) == before);
}

// "Save preset..." and "Load preset..." open their chooser and return at once; closing the
// editor closes it.
TEST (EditorPresetMenu, TheChoosersOpenWithoutWaitingForAnAnswer)
{
    if (! orbane::test::ignoreXErrors())
        GTEST_SKIP() << "no X library loaded";
    const PrivateHome home;
    OrbaneAudioProcessor processor;
    const auto before = live (processor);
    for (const int item : { (int) PresetMenu::kSave, (int) PresetMenu::kLoad })
    {
        {
            OrbaneAudioProcessorEditor editor (processor);
            editor.addToDesktop (0);
            editor.setVisible (true);
            const int components = juce::Desktop::getInstance().getNumComponents();
            editor.getPresetMenu().handleMenuResult (item);
            EXPECT_NE (editor.getPresetMenu().pendingChooser(), nullptr);
            EXPECT_GT (juce::Desktop::getInstance().getNumComponents(), components);
            EXPECT_TRUE (orbane::presets::userFolder().isDirectory());
        }
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
        EXPECT_TRUE (live (processor) == before);
    }
}
