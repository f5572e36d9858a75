#include "HostGestures.h"

namespace orbane
{
std::vector<NormalisedValue> setThroughHost (juce::AudioProcessorValueTreeState& store, const std::vector<NormalisedValue>& values)
{
    std::vector<NormalisedValue> previous;
    for (const auto& v : values)
    {
        auto* param = store.getParameter (v.id);
        if (param == nullptr || param->getValue() == v.normalised)
            continue;
        previous.push_back ({ v.id, param->getValue() });
        // As a user's move: the host records it and can undo it.
        param->beginChangeGesture();
        param->setValueNotifyingHost (v.normalised);
        param->endChangeGesture();
    }
    return previous;
}
} // namespace orbane
