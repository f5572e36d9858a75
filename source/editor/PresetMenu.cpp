/*
 * Builds a popup of factory programs and user preset files on each click, then turns the chosen
 * item id back into a load, a save or a file chooser. createMenu keeps the file list it showed,
 * and handleMenuResult looks ids up in that same list, so a choice means the file the user saw.
 * Menu and chooser both open asynchronously, and their callbacks hold a SafePointer because the
 * button may be deleted meanwhile. Loads and saves end in report, which passes the outcome to
 * onReport.
 */
#include "PresetMenu.h"

#include "PluginEditorDesign.h"
#include "PluginProcessor.h"
#include "QMButton.h"
#include "QMProperties.h"

PresetMenu::PresetMenu (OrbaneAudioProcessor& p) : processor (p)
{
    setButtonText ("Presets");
    QMButtonLookAndFeel::configureButton (*this);
    getProperties().set (qm::kAccentColour, orbane::editor::accentVar (orbane::editor::kGold.getARGB()));
    setTooltip ("Factory presets, and your own in " + orbane::presets::userFolder().getFullPathName()
                + "; a preset loads into the slot in play");
}

PresetMenu::~PresetMenu() = default;

juce::Array<juce::File> PresetMenu::userPresetFiles() const
{
    auto files = orbane::presets::userFolder().findChildFiles (juce::File::findFiles, false,
                                                               juce::String ("*") + orbane::presets::kFileSuffix);
    // Natural order compares runs of digits by value, so "Bass 2" comes before "Bass 10".
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName()) < 0;
    });
    return files;
}

juce::PopupMenu PresetMenu::createMenu()
{
    juce::PopupMenu menu;
    // Ticked only where the settings are that program's: settings that match none tick nothing
    // (the host's current program is 0 then, which is not the same as holding the defaults).
    menu.addSectionHeader ("Factory presets");
    for (int i = 0; i < orbane::presets::numPrograms(); ++i)
        menu.addItem (kFirstProgram + i, orbane::presets::programName (i), true, orbane::presets::holdsProgram (processor, i));

    // Item ids are indexes into this copy (id 1002 is listedFiles[2]). Reading the folder again
    // when the choice arrives could shift them if a file came or went while the menu was open.
    listedFiles = userPresetFiles();
    if (! listedFiles.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (int i = 0; i < listedFiles.size(); ++i)
            menu.addItem (kFirstUserFile + i, listedFiles[i].getFileNameWithoutExtension());
    }
    menu.addSeparator();
    menu.addItem (kSave, juce::String::fromUTF8 ("Save preset\xe2\x80\xa6"));
    menu.addItem (kLoad, juce::String::fromUTF8 ("Load preset\xe2\x80\xa6"));
    return menu;
}

void PresetMenu::clicked()
{
    juce::Component::SafePointer<PresetMenu> safe (this);
    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result) {
        if (safe != nullptr)
            safe->handleMenuResult (result);
    });
}

void PresetMenu::handleMenuResult (int itemId)
{
    // Id 103 is program 3. This range is tested first, so program ids have to stay below
    // kFirstUserFile.
    if (itemId >= kFirstProgram && itemId < kFirstProgram + orbane::presets::numPrograms())
    {
        const int program = itemId - kFirstProgram;
        orbane::presets::loadProgram (processor, program);
        report (orbane::presets::programName (program), "loaded");
        return;
    }
    if (itemId >= kFirstUserFile && itemId < kFirstUserFile + listedFiles.size())
    {
        loadFrom (listedFiles[itemId - kFirstUserFile]);
        return;
    }
    // The 0 of a dismissed menu falls through both ranges and ends here.
    if (itemId != kSave && itemId != kLoad)
        return;

    // The folder exists before the chooser opens in it.
    const auto folder = orbane::presets::userFolder();
    folder.createDirectory();
    const bool saving = itemId == kSave;
    // launchAsync returns at once, so the chooser has to be a member: a local one would be
    // destroyed while its window is open.
    chooser = std::make_unique<juce::FileChooser> (saving ? "Save preset" : "Load preset",
                                                   saving ? folder.getChildFile (juce::String ("My preset") + orbane::presets::kFileSuffix) : folder,
                                                   juce::String ("*") + orbane::presets::kFileSuffix);
    const int flags = juce::FileBrowserComponent::canSelectFiles
                      | (saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                : juce::FileBrowserComponent::openMode);
    juce::Component::SafePointer<PresetMenu> safe (this);
    chooser->launchAsync (flags, [safe, saving] (const juce::FileChooser& c) {
        if (safe == nullptr)
            return;
        const auto file = c.getResult();
        // A cancelled chooser gives an empty File.
        if (file != juce::File())
        {
            if (saving)
                safe->saveTo (file);
            else
                safe->loadFrom (file);
        }
    });
}

bool PresetMenu::saveTo (const juce::File& file)
{
    // userPresetFiles finds files by this suffix, so a name typed without it must gain it here or
    // the saved preset would not be listed.
    const auto target = file.hasFileExtension (orbane::presets::kFileSuffix) ? file : file.withFileExtension (orbane::presets::kFileSuffix);
    const bool saved = orbane::presets::saveFile (processor, target);
    report (target.getFileNameWithoutExtension(), saved ? "saved" : "not saved");
    return saved;
}

bool PresetMenu::loadFrom (const juce::File& file)
{
    const bool loaded = orbane::presets::loadFile (processor, file);
    report (file.getFileNameWithoutExtension(), loaded ? "loaded" : "not loaded");
    return loaded;
}

void PresetMenu::report (const juce::String& name, const juce::String& what)
{
    // Calling an empty std::function throws, and onReport is optional.
    if (onReport)
        onReport (name, what);
}
