// The standalone application: JUCE's standalone window around the same processor and editor as
// the plug-ins, with its own settings (audio device, processor state, window position) kept in
// the per-user settings file that the editor uses, ~/Orbane/Orbane.settings.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/PluginEditorSettings.h"

namespace
{
/**
    The standalone window's settings, stored in the shared settings file. Only the keys the
    window owns are read and written, each write going through withUserSettings, so the
    editor's preferences in the same file are never put back to an older value.
*/
class SharedSettingsFile final : public juce::PropertySet
{
public:
    SharedSettingsFile()
    {
        const juce::ScopedValueSetter<bool> loadingScope (loading, true);

        orbane::settings::withUserSettings ([this] (juce::PropertiesFile& file)
        {
            for (const auto* key : kKeys)
                if (file.containsKey (key))
                    juce::PropertySet::setValue (key, file.getValue (key));
        });
    }

protected:
    void propertyChanged() override
    {
        if (loading)
            return;

        const auto snapshot = getAllProperties();

        orbane::settings::withUserSettings ([&snapshot] (juce::PropertiesFile& file)
        {
            for (const auto* key : kKeys)
            {
                if (snapshot.containsKey (key))
                    file.setValue (key, snapshot[key]);
                else
                    file.removeValue (key);
            }
        });
    }

private:
    static constexpr const char* kKeys[] = { "audioSetup", "shouldMuteInput", "filterState",
                                             "lastStateFile", "windowX", "windowY" };
    bool loading = false;
};

class OrbaneStandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Orbane"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel()
                                    .findColour (juce::ResizableWindow::backgroundColourId);

        // The window owns the settings object.
        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                 new SharedSettingsFile(), true);
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        quit();
    }

private:
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new OrbaneStandaloneApp();
}
