// The parameter layout: the 31 parameters of the shared table (dsp/Parameters.h), in the order
// hosts list them.

#include "PluginProcessor.h"

namespace
{
// Min, max, step, skew and label of an entry matter only for numbers.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const orbane::ParameterDeclaration& s)
{
    const juce::ParameterID id { s.id, 0 };
    switch (s.kind)
    {
        case orbane::ParameterKind::toggle:
            return std::make_unique<juce::AudioParameterBool> (id, s.name, s.defaultValue > 0.5f);

        // Each choice entry gets the FFT size list, whatever its id; its default is an index, so
        // 2.0 selects the third item.
        case orbane::ParameterKind::choice:
        {
            juce::StringArray choices;
            for (const auto* c : orbane::kFftSizeChoices)
                choices.add (c);
            return std::make_unique<juce::AudioParameterChoice> (id, s.name, choices, (int) s.defaultValue);
        }

        // Numbers leave the switch for the float return below, as would a kind without a case, so
        // every path returns.
        case orbane::ParameterKind::number:
            break;
    }

    return std::make_unique<juce::AudioParameterFloat> (id, s.name, juce::NormalisableRange<float> (s.min, s.max, s.step, s.skew),
                                                        s.defaultValue, juce::AudioParameterFloatAttributes().withLabel (s.label));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrbaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    for (const auto& declared : orbane::kParameters)
        params.push_back (makeParameter (declared));
    // The layout takes the pointers over, moving them out of the vector.
    return { params.begin(), params.end() };
}
