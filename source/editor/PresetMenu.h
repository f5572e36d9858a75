#pragma once

// The editor's preset button and its menu: "Default" and the factory presets, the user's preset
// files in ~/Orbane/Presets, "Save preset..." and "Load preset...". Everything loads into the
// slot in play (Presets.h). The file choosers open asynchronously and never hold up the message
// thread; saveTo and loadFrom do what their answers do, for a path given directly.

#include "presets/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class OrbaneAudioProcessor;

class PresetMenu : public juce::TextButton
{
public:
    explicit PresetMenu (OrbaneAudioProcessor&);
    ~PresetMenu() override;

    /** Menu item ids: kFirstProgram + i for program i, kFirstUserFile + i for a user file. */
    enum ItemIds
    {
        kSave = 1,
        kLoad = 2,
        kFirstProgram = 100,
        kFirstUserFile = 1000,
    };

    /** The menu as it stands now (a click pops it up); the program in play is ticked. */
    juce::PopupMenu createMenu();

    /** What a choice of the menu does; 0 is a dismissal. */
    void handleMenuResult (int itemId);

    /** Saves the slot in play to the file (with the preset ending added when it has none);
        false when it cannot be written. */
    bool saveTo (const juce::File&);

    /** Loads a preset file into the slot in play; false, changing nothing, when it holds none. */
    bool loadFrom (const juce::File&);

    /** The user's preset files the menu lists, by name. */
    juce::Array<juce::File> userPresetFiles() const;

    /** Told a preset's name and what happened to it ("loaded", "saved", "not loaded"...). */
    std::function<void (const juce::String& name, const juce::String& what)> onReport;

    /** The file chooser the last save or load opened (it closes with the menu), or null. */
    juce::FileChooser* pendingChooser() const noexcept { return chooser.get(); }

private:
    void clicked() override;
    void report (const juce::String& name, const juce::String& what);

    OrbaneAudioProcessor& processor;
    juce::Array<juce::File> listedFiles; // as the last menu listed them
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
