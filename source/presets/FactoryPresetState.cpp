/*
 * Builds the binary state blob for a factory preset as an XML tree, with one function settling a
 * parameter's plain value and the other writing it out for the processor's parameters.
 */
#include "FactoryPresetState.h"
#include "PluginProcessor.h"

namespace orbane
{
float factoryPresetPlainValue (const FactoryPreset& preset, const juce::RangedAudioParameter& parameter)
{
    if (const auto* v = preset.find (parameter.getParameterID().toRawUTF8()))
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (v->value)); // snapped to the step
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

juce::MemoryBlock makeFactoryPresetState (const FactoryPreset& preset, const juce::AudioProcessor& processor)
{
    juce::XmlElement root ("PARAMETERS");
    // The processor's parameters drive the loop, so a preset entry whose id matches none of them
    // is dropped without an error.
    for (auto* p : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", ranged->getParameterID());
            param->setAttribute ("value", (double) factoryPresetPlainValue (preset, *ranged));
        }
    }

    // Explicit zeros go in for the full kMaxBands, whatever the preset sets bands to.
    auto* depth = root.createNewChildElement ("Zantrel");
    for (int j = 0; j < orbane::kMaxBands; ++j)
    {
        depth->setAttribute ("a" + juce::String (j), 0.0);
        depth->setAttribute ("b" + juce::String (j), 0.0);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}
} // namespace orbane
