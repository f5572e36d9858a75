// The editor: construction of its controls, the display timer, the readout, the settings menu
// and the hooks of the update check. Layout and painting live in PluginEditorLayout.cpp.

#include "PluginEditor.h"
#include "editor/PluginEditorDesign.h"
#include "editor/PluginEditorFit.h"
#include "editor/PluginEditorSettings.h"
#include "editor/PluginEditorUpdate.h"

#include <iterator>

using namespace orbane::editor;

namespace
{
// The first five tips go to the toggles through the table in the constructor; the three FFT
// buttons share one tip, and so do the two slot buttons.
const char* const kBypassTip = "Bypass: mutes correction but keeps the latency path so A/B stays aligned.";
const char* const kNullTip = "Null: monitor only what the plugin adds (output minus dry).";
const char* const kPhaseTip = "Phase: ON = linear phase (mixing/mastering, adds latency); OFF = minimum phase "
                              "(tracking, low latency). Transient Bypass keeps linear phase from pre-ringing.";
const char* const kBrightenTip = "Tilt direction: OFF = darken (pink to brown), ON = brighten (pink to white). "
                                 "Only has an effect when Tilt is above 0.";
const char* const kFftTip = "FFT size (linear-phase only). Larger = better low-end resolution, more latency.";
const char* const kGainMatchTip = "Gain Match: keeps the output at the input's loudness, so that bypass and settings "
                                  "compare fairly.";
const char* const kSlotTip = "Slots A / B: two sets of settings to compare; switching sends the changes to the host.";

/** What the readout calls the A / B slots. */
const char* const kSlotReadoutName = "SLOT";

// JUCE switches off the buttons of the same parent that share a group id. The FFT and slot buttons
// are all children of the editor, so with one common id a click on an FFT size would also turn off
// the lit slot.
constexpr int kFftRadioGroup = 1001;
constexpr int kSlotRadioGroup = 1002;

// Settings menu item ids.
enum MenuItem
{
    // The ids have to differ from one another and from 0, which JUCE reports when the menu is
    // dismissed. They need not follow the order of the menu: 62.5% is 304 but is listed between
    // 301 and 302.
    kRefresh15 = 101,
    kRefresh30 = 102,
    kRefresh60 = 103,
    kCheckUpdates = 201,
    kEmailSupport = 202,
    kScale50 = 301,
    kScale75 = 302,
    kScale100 = 303,
    kScale62 = 304,
    kScale87 = 305,
    kClearCurve = 401,
    kUndoCurve = 402,
    kRedoCurve = 403,
};

/** The UI-size menu: item id, text and scale, smallest first. */
struct SizeChoice
{
    int id;
    const char* text;
    float scale;
};
// The menu's entries for the fit's steps, smallest first.
using orbane::editor::kScaleSteps;
constexpr SizeChoice kSizeChoices[] = { { kScale50, "50%", kScaleSteps[0] },
                                        { kScale62, "62.5%", kScaleSteps[1] },
                                        { kScale75, "75%", kScaleSteps[2] },
                                        { kScale87, "87.5%", kScaleSteps[3] },
                                        { kScale100, "100%", kScaleSteps[4] } };
// The check covers the number of entries, not their pairing. A step added in the middle moves the
// later indices, so the texts above have to be matched to the steps by hand.
static_assert (std::size (kSizeChoices) == kScaleSteps.size(), "one menu entry per step of the fit");

// Stores the colour as a component property under the same key that the knobs get in the
// constructor, so buttons and knobs carry their accent in the same way.
void setAccent (juce::Component& c, juce::Colour colour)
{
    c.getProperties().set (qm::kAccentColour, accentVar (colour.getARGB()));
}
} // namespace

//==============================================================================
juce::AudioProcessorEditor* OrbaneAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor, as JUCE expects of createEditor.
    return new OrbaneAudioProcessorEditor (*this);
}

//==============================================================================
OrbaneAudioProcessorEditor::OrbaneAudioProcessorEditor (OrbaneAudioProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      bandEditor (p.balancer().display, p.parameterValues(), &p.balancer().curve()),
      learnSession (p)
{
    // Child components inherit this look-and-feel unless they set their own, which is why each
    // knob is given the knob one below.
    setLookAndFeel (&buttonLookAndFeel);
    addAndMakeVisible (bandEditor);

    // Hand edits of the balance curve in the display's curve view: one step of the history from
    // mouse down to mouse up; each move sets the curve (the host hears that the project changed).
    bandEditor.onCurveEditStarted = [this] { processor.curveEdits().beginEdit (processor.balancer().curve()); };
    bandEditor.onCurveEdited = [this] (const orbane::BalanceCurve& curve) { processor.setBalanceCurve (curve); };
    bandEditor.onCurveEditEnded = [this] { processor.curveEdits().endEdit (processor.balancer().curve()); };

    // Knobs, attachments and labels are appended in step, row by row, so the same index in the
    // three lists belongs to the same knob.
    for (const auto* row : { &kRow1, &kRow2 })
    {
        for (const auto& group : *row)
        {
            for (const auto& knobSpec : group.knobSpecs)
            {
                auto knob = std::make_unique<juce::Slider>();
                QMKnobLookAndFeel::configureSlider (*knob);
                knob->setLookAndFeel (&knobLookAndFeel);
                knob->getProperties().set (qm::kAccentColour,
                                           accentVar (group.brassAccent ? kBrassGroupAccent : kPinkGroupAccent));
                // The component ID ties a control to its parameter: findKnob searches by it, and
                // updateReadout and mouseExit look the parameter up with it. A control without a
                // parameter's ID leaves the readout alone.
                knob->setComponentID (knobSpec.paramId);
                knob->addListener (this);
                // Brings the knob's hover events to mouseEnter and mouseExit of the editor; false
                // leaves out those of the knob's own child components.
                knob->addMouseListener (this, false);
                addAndMakeVisible (*knob);

                knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
                    processor.parameters, knobSpec.paramId, *knob));
                knobLabels.add (knobSpec.label);
                // Moving the pointer does not move the slider itself, so the reference that the
                // attachment took above stays valid.
                knobs.push_back (std::move (knob));
            }
        }
    }

    struct Toggle
    {
        // A reference to the editor's member. The click handlers below take the address of that
        // member, so they keep working after this local table is gone.
        juce::TextButton& button;
        juce::Colour accent;
        const char* paramId;
        const char* tooltip;
    };
    const Toggle toggles[] = {
        { bypassButton, kPink, "bypass", kBypassTip },
        { nullButton, kBrass, "null", kNullTip },
        { phaseButton, kTeal, "linphase", kPhaseTip },
        { brightenButton, kGold, "tilt_bright", kBrightenTip },
        { gainMatchButton, kTeal, "gain_match", kGainMatchTip },
    };

    for (const auto& t : toggles)
    {
        t.button.setClickingTogglesState (true);
        QMButtonLookAndFeel::configureButton (t.button);
        setAccent (t.button, t.accent);
        addAndMakeVisible (t.button);
    }

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    // The attachments come after the loop that makes the buttons toggle on a click, because it is
    // the toggle state that they carry to the parameter and back.
    bypassAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "bypass", bypassButton);
    nullAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "null", nullButton);
    phaseAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "linphase", phaseButton);
    brightenAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "tilt_bright", brightenButton);
    gainMatchAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "gain_match", gainMatchButton);

    for (const auto& t : toggles)
        t.button.setTooltip (t.tooltip);

    // A toggle announces a change of its state as a click, whether the user clicked it or its
    // attachment followed the parameter (host automation, a state load), always on the message
    // thread and after the parameter took the new value: the readout then shows that value, as
    // it does for a knob that moves. Hooked up only now, so that the attachments' first update
    // leaves the readout idle when the window opens.
    for (const auto& t : toggles)
        t.button.onClick = [this, button = &t.button] { updateReadout (button); };

    int fftIndex = 0;
    for (auto* button : { &fft4kButton, &fft8kButton, &fft16kButton })
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (kFftRadioGroup);
        QMButtonLookAndFeel::configureButton (*button);
        setAccent (*button, kTeal);
        button->setComponentID ("fftsize");
        button->addMouseListener (this, false);
        button->setTooltip (kFftTip);
        addAndMakeVisible (*button);
        button->onClick = [this, button, index = fftIndex]
        {
            // The value set here is the plain index 0, 1 or 2, not a normalised one. It is set
            // before the readout is updated, since the readout takes its text from the parameter
            // and not from the button.
            processor.parameters.getParameterAsValue ("fftsize") = index;
            updateReadout (button);
        };
        ++fftIndex;
    }
    // Lit as the parameters stand from the start; from here on a button that the timer has to
    // switch on marks a change of the FFT size made elsewhere.
    syncFftButtons();

    for (const auto& t : toggles)
    {
        // With its ID set, a toggle takes part in the readout: hovering over it shows the
        // parameter's name and value, and leaving it puts back the idle text.
        t.button.setComponentID (t.paramId);
        t.button.addMouseListener (this, false);
    }

    // The gain Gain Match applies, beside its button.
    gainMatchLabel.setJustificationType (juce::Justification::centred);
    gainMatchLabel.setColour (juce::Label::textColourId, kTeal);
    gainMatchLabel.setTooltip ("The gain Gain Match applies to the output");
    // Added hidden; syncGainMatch then shows it if Gain Match is on, here and on each tick of the
    // timer.
    addChildComponent (gainMatchLabel);
    syncGainMatch();

    // A | B: a two-way selector of the slot in play, the two halves joined; Copy beside it.
    int slot = 0;
    for (auto* button : { &slotAButton, &slotBButton })
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (kSlotRadioGroup);
        QMButtonLookAndFeel::configureButton (*button);
        setAccent (*button, kGold);
        button->setTooltip (kSlotTip);
        addAndMakeVisible (*button);
        // The half that a click turns off announces that too: only the half turned on acts.
        button->onClick = [this, button, slot] {
            if (! button->getToggleState())
                return;
            // The slot number was captured by value, so each half keeps its own (0 for A, 1 for B)
            // although the counter runs on. The buttons have no component ID, so the readout is
            // given its text directly.
            processor.selectSlot (slot);
            syncSlots();
            showInReadout (kSlotReadoutName, slot == 0 ? "A" : "B");
        };
        ++slot;
    }
    slotAButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    slotBButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    syncSlots();

    QMButtonLookAndFeel::configureButton (copyButton);
    setAccent (copyButton, kGold);
    copyButton.setTooltip ("Copy the settings in play to the other slot");
    copyButton.onClick = [this] {
        processor.copyActiveSlotToOther();
        showInReadout (kSlotReadoutName, processor.activeSlot() == 0 ? "A copied to B" : "B copied to A");
    };
    addAndMakeVisible (copyButton);

    presetMenu.onReport = [this] (const juce::String& name, const juce::String& what) { showInReadout ("PRESET " + what.toUpperCase(), name); };
    addAndMakeVisible (presetMenu);

    readoutName.setJustificationType (juce::Justification::centredLeft);
    readoutName.setColour (juce::Label::textColourId, kCream.withAlpha (0.62f));
    // This has to come after the knobs: a slider attachment's first update can reach
    // sliderValueChanged and leave a parameter in the readout, which the idle text then replaces.
    readoutName.setText ("ORBANE", juce::dontSendNotification);
    addAndMakeVisible (readoutName);

    readoutValue.setJustificationType (juce::Justification::centredRight);
    readoutValue.setColour (juce::Label::textColourId, kTeal);
    readoutValue.setText ("ready", juce::dontSendNotification);
    addAndMakeVisible (readoutValue);

    settingsButton.setButtonText (juce::String::charToString (static_cast<juce::juce_wchar> (0x2699)));
    QMButtonLookAndFeel::configureButton (settingsButton);
    settingsButton.onClick = [this] { showSettingsMenu(); };
    addAndMakeVisible (settingsButton);

    QMButtonLookAndFeel::configureButton (updateButton);
    setAccent (updateButton, kGold);
    updateButton.setTooltip (orbane::update::updateButtonTooltip());
    updateButton.onClick = [] { orbane::update::siteUrl().launchInDefaultBrowser(); };
    addChildComponent (updateButton);
    // Shows the button at once when the stored version is already newer, before the check at the
    // end of the constructor has started.
    updateButton.setVisible (orbane::update::storedVersionIsNewer());

    QMButtonLookAndFeel::configureButton (learnButton);
    learnButton.setTooltip ("Learn: listens to the host's playback (up to 30 s; press again to stop), then finds settings "
                            "that even out the balance. Nothing changes until you press Apply.");
    learnButton.onClick = [this] { learnClicked(); };
    addAndMakeVisible (learnButton);
    QMButtonLookAndFeel::configureButton (matchButton);
    matchButton.setTooltip ("Match: choose a reference file (WAV, FLAC, AIFF, OGG), then learn toward its balance.");
    matchButton.onClick = [this] { matchClicked(); };
    addAndMakeVisible (matchButton);

    addChildComponent (learnPanel);
    // Learn keeps its own undo; what it sets ends the history of hand edits.
    learnPanel.applyButton.onClick = [this] { learnSession.apply(); processor.curveEdits().clear(); syncLearn(); };
    // Discard and Cancel change no settings, so the history of hand edits stays usable. Apply and
    // Undo can set the curve, and a step recorded before that would put back a curve from before
    // the change.
    learnPanel.discardButton.onClick = [this] { learnSession.discard(); syncLearn(); };
    learnPanel.undoButton.onClick = [this] { learnSession.undo(); processor.curveEdits().clear(); syncLearn(); };
    learnPanel.cancelButton.onClick = [this] { learnSession.cancel(); syncLearn(); };
    learnPanel.onSmoothingChosen = [this] (double octaves) { learnSession.setSmoothingOctaves (octaves); syncLearn(); };
    // Closing deals with both things the panel may be showing in the idle phase: the message is
    // cleared, and an applied result is marked as closed. The result itself stays in the session.
    learnPanel.closeButton.onClick = [this] {
        learnSession.dismissMessage();
        learnPanel.appliedClosed = true;
        syncLearn();
    };

    // The preferences have to be loaded before the calls below, which take the window size, the
    // timer rate and the choice about update checks from these members.
    const auto prefs = orbane::settings::loadUiPrefs ({ uiScale, refreshHz, checkForUpdates });
    uiScale = prefs.uiScale;
    refreshHz = prefs.refreshHz;
    checkForUpdates = prefs.checkForUpdates;

    // The stored choice stays as it is; the window opens smaller when it would not fit the screen.
    applyScale (orbane::editor::fittedScale (uiScale, orbane::editor::usableScreenArea(), hostScale));
    startTimerHz (refreshHz);
    startUpdateCheck();
}

// The update check was given a pointer to updateButton, so it is cancelled while that button still
// exists. The look-and-feels are detached because JUCE expects no component to use one when it is
// destroyed; the knobs have their own and need it done one by one.
OrbaneAudioProcessorEditor::~OrbaneAudioProcessorEditor()
{
    orbane::update::cancelPendingUpdateCheck();
    stopTimer();
    learnSession.cancel();
    setLookAndFeel (nullptr);
    for (auto& knob : knobs)
        knob->setLookAndFeel (nullptr);
}

//==============================================================================
juce::Slider* OrbaneAudioProcessorEditor::findKnob (const juce::String& paramId) const
{
    for (const auto& knob : knobs)
        if (knob->getComponentID() == paramId)
            return knob.get();
    return nullptr;
}

// Indices out of range are clamped: anything below 0 gives the 4k button, anything above 2 the 16k
// one.
juce::TextButton& OrbaneAudioProcessorEditor::getFftButton (int index) noexcept
{
    return index <= 0 ? fft4kButton : (index == 1 ? fft8kButton : fft16kButton);
}

// An ID that is not in the list gives the bypass button, so a mistyped one goes unnoticed.
juce::TextButton& OrbaneAudioProcessorEditor::getToggle (const juce::String& paramId)
{
    if (paramId == "null")
        return nullButton;
    if (paramId == "linphase")
        return phaseButton;
    if (paramId == "tilt_bright")
        return brightenButton;
    if (paramId == "gain_match")
        return gainMatchButton;
    return bypassButton;
}

//==============================================================================
void OrbaneAudioProcessorEditor::timerCallback()
{
    // The session is polled before syncLearn, so that a recording or search that ends on this tick
    // shows in the buttons and the panel at once rather than one tick later.
    bandEditor.refresh();
    learnSession.poll();
    syncLearn();
    syncSlots();
    syncGainMatch();

    // The host (or a state load) moved the FFT size: the readout follows it as it follows a knob.
    if (auto* switchedOn = syncFftButtons())
        updateReadout (switchedOn);
}

//==============================================================================
void OrbaneAudioProcessorEditor::learnClicked()
{
    // While a search runs or a result waits, a click does nothing but refresh the controls; those
    // phases are left through the panel.
    if (learnSession.getPhase() == orbane::LearnSession::Phase::recording)
        learnSession.stopRecording();
    else if (learnSession.getPhase() == orbane::LearnSession::Phase::idle)
        learnSession.startLearning();
    syncLearn();
}

void OrbaneAudioProcessorEditor::matchClicked()
{
    if (learnSession.getPhase() != orbane::LearnSession::Phase::idle)
        return;
    // The chooser is a member because launchAsync returns at once and the object has to live as
    // long as its dialog is open.
    referenceChooser = std::make_unique<juce::FileChooser> ("Choose a reference to match", juce::File(),
                                                            "*.wav;*.flac;*.aif;*.aiff;*.ogg");
    juce::Component::SafePointer<OrbaneAudioProcessorEditor> safe (this);
    referenceChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [safe] (const juce::FileChooser& chooser) {
                                       // The callback may come after the window was closed, in
                                       // which case the SafePointer is null. Cancelling the dialog
                                       // gives an empty File, and nothing starts.
                                       if (safe != nullptr && chooser.getResult() != juce::File())
                                           safe->referenceChosen (chooser.getResult());
                                   });
}

void OrbaneAudioProcessorEditor::referenceChosen (const juce::File& file)
{
    learnSession.startMatching (file);
    syncLearn();
}

void OrbaneAudioProcessorEditor::syncLearn()
{
    using Phase = orbane::LearnSession::Phase;
    const auto phase = learnSession.getPhase();
    // One button both starts and stops: it stays enabled while recording, as it is the Stop button
    // then. Outside a recording its progress is set to -1, which no real progress of 0 to 1 can be
    // mistaken for.
    learnButton.setButtonText (phase == Phase::recording ? "Stop" : "Learn");
    learnButton.setProgress (phase == Phase::recording ? learnSession.recordingProgress() : -1.0f);
    learnButton.setEnabled (phase == Phase::idle || phase == Phase::recording);
    matchButton.setEnabled (phase == Phase::idle);
    learnPanel.update (learnSession, processor.parameters);
}

void OrbaneAudioProcessorEditor::syncSlots()
{
    // The slot can also change without a click in this window, so the buttons follow the
    // processor. No notification is sent, since a click message would run the handler that calls
    // selectSlot.
    const int active = processor.activeSlot();
    slotAButton.setToggleState (active == 0, juce::dontSendNotification);
    slotBButton.setToggleState (active == 1, juce::dontSendNotification);
}

void OrbaneAudioProcessorEditor::syncGainMatch()
{
    // The label follows the parameter rather than the button, so it is right in the constructor as
    // well as when the host moves the parameter.
    const bool on = orbane::read (processor.parameterValues().gain_match) > 0.5f;
    gainMatchLabel.setVisible (on);
    if (on)
    {
        // Until the gain has settled (after a start, a slot switch or a change of setting) it
        // reads as still matching: "≈ -1.4 dB".
        const auto& d = processor.balancer().display;
        const auto text = gainMatchText (d.gainMatchDb.load (std::memory_order_relaxed));
        gainMatchLabel.setText (d.gainMatchSettled.load (std::memory_order_relaxed) ? text
                                                                                     : juce::String::fromUTF8 ("\xe2\x89\x88 ") + text,
                                juce::dontSendNotification);
    }
}

juce::Button* OrbaneAudioProcessorEditor::syncFftButtons()
{
    const auto& values = processor.parameterValues();
    const bool linear = orbane::read (values.linphase) > 0.5f;
    // The parameter is stored as a float, so the index is rounded: 1.0 picks the 8k button.
    const int index = static_cast<int> (std::round (orbane::read (values.fftsize)));

    juce::Button* switchedOn = nullptr;
    int j = 0;
    for (auto* button : { &fft4kButton, &fft8kButton, &fft16kButton })
    {
        button->setEnabled (linear);
        // Looks at the old state before the line below overwrites it. If the size goes from 1 to 2
        // by automation, the 16k button is still off here and is returned. After a click the
        // button is already lit, so null is returned and the readout is not written twice.
        if (index == j && ! button->getToggleState())
            switchedOn = button;
        // Set without a notification, because the click handler would write the index back to the
        // parameter and the host would see a change that nobody made.
        button->setToggleState (index == j, juce::dontSendNotification);
        ++j;
    }
    return switchedOn;
}

void OrbaneAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    updateReadout (slider);
}

void OrbaneAudioProcessorEditor::mouseEnter (const juce::MouseEvent& e)
{
    updateReadout (e.eventComponent);
}

void OrbaneAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Just the controls that stand for a parameter reset the readout. Leaving any other component
    // keeps a text such as the slot or preset message in place.
    if (e.eventComponent != nullptr && processor.parameters.getParameter (e.eventComponent->getComponentID()) != nullptr)
        resetReadout();
}

void OrbaneAudioProcessorEditor::updateReadout (juce::Component* component)
{
    if (component == nullptr)
        return;

    auto* param = processor.parameters.getParameter (component->getComponentID());
    if (param == nullptr)
        return;

    readoutName.setText (param->getName (20).toUpperCase(), juce::dontSendNotification);
    // valueText is given the normalised value from getValue, together with the parameter it
    // belongs to.
    readoutValue.setText (valueText (*param, param->getValue()), juce::dontSendNotification);
}

void OrbaneAudioProcessorEditor::showInReadout (const juce::String& name, const juce::String& value)
{
    readoutName.setText (name, juce::dontSendNotification);
    readoutValue.setText (value, juce::dontSendNotification);
}

void OrbaneAudioProcessorEditor::resetReadout()
{
    readoutName.setText ("ORBANE", juce::dontSendNotification);
    readoutValue.setText ("ready", juce::dontSendNotification);
}

//==============================================================================
void OrbaneAudioProcessorEditor::saveUiPrefs() const
{
    // Saves uiScale, the user's choice, and not appliedScale, which can be smaller on a small
    // screen. Otherwise opening the window there once would shrink it for good.
    orbane::settings::saveUiPrefs ({ uiScale, refreshHz, checkForUpdates });
}

void OrbaneAudioProcessorEditor::applyScale (float scale)
{
    // The scale is noted and passed to the display before setSize, because a change of size calls
    // resized() straight away and the layout should find the new scale in place.
    appliedScale = scale;
    bandEditor.setUiScale (scale);
    setSize (juce::roundToInt (kDesignWidth * scale), juce::roundToInt (kDesignHeight * scale));
}

void OrbaneAudioProcessorEditor::setUiScale (float scale)
{
    // What the user picks is applied as it is, fitting or not.
    uiScale = orbane::settings::sanitiseUiScale (scale);
    applyScale (uiScale);
    saveUiPrefs();
}

void OrbaneAudioProcessorEditor::setScaleFactor (float newScale)
{
    // A scale of 0, below 0, infinite or NaN counts as 1 when the fit is worked out.
    hostScale = std::isfinite (newScale) && newScale > 0.0f ? newScale : 1.0f;
    AudioProcessorEditor::setScaleFactor (newScale);
    const float fitted = orbane::editor::fittedScale (uiScale, orbane::editor::usableScreenArea(), hostScale);
    // Hosts may call this repeatedly. A resize follows just when the fitted step differs from the
    // one in use, which also means that a size picked by hand can be fitted again here.
    if (fitted != appliedScale)
        applyScale (fitted);
}

void OrbaneAudioProcessorEditor::setRefreshRate (int hz)
{
    refreshHz = orbane::settings::sanitiseRefreshHz (hz);
    // The timer is restarted with the checked rate rather than the requested one, and that same
    // value is ticked in the menu and saved.
    stopTimer();
    startTimerHz (refreshHz);
    saveUiPrefs();
}

juce::PopupMenu OrbaneAudioProcessorEditor::createSettingsMenu() const
{
    // The stored choice is ticked, also while the window opened smaller to fit the screen.
    juce::PopupMenu sizeMenu;
    // The entries are 12.5% apart by their texts, so a tolerance of 0.01 absorbs rounding in the
    // stored value without ticking two of them.
    for (const auto& choice : kSizeChoices)
        sizeMenu.addItem (choice.id, choice.text, true, std::abs (uiScale - choice.scale) < 0.01f);

    juce::PopupMenu rateMenu;
    rateMenu.addItem (kRefresh15, "15 Hz", true, refreshHz == 15);
    rateMenu.addItem (kRefresh30, "30 Hz", true, refreshHz == 30);
    rateMenu.addItem (kRefresh60, "60 Hz", true, refreshHz == 60);

    juce::PopupMenu menu;
    menu.addSubMenu ("UI size", sizeMenu, true);
    menu.addSubMenu ("Refresh rate", rateMenu, true);
    menu.addItem (kCheckUpdates, "Check for updates", true, checkForUpdates);
    menu.addSeparator();
    // Learn and Match leave a balance curve, the display's curve view bends it by hand; this
    // puts back the flat one. Undo and Redo step through the hand edits and Clears.
    const auto& history = processor.curveEdits();
    // Undo, Redo and Clear are greyed out when they would have no effect. The menu is built anew
    // each time it opens, so these states are current.
    menu.addItem (kUndoCurve, "Undo curve edit", history.canUndo(), false);
    menu.addItem (kRedoCurve, "Redo curve edit", history.canRedo(), false);
    menu.addItem (kClearCurve, "Clear balance curve", ! processor.balancer().curve().isFlat(), false);
    menu.addSeparator();
    menu.addItem (kEmailSupport, juce::String ("Email ") + ORBANE_SUPPORT_EMAIL, true, false);
    return menu;
}

void OrbaneAudioProcessorEditor::showSettingsMenu()
{
    juce::Component::SafePointer<OrbaneAudioProcessorEditor> safeThis (this);
    createSettingsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton),
                                        [safeThis] (int result) {
                                            // The menu is asynchronous and can outlast the editor,
                                            // so the result is dropped when the editor is gone.
                                            if (safeThis != nullptr)
                                                safeThis->handleSettingsMenuResult (result);
                                        });
}

void OrbaneAudioProcessorEditor::handleSettingsMenuResult (int itemId)
{
    // The sizes are looked up in the same table that fills the menu, so a new size needs no case
    // in the switch below. A dismissed menu gives 0, which matches no entry and ends in the
    // default case.
    for (const auto& choice : kSizeChoices)
        if (choice.id == itemId)
            return setUiScale (choice.scale);

    switch (itemId)
    {
        case kRefresh15: setRefreshRate (15); break;
        case kRefresh30: setRefreshRate (30); break;
        case kRefresh60: setRefreshRate (60); break;
        case kCheckUpdates:
            // Flips and stores the choice; no check is started or stopped from here.
            checkForUpdates = ! checkForUpdates;
            saveUiPrefs();
            break;
        case kClearCurve: clearCurve(); break;
        case kUndoCurve: undoCurveEdit(); break;
        case kRedoCurve: redoCurveEdit(); break;
        case kEmailSupport:
            juce::URL (juce::String ("mailto:") + ORBANE_SUPPORT_EMAIL).launchInDefaultBrowser();
            break;
        default: break;
    }
}

void OrbaneAudioProcessorEditor::clearCurve()
{
    // The history is given the current curve as the old state, so this has to run before the flat
    // curve is set. In the other order Undo would lead back to a flat curve.
    processor.curveEdits().record (processor.balancer().curve(), {});
    processor.setBalanceCurve ({});
    bandEditor.refresh();
}

bool OrbaneAudioProcessorEditor::applyCurveStep (const std::optional<orbane::BalanceCurve>& curve)
{
    // An empty optional means that the history has no step in that direction; the curve then stays
    // as it is. The return value tells keyPressed whether the key was used.
    if (curve)
    {
        processor.setBalanceCurve (*curve);
        bandEditor.refresh();
    }
    return curve.has_value();
}

bool OrbaneAudioProcessorEditor::undoCurveEdit() { return applyCurveStep (processor.curveEdits().undo()); }

bool OrbaneAudioProcessorEditor::redoCurveEdit() { return applyCurveStep (processor.curveEdits().redo()); }

bool OrbaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Where the host gives the window keyboard focus.
    const auto mods = key.getModifiers();
    // isCommandDown means Cmd on macOS and Ctrl elsewhere. With Shift the key redoes. When there
    // is nothing to undo or redo the result is false, so the key press is passed on instead of
    // being swallowed.
    if (mods.isCommandDown() && (key.getKeyCode() == 'Z' || key.getKeyCode() == 'z'))
        return mods.isShiftDown() ? redoCurveEdit() : undoCurveEdit();
    if (mods.isCommandDown() && (key.getKeyCode() == 'Y' || key.getKeyCode() == 'y'))
        return redoCurveEdit();
    return false;
}

void OrbaneAudioProcessorEditor::startUpdateCheck()
{
    // Hands out the address of updateButton, which is why the destructor cancels a pending check
    // first.
    orbane::update::startUpdateCheck (&updateButton, checkForUpdates);
}
