/*
 * Reads the live store into a slot and lists a slot as id and value pairs, both in table order and
 * both skipping what isSlotParameter rejects.
 */
#include "SettingsSlots.h"

#include <string_view>

namespace orbane
{
bool isSlotParameter (int index) noexcept
{
    if (index < 0 || index >= kNumParameters)
        return false;
    // Compared as text; with plain char pointers, != would compare addresses.
    const std::string_view id = kParameters[(size_t) index].id;
    return id != "bypass" && id != "null" && id != "gain_match";
}

SlotSettings captureSlot (const juce::AudioProcessorValueTreeState& store, const BalanceCurve& curve)
{
    SlotSettings slot;
    // A parameter the store does not know keeps its entry at 0.
    for (int i = 0; i < kNumParameters; ++i)
        if (isSlotParameter (i))
            if (const auto* param = store.getParameter (kParameters[(size_t) i].id))
                slot.normalised[(size_t) i] = param->getValue();
    slot.curve = curve;
    return slot;
}

std::vector<NormalisedValue> slotValues (const SlotSettings& slot)
{
    std::vector<NormalisedValue> values;
    values.reserve ((size_t) kNumParameters);
    for (int i = 0; i < kNumParameters; ++i)
        if (isSlotParameter (i))
            values.push_back ({ kParameters[(size_t) i].id, slot.normalised[(size_t) i] });
    return values;
}
} // namespace orbane
