#include "HostSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orbane::render
{
double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a)
{
    const clap_id id = orbaneClapParamId (a.id.c_str());
    const auto* p = host.findParam (params, id);
    if (p == nullptr)
        throw Failure ("unknown parameter id '" + a.id + "' (see --info)");

    std::string v = a.value;
    for (auto& ch : v)
        ch = (char) std::tolower ((unsigned char) ch);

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
        const double tolerance = 0.5 * std::pow (10.0, -decimals) + 1e-9 * std::max (1.0, std::fabs (*number));
        if (std::fabs (*backNumber - *number) > tolerance)
            throw Failure ("bad value '" + a.value + "' for '" + a.id + "' (range " + p->minText + " to " + p->maxText
                           + ", nearest " + back + ")");
    }
    return norm;
}

ParameterValues currentValues (const RenderHost& host)
{
    const auto blob = host.saveState();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.data(), (int) blob.size());
    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS"))
        throw Failure ("the plug-in's saved state cannot be read");

    ParameterValues values;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id").toStdString();
        const double v = param->getDoubleAttribute ("value", std::nan (""));
        if (std::isfinite (v))
            values.set (id, (float) v);
    }
    return values;
}
} // namespace orbane::render
