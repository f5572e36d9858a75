/*
 * Turns typed parameter values into the plug-in's normalised ones, and reads and changes its
 * settings through its saved state. Typed text is converted by the plug-in itself, then read back
 * and compared, so a value that landed elsewhere is refused rather than used. The parameter values
 * and the balance curve come from one XML tree, decoded anew from the host on each call. Storing a
 * curve edits that tree, loads it whole and reads the curve again to confirm that it arrived.
 */
#include "HostSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace orbane::render
{
namespace
{
struct NumberText
{
    double number;
    std::string unit; // lower case, without the space before it; empty for a plain number
};

/** A number, optionally followed by a unit ("-24.0 dB", "50%", "0.35"), or nothing. */
std::optional<NumberText> numberAndUnit (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return std::nullopt;
    auto end = text.find_first_not_of ("+-0123456789.eE", first);
    // An exponent's 'e' belongs to the number only with digits after it.
    std::string head = text.substr (first, end == std::string::npos ? std::string::npos : end - first);
    // "5e" is cut back to "5"; the removed letter then falls to the unit, because the unit starts
    // where the shortened head ends.
    while (! head.empty() && (head.back() == 'e' || head.back() == 'E' || head.back() == '+' || head.back() == '-'))
        head.pop_back();
    const auto number = parseNumber (head);
    if (! number)
        return std::nullopt;
    std::string unit = text.substr (first + head.size());
    unit.erase (0, unit.find_first_not_of (" \t"));
    unit.erase (unit.find_last_not_of (" \t") + 1);
    for (auto& ch : unit)
        ch = (char) std::tolower ((unsigned char) ch);
    return NumberText { *number, unit };
}
} // namespace

double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a)
{
    const clap_id id = orbaneClapParamId (a.id.c_str());
    const auto* p = host.findParam (params, id);
    if (p == nullptr)
        throw Failure ("unknown parameter id '" + a.id + "' (see --info)");

    std::string v = a.value;
    for (auto& ch : v)
        ch = (char) std::tolower ((unsigned char) ch);

    const auto typed = numberAndUnit (a.value);
    // A stepped parameter from 0 to 1 is a switch. It takes the words in any case, or a plain 0 or
    // 1: "1.0" passes, "1 %" does not because it has a unit.
    if ((p->info.flags & CLAP_PARAM_IS_STEPPED) != 0 && p->info.min_value == 0.0 && p->info.max_value == 1.0)
    {
        if (v == "on" || v == "true" || (typed && typed->unit.empty() && typed->number == 1.0))
            return 1.0;
        if (v == "off" || v == "false" || (typed && typed->unit.empty() && typed->number == 0.0))
            return 0.0;
        throw Failure ("bad value '" + a.value + "' for switch '" + a.id + "' (expected 0 or 1)");
    }

    if (! typed)
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (expected a number)");

    double norm = 0.0;
    if (! host.textToValue (id, a.value, norm) || ! std::isfinite (norm))
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "'");

    // Read back what the plug-in made of it, in the terms of its text: a fraction shows in
    // percent, so a plain 0.35 reads back as "35.0 %".
    const int index = parameterIndex (a.id);
    // The index is tested first, since a negative one must not reach kParameters.
    const bool fraction = index >= 0 && std::string (kParameters[(size_t) index].label) == "%" && kParameters[(size_t) index].max <= 1.0f;
    double expected = typed->number;
    if (fraction && typed->unit != "%")
        expected *= 100.0;
    if (typed->unit == "khz")
        expected *= 1000.0;

    const std::string back = host.valueText (id, norm);
    // Text that does not start with a number cannot be compared, so the value then passes without
    // this check.
    if (const auto backNumber = numberAndUnit (back))
    {
        const auto digits = back.substr (0, back.find_first_of (" %"));
        const auto dot = digits.find ('.');
        const int decimals = dot == std::string::npos ? 0 : (int) (digits.size() - dot - 1);
        // Half a step of the last decimal shown, plus a little for floating-point error. For "35.0
        // %" that is 0.05, so a typed 35.04 is accepted against it and 35.2 is not.
        const double tolerance = 0.5 * std::pow (10.0, -decimals) + 1e-9 * std::max (1.0, std::fabs (expected));
        if (std::fabs (backNumber->number - expected) > tolerance)
            throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (range " + p->minText + " to " + p->maxText
                           + ", nearest " + back + ")");
    }
    return norm;
}

namespace
{
// Where the plug-in's state keeps the balance curve: one element, an attribute per point in dB.
const char* const kCurveElement = "BalanceCurve";

juce::String pointAttribute (int i) { return "p" + juce::String (i); }

std::unique_ptr<juce::XmlElement> stateXml (const RenderHost& host)
{
    const auto blob = host.saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.data(), (int) blob.size());
    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS"))
        throw Failure ("the plug-in's saved state cannot be read");
    return xml;
}
} // namespace

ParameterValues currentValues (const RenderHost& host)
{
    const auto xml = stateXml (host);
    ParameterValues values;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id").toStdString();
        // A missing or unreadable number must not overwrite what ParameterValues starts with; NaN
        // as the default makes the test below skip a missing one.
        const double v = param->getDoubleAttribute ("value", std::nan (""));
        if (std::isfinite (v))
            values.set (id, (float) v);
    }
    return values;
}

BalanceCurve currentCurve (const RenderHost& host)
{
    const auto xml = stateXml (host);
    BalanceCurve curve;
    // Without the element the curve stays as constructed; a point missing from the element counts
    // as 0 dB.
    if (const auto* element = xml->getChildByName (kCurveElement))
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
            curve.gainsDb[(size_t) i] = (float) element->getDoubleAttribute (pointAttribute (i), 0.0);
    curve.limit();
    return curve;
}

void setCurve (RenderHost& host, const BalanceCurve& curve)
{
    // Limited first because currentCurve limits what it reads; otherwise a point out of range
    // would fail the comparison at the end.
    auto limited = curve;
    limited.limit();

    auto xml = stateXml (host);
    // Each old element goes, since currentCurve reads the first one it finds and the new one is
    // added after the others.
    while (auto* old = xml->getChildByName (kCurveElement))
        xml->removeChildElement (old, true);
    auto* element = xml->createNewChildElement (kCurveElement);
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        element->setAttribute (pointAttribute (i), (double) limited.gainsDb[(size_t) i]);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    const auto* bytes = static_cast<const char*> (block.getData());
    // The state goes back whole, so the parameter values saved with it are loaded again beside the
    // new curve.
    host.loadState (std::vector<char> (bytes, bytes + block.getSize()));

    if (currentCurve (host) != limited)
        throw Failure ("the plug-in did not take up the balance curve (a version without one?)");
}
} // namespace orbane::render
