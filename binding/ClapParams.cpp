// Parameters as the host sees them: hashed ids, normalised 0...1 values, value texts with their
// units (CLAP has no unit field, so hosts show the text as it is).

#include "ClapPlugin.h"
#include "processor/UnitTexts.h"

#include <cmath>
#include <cstring>

namespace orbane::clap
{
namespace
{
// Leaves dst terminated whenever capacity is at least 1 and writes nothing for 0. The limit counts
// bytes because the host's buffers do, whereas juce::String lengths count characters.
void copyString (char* dst, std::size_t capacity, const juce::String& s)
{
    if (capacity == 0)
        return;
    // Truncate on a byte budget without splitting a UTF-8 sequence.
    const char* utf8 = s.toRawUTF8();
    std::size_t n = std::strlen (utf8);
    if (n >= capacity)
    {
        n = capacity - 1;
        // Step back while the first dropped byte is a continuation byte. For "abcé", five bytes,
        // and a capacity of 5, n starts at 4; byte 4 is 0xA9, so n becomes 3; byte 3 is the lead
        // byte 0xC3, which ends the loop and leaves "abc".
        while (n > 0 && (((unsigned char) utf8[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy (dst, utf8, n);
    dst[n] = 0;
}
} // namespace

uint32_t Plugin::paramsCount() const
{
    return (uint32_t) paramSlots.size();
}

// The index is a position in paramSlots and is used for enumeration only; the value and text
// functions take the id reported here.
bool Plugin::paramsGetInfo (uint32_t index, clap_param_info* info) const
{
    if (info == nullptr || index >= paramSlots.size())
        return false;

    const auto& slot = paramSlots[index];
    std::memset (info, 0, sizeof (*info));
    info->id = slot.id;
    // CLAP's stepped flag means whole-number values, and in a 0...1 range those are just 0 and 1,
    // which suits an on/off parameter.
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (slot.stepped ? CLAP_PARAM_IS_STEPPED : 0u);
    info->cookie = nullptr;
    copyString (info->name, sizeof (info->name), slot.parameter->getName ((int) sizeof (info->name) - 1));
    info->module[0] = 0;
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = (double) slot.parameter->getDefaultValue();
    return true;
}

bool Plugin::paramsGetValue (clap_id id, double* value) const
{
    const auto* slot = findParam (id);
    if (slot == nullptr || value == nullptr)
        return false;
    *value = (double) slot->parameter->getValue();
    return true;
}

bool Plugin::paramsValueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* slot = findParam (id);
    // NaN has to be refused before the clamp, which would let it through.
    if (slot == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;
    const auto normalised = (float) juce::jlimit (0.0, 1.0, value);
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (slot->parameter);
    copyString (buffer, capacity, ranged != nullptr ? units::textWithUnit (*ranged, normalised)
                                                    : slot->parameter->getText (normalised, (int) capacity - 1));
    return true;
}

// Writes *value only on success, so a refused text leaves the host's variable as it was.
// Parameters that are not ranged have no text parser here and are refused.
bool Plugin::paramsTextToValue (clap_id id, const char* text, double* value) const
{
    const auto* slot = findParam (id);
    if (slot == nullptr || text == nullptr || value == nullptr)
        return false;
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (slot->parameter);
    if (ranged == nullptr)
        return false;
    const auto v = units::valueFromText (*ranged, juce::String::fromUTF8 (text));
    if (! v || ! std::isfinite (*v))
        return false;
    *value = (double) juce::jlimit (0.0f, 1.0f, *v);
    return true;
}

namespace
{
uint32_t cbCount (const clap_plugin* p) { return Plugin::from (p)->paramsCount(); }
bool cbGetInfo (const clap_plugin* p, uint32_t i, clap_param_info* info) { return Plugin::from (p)->paramsGetInfo (i, info); }
bool cbGetValue (const clap_plugin* p, clap_id id, double* v) { return Plugin::from (p)->paramsGetValue (id, v); }
bool cbValueToText (const clap_plugin* p, clap_id id, double v, char* buf, uint32_t cap)
{
    return Plugin::from (p)->paramsValueToText (id, v, buf, cap);
}
bool cbTextToValue (const clap_plugin* p, clap_id id, const char* text, double* v)
{
    return Plugin::from (p)->paramsTextToValue (id, text, v);
}
void cbFlush (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
{
    Plugin::from (p)->paramsFlush (in, out);
}
} // namespace

// Initialised by position: the callbacks must stay in the member order of clap_plugin_params.
const clap_plugin_params Plugin::params { cbCount, cbGetInfo, cbGetValue, cbValueToText, cbTextToValue, cbFlush };
} // namespace orbane::clap
