#include "HostSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace orbane::render
{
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
