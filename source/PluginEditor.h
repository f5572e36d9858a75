#pragma once

#include "PluginProcessor.h"
#include "editor/PluginEditorBandDisplay.h"
#include "editor/PluginEditorLearn.h"
#include "editor/PresetMenu.h"
#include "QMButton.h"
#include "QMKnob.h"

#include <memory>
#include <vector>

/**
    The plug-in window: 24 knobs in nine groups, the Bypass/Null/Phase/Brighten toggles, the
    FFT-size buttons, a readout of the parameter under the pointer, the band display, the
    settings menu, the update button, and Learn / Match with their panel. A slim strip between
    the header and the band display holds Gain Match with the gain it applies, and the A / B
    slots with Copy. Fixed size: the 1980 x 1440 design canvas times the UI scale.
*/
class OrbaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   private juce::Timer,
                                   private juce::Slider::Listener
{
public:
    explicit OrbaneAudioProcessorEditor (OrbaneAudioProcessor&);
    ~OrbaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Applies and stores a window scale (1 = 1980 x 1440): the UI-size menu's choice. */
    void setUiScale (float scale);
    /** The host's GUI scale, which the window's size is multiplied by: the window is fitted
        to the screen again with it. */
    void setScaleFactor (float newScale) override;
    /** Applies and stores the display refresh rate, ticks per second. */
    void setRefreshRate (int hz);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** Shows the name and value of the parameter the component stands for, if any. */
    void updateReadout (juce::Component*);
    /** Shows a name and a value that stand for no parameter (the slot put in play, a copy). */
    void showInReadout (const juce::String& name, const juce::String& value);
    /** Back to the idle readout, "ORBANE" / "ready". */
    void resetReadout();

    void showSettingsMenu();
    /** The settings menu as it stands now (showSettingsMenu() pops it up). */
    juce::PopupMenu createSettingsMenu() const;
    void startUpdateCheck();

    /** A knob group's frame and title, as laid out for the current size. */
    struct GroupBox
    {
        juce::String title;
        juce::Rectangle<int> bounds;
        bool brassAccent = false;
    };

    // Read-only views for tests and screenshots.
    /** The stored scale (the UI-size menu's choice). */
    float getUiScale() const noexcept { return uiScale; }
    /** The scale the window is at: the stored one, or a smaller step that fits the screen. */
    float getAppliedScale() const noexcept { return appliedScale; }
    int getRefreshHz() const noexcept { return refreshHz; }
    bool getCheckForUpdates() const noexcept { return checkForUpdates; }
    const std::vector<GroupBox>& getGroupBoxes() const noexcept { return groupBoxes; }
    const std::vector<juce::Rectangle<int>>& getKnobBounds() const noexcept { return knobBounds; }
    juce::Slider* findKnob (const juce::String& paramId) const;
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }
    juce::TextButton& getFftButton (int index) noexcept;
    juce::TextButton& getToggle (const juce::String& paramId);
    const juce::Label& getReadoutName() const noexcept { return readoutName; }
    const juce::Label& getReadoutValue() const noexcept { return readoutValue; }
    /** A (0) or B (1) of the slot selector. */
    juce::TextButton& getSlotButton (int slot) noexcept { return slot <= 0 ? slotAButton : slotBButton; }
    juce::TextButton& getCopyButton() noexcept { return copyButton; }
    /** The gain Gain Match applies, beside its button; shown only while Gain Match is on. */
    const juce::Label& getGainMatchLabel() const noexcept { return gainMatchLabel; }
    /** The strip between the header and the band display. */
    juce::Rectangle<int> getStripArea() const noexcept { return stripArea; }
    BandEditor& getBandEditor() noexcept { return bandEditor; }
    PresetMenu& getPresetMenu() noexcept { return presetMenu; }

    /** The settings menu's Clear, Undo and Redo of the balance curve; the last two return false
        when there was nothing to undo or redo. Ctrl+Z and Ctrl+Shift+Z do the same. */
    void clearCurve();
    bool undoCurveEdit();
    bool redoCurveEdit();
    bool keyPressed (const juce::KeyPress&) override;

    /** Runs one display tick now (what the timer does). */
    void tick() { timerCallback(); }

    /** What a choice of the settings menu does; id as in the menu, 0 for a dismissal. */
    void handleSettingsMenuResult (int itemId);

    /** Learn: starts recording, or stops it early. */
    void learnClicked();
    /** Match...: asks for a reference file (asynchronously), then learns toward it. */
    void matchClicked();
    /** What the file chooser's answer does: reads the reference and starts recording toward it. */
    void referenceChosen (const juce::File&);

    orbane::LearnSession& getLearnSession() noexcept { return learnSession; }
    LearnButton& getLearnButton() noexcept { return learnButton; }
    juce::TextButton& getMatchButton() noexcept { return matchButton; }
    LearnPanel& getLearnPanel() noexcept { return learnPanel; }

private:
    /** Puts in force a curve from the hand-edit history; false when there was none. */
    bool applyCurveStep (const std::optional<orbane::BalanceCurve>& curve);

    void timerCallback() override;
    void sliderValueChanged (juce::Slider*) override;
    /** Enables the FFT-size buttons and lights the one of the current size, without
        notification; returns the button this switched on, or null when the lit one stayed. */
    juce::Button* syncFftButtons();
    void saveUiPrefs() const;
    /** Sizes the window for a scale. */
    void applyScale (float scale);
    /** Brings the Learn controls and panel up to date with the session. */
    void syncLearn();
    /** Lights the slot in play (a state load or the host may have changed it). */
    void syncSlots();
    /** Shows the gain Gain Match applies while it is on, hides it otherwise. */
    void syncGainMatch();

    OrbaneAudioProcessor& processor;
    QMKnobLookAndFeel knobLookAndFeel;
    QMButtonLookAndFeel buttonLookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 600 };
    BandEditor bandEditor;

    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> knobAttachments;
    std::vector<GroupBox> groupBoxes;
    std::vector<juce::Rectangle<int>> knobBounds;
    juce::StringArray knobLabels;
    juce::Rectangle<int> displayArea;
    juce::Rectangle<int> readoutArea;
    juce::Rectangle<int> stripArea;

    juce::TextButton bypassButton { "Bypass" }, nullButton { "Null" }, phaseButton { "Phase" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, nullAttachment, phaseAttachment;
    juce::TextButton brightenButton { "Brighten" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> brightenAttachment;
    juce::TextButton gainMatchButton { "Gain Match" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> gainMatchAttachment;
    juce::Label gainMatchLabel;
    juce::TextButton slotAButton { "A" }, slotBButton { "B" }, copyButton { "Copy" };
    juce::TextButton fft4kButton { "4K" }, fft8kButton { "8K" }, fft16kButton { "16K" };
    juce::Label readoutName, readoutValue;
    juce::TextButton settingsButton;
    juce::TextButton updateButton { "Update Available" };
    PresetMenu presetMenu { processor };

    // Declared last: destroyed first, the session stops its search and takes back its recording
    // before anything it shows goes.
    LearnButton learnButton;
    juce::TextButton matchButton { juce::String::fromUTF8 ("Match\xe2\x80\xa6") };
    LearnPanel learnPanel;
    std::unique_ptr<juce::FileChooser> referenceChooser;
    orbane::LearnSession learnSession;

    int refreshHz = 30;
    float uiScale = 0.75f;
    bool checkForUpdates = true;
    float appliedScale = 0.75f;
    float hostScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbaneAudioProcessorEditor)
};
