/*
 * Loads, saves and recognises presets for the slot in play. Files and factory presets both become
 * an XML tree and go through loadSettings, which strips what a preset does not hold, adds the live
 * monitoring switches and hands the result to the processor's restoreState. Saving runs the other
 * way, from the processor's state through the same stripping to plain XML. Programs are numbers
 * laid over the factory presets, and the one in play is not stored but found by comparing the
 * current values with the presets.
 */
#include "Presets.h"

#include "FactoryPresetState.h"
#include "PluginProcessor.h"
#include "processor/SettingsSlots.h"
#include "processor/XmlGate.h"

#include <cmath>

namespace orbane::presets
{
namespace
{
const juce::String kRootTag { "PARAMETERS" };
const juce::String kParamTag { "PARAM" };
// What a state holds beside the parameters that is not the slot in play's.
const char* const kNotInAPreset[] = { "Zantrel", "ABSlots" };

// Has no values, so find() returns null for each id and factoryPresetPlainValue falls back to the
// parameter's default.
const FactoryPreset kDefaults { "Default", "Every parameter at its default", nullptr, 0 };

bool isSlotParameterId (const juce::String& id)
{
    return isSlotParameter (parameterIndex (id.toStdString()));
}

/** Leaves in a state's tree only what a preset holds: the slot parameters and the curve. */
void keepSlotSettingsOnly (juce::XmlElement& root)
{
    // Repeats until no child with the tag is left, because getChildByName returns just the first.
    for (const auto* tag : kNotInAPreset)
        while (auto* child = root.getChildByName (tag))
            root.removeChildElement (child, true);
    for (auto* child = root.getFirstChildElement(); child != nullptr;)
    {
        // Fetched before the removal, which deletes child and its link to the next element.
        auto* next = child->getNextElement();
        if (child->hasTagName (kParamTag) && ! isSlotParameterId (child->getStringAttribute ("id")))
            root.removeChildElement (child, true);
        child = next;
    }
}

/** Loads a tree of preset settings into the slot in play: the monitoring switches keep their
    live values, so the load cannot mute or unmute what one listens to. */
bool loadSettings (OrbaneAudioProcessor& processor, juce::XmlElement& root)
{
    if (! root.hasTagName (kRootTag))
        return false;
    // Stripping comes first, so a monitoring switch saved in the file cannot compete with the live
    // one added below. A project saved with bypass on, for example, loses that entry and gets the
    // current bypass value instead.
    keepSlotSettingsOnly (root);
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! isSlotParameterId (ranged->getParameterID()))
            {
                auto* child = root.createNewChildElement (kParamTag);
                child->setAttribute ("id", ranged->getParameterID());
                child->setAttribute ("value", (double) ranged->convertFrom0to1 (ranged->getValue()));
            }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    if (! processor.restoreState (block.getData(), (int) block.getSize()))
        return false;
    // The curve is no parameter: the host learns from this that the project changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails {}.withNonParameterStateChanged (true));
    return true;
}

/** The settings a file holds: plain XML, or a state in the framework's binary wrapping. */
std::unique_ptr<juce::XmlElement> readSettings (const juce::File& file)
{
    const xml::Limits limits;
    // The size is checked before reading, so an oversized file is not pulled into memory.
    if (! file.existsAsFile() || file.getSize() > (juce::int64) limits.maxBytes)
        return nullptr;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return nullptr;
    // The binary wrapping is tried first; bytes that are not an accepted state block must then
    // pass isPlainXml before parseXML sees them.
    if (auto state = xml::parseStateBlock (bytes.getData(), bytes.getSize(), limits))
        return state;
    if (! xml::isPlainXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), limits))
        return nullptr;
    return juce::parseXML (bytes.toString());
}

const FactoryPreset* programPreset (int index) noexcept
{
    if (index == 0)
        return &kDefaults;
    // The upper bound is inclusive because 0 is taken by the defaults: with 8 presets, index 8 is
    // factoryPresets()[7]. Testing index > 0 first keeps a negative index from turning into a huge
    // unsigned one.
    if (index > 0 && (std::size_t) index <= numFactoryPresets())
        return &factoryPresets()[index - 1];
    return nullptr;
}

/** True when the slot in play holds exactly the preset's settings (and a flat curve). */
bool holds (const OrbaneAudioProcessor& processor, const FactoryPreset& preset)
{
    // Factory presets carry no curve, so a curve that is not flat rules out a match before the
    // parameters are compared.
    if (! processor.balancer().curve().isFlat())
        return false;
    for (int i = 0; i < kNumParameters; ++i)
    {
        if (! isSlotParameter (i))
            continue;
        const auto* param = processor.parameters.getParameter (kParameters[(size_t) i].id);
        if (param == nullptr)
            continue;
        const auto& range = param->getNormalisableRange();
        // Half a step absorbs rounding without reaching the next step: an interval of 0.1 allows a
        // difference of 0.05. A range without steps allows a millionth of its width, so 0 to 100
        // allows 0.0001.
        const float tolerance = range.interval > 0.0f ? 0.5f * range.interval : 1.0e-6f * (range.end - range.start);
        if (std::abs (param->convertFrom0to1 (param->getValue()) - factoryPresetPlainValue (preset, *param)) > tolerance)
            return false;
    }
    return true;
}
} // namespace

juce::File userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Orbane").getChildFile ("Presets");
}

bool saveFile (OrbaneAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto root = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // An existing folder counts as success here. The file is written under the name given, so
    // adding kFileSuffix is left to the caller.
    if (root == nullptr || ! file.getParentDirectory().createDirectory())
        return false;
    keepSlotSettingsOnly (*root);
    return root->writeTo (file);
}

bool loadFile (OrbaneAudioProcessor& processor, const juce::File& file)
{
    auto root = readSettings (file);
    return root != nullptr && loadSettings (processor, *root);
}

void loadFactory (OrbaneAudioProcessor& processor, const FactoryPreset* preset)
{
    // The blob is unpacked again so that a factory preset takes the same route as a file.
    // loadSettings then drops its per-band depths, which leaves the live ones alone.
    const auto block = makeFactoryPresetState (preset != nullptr ? *preset : kDefaults, processor);
    if (auto root = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        loadSettings (processor, *root);
}

int numPrograms() noexcept { return 1 + (int) numFactoryPresets(); }

juce::String programName (int index)
{
    const auto* preset = programPreset (index);
    // The names contain a dash outside ASCII, so they must be decoded as UTF-8.
    return preset != nullptr ? juce::String::fromUTF8 (preset->name) : juce::String();
}

void loadProgram (OrbaneAudioProcessor& processor, int index)
{
    if (const auto* preset = programPreset (index))
        loadFactory (processor, preset);
}

bool holdsProgram (const OrbaneAudioProcessor& processor, int index)
{
    const auto* preset = programPreset (index);
    return preset != nullptr && holds (processor, *preset);
}

int programInPlay (const OrbaneAudioProcessor& processor)
{
    // Starts at 1 because 0 is also the answer when nothing matches. A result of 0 therefore does
    // not prove that the defaults are in play; holdsProgram with index 0 tells that.
    for (int i = 1; i < numPrograms(); ++i)
        if (holdsProgram (processor, i))
            return i;
    return 0;
}
} // namespace orbane::presets
