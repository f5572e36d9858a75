#pragma once

// The component placed into the host's window: it holds the processor's editor, follows the
// editor's size (scale included) and tells the binding when that size changes.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace orbane::clap
{
class Plugin;

class EditorHolder final : public juce::Component,
                           private juce::ComponentListener
{
public:
    EditorHolder (Plugin& owner, std::unique_ptr<juce::AudioProcessorEditor> editorToHold);
    ~EditorHolder() override;

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    /** Size in host pixels: the editor's bounds after its scale transform. */
    juce::Rectangle<int> hostBounds() const;
    void setScale (double scale);
    void resized() override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void fitToEditor();

    Plugin& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool fitting = false;
};
} // namespace orbane::clap
