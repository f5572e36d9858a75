#include "UnitTexts.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace orbane::units
{
namespace
{
bool isSwitch (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr; }

/** A number at the start of the text and what follows it, or nothing when there is none. Read
    with from_chars, so a host's locale never changes how a decimal point reads, and a number
    too large for a float is no value rather than a wrapped one. */
std::optional<double> leadingNumber (const juce::String& text, juce::String& rest)
{
    // A typographic minus (as some hosts paste it) counts as a minus.
    const auto s = text.trim().replace (juce::String::fromUTF8 ("\xe2\x88\x92"), "-");
    const auto* chars = s.toRawUTF8();
    int i = 0;
    if (chars[i] == '+' || chars[i] == '-')
        ++i;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (chars[i]))
        ++i, ++digits;
    if (chars[i] == '.')
        for (++i; juce::CharacterFunctions::isDigit (chars[i]); ++i)
            ++digits;
    if (digits == 0)
        return std::nullopt;
    if (chars[i] == 'e' || chars[i] == 'E')
    {
        int j = i + 1;
        if (chars[j] == '+' || chars[j] == '-')
            ++j;
        if (juce::CharacterFunctions::isDigit (chars[j]))
        {
            while (juce::CharacterFunctions::isDigit (chars[j]))
                ++j;
            i = j;
        }
    }
    double v = 0.0;
    const auto* first = chars[0] == '+' ? chars + 1 : chars; // from_chars takes no plus sign
    const auto [end, error] = std::from_chars (first, chars + i, v);
    if (error != std::errc() || end != chars + i || ! std::isfinite (v))
        return std::nullopt;
    rest = s.substring (i).trim();
    return v;
}
} // namespace

bool isFraction (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    return p.getLabel() == "%" && range.start >= 0.0f && range.end <= 1.0f && ! isSwitch (p);
}

juce::String textWithUnit (const juce::RangedAudioParameter& p, float normalised)
{
    const auto label = p.getLabel();
    if (isFraction (p))
        return juce::String (100.0 * (double) p.convertFrom0to1 (normalised), 1) + " %";
    const auto text = p.getText (normalised, 1024);
    if (label.isEmpty() || isSwitch (p) || dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
        return text;
    return text + " " + label;
}

std::optional<float> valueFromText (const juce::RangedAudioParameter& p, const juce::String& text)
{
    const auto trimmed = text.trim();

    if (isSwitch (p))
    {
        const auto lower = trimmed.toLowerCase();
        if (lower == "on" || lower == "true" || lower == "yes")
            return 1.0f;
        if (lower == "off" || lower == "false" || lower == "no")
            return 0.0f;
        juce::String rest;
        const auto v = leadingNumber (trimmed, rest);
        if (! v || rest.isNotEmpty())
            return std::nullopt;
        return *v > 0.5 ? 1.0f : 0.0f;
    }

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        const int index = choice->choices.indexOf (trimmed, true);
        if (index < 0)
            return std::nullopt;
        return p.convertTo0to1 ((float) index);
    }

    juce::String rest;
    auto v = leadingNumber (trimmed, rest);
    if (! v)
        return std::nullopt;
    const auto unit = rest.toLowerCase();
    const auto label = p.getLabel().toLowerCase();
    if (unit.isNotEmpty())
    {
        if (label == "hz" && unit == "khz")
            *v *= 1000.0;
        else if (unit != label)
            return std::nullopt;
        else if (isFraction (p))
            *v /= 100.0; // "35 %" of a fraction is 0.35; a bare "0.35" already is
    }

    const auto& range = p.getNormalisableRange();
    const float plain = (float) juce::jlimit ((double) range.start, (double) range.end, *v);
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}
} // namespace orbane::units
