/*
 * Moves settings between typed text, the plug-in's normalised parameters and its saved state. A
 * typed value goes through the host's text conversion and is read back before it is accepted.
 * Values and curve are taken from the state XML, which stateXml fetches anew on each call, so
 * nothing is cached and a result shows the plug-in as it was at that moment. Setting a curve is a
 * read, edit and reload of the whole state, confirmed by reading it once more.
 */
#include "HostSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace orbane::render
{
double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a)
{
    const clap_id id = orbaneClapParamId (a.id.c_str());
    const auto* p = host.findParam (params, id);
    if (p == nullptr)
        throw Failure ("unknown parameter id '" + a.id + "' (see --info)");

    // The lower-case copy serves the switch words only; the number path and the messages keep the
    // text as typed. The cast matters because tolower is undefined for negative char values.
    std::string v = a.value;
    for (auto& ch : v)
        ch = (char) std::tolower ((unsigned char) ch);

    // Only a stepped parameter running exactly from 0 to 1 counts as a switch. Its plain and
    // normalised values coincide, so the answer needs no text conversion. Other stepped parameters
    // take the number path below.
    if ((p->info.flags & CLAP_PARAM_IS_STEPPED) != 0 && p->info.min_value == 0.0 && p->info.max_value == 1.0)
    {
        if (v == "1" || v == "on" || v == "true")
            return 1.0;
        if (v == "0" || v == "off" || v == "false")
            return 0.0;
        throw Failure ("bad value '" + a.value + "' for switch '" + a.id + "' (expected 0 or 1)");
    }

    const auto number = parseNumber (a.value);
    if (! number)
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (expected a number)");

    double norm = 0.0;
    if (! host.textToValue (id, a.value, norm) || ! std::isfinite (norm))
        throw Failure ("bad value '" + a.value + "' for '" + a.id + "'");

    // Read back what the plug-in made of it.
    const std::string back = host.valueText (id, norm);
    const auto backNumber = parseNumber (back);
    if (backNumber)
    {
        const auto dot = back.find ('.');
        const int decimals = dot == std::string::npos ? 0 : (int) (back.size() - dot - 1);
        // Half a unit of the last displayed digit, plus a little slack for floating point. A
        // reading of "-30.0" has one decimal and allows 0.05, so a typed -30.04 passes; a typed
        // -80 that reads back as "-60.0" is refused.
        const double tolerance = 0.5 * std::pow (10.0, -decimals) + 1e-9 * std::max (1.0, std::fabs (*number));
        if (std::fabs (*backNumber - *number) > tolerance)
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
        // NaN as the default lets the finite check drop an element without a value instead of
        // reporting it as 0.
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
    if (const auto* element = xml->getChildByName (kCurveElement))
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
            curve.gainsDb[(size_t) i] = (float) element->getDoubleAttribute (pointAttribute (i), 0.0);
    curve.limit();
    return curve;
}

void setCurve (RenderHost& host, const BalanceCurve& curve)
{
    // currentCurve limits what it reads, so the comparison at the end needs a limited curve on
    // this side too.
    auto limited = curve;
    limited.limit();

    auto xml = stateXml (host);
    // Old elements must all go: the new one is appended last, and getChildByName returns the first
    // match.
    while (auto* old = xml->getChildByName (kCurveElement))
        xml->removeChildElement (old, true);
    auto* element = xml->createNewChildElement (kCurveElement);
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        element->setAttribute (pointAttribute (i), (double) limited.gainsDb[(size_t) i]);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    const auto* bytes = static_cast<const char*> (block.getData());
    host.loadState (std::vector<char> (bytes, bytes + block.getSize()));

    if (currentCurve (host) != limited)
        throw Failure ("the plug-in did not take up the balance curve (a version without one?)");
}
} // namespace orbane::render
