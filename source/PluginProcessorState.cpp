// Saving and restoring an instance: the parameter tree plus the per-band depth arrays and the
// balance curve, wrapped by the framework's XML-to-binary format.

#include "PluginProcessor.h"
#include "XmlGate.h"

namespace
{
const juce::Identifier kDepthType { "Zantrel" };
const juce::Identifier kCurveType { "BalanceCurve" };
const juce::Identifier kParamType { "PARAM" };
const juce::Identifier kValueProperty { "value" };

juce::String depthAttributeName (char channel, int slot)
{
    return juce::String::charToString (channel) + juce::String (slot);
}

/** A depth value read from text: 0 for missing, non-numeric or non-finite values. */
float depthFromAttribute (const juce::XmlElement& xml, const juce::String& name)
{
    const double v = xml.getDoubleAttribute (name, 0.0);
    const bool fitsAFloat = std::isfinite (v) && std::abs (v) <= static_cast<double> (std::numeric_limits<float>::max());
    return fitsAFloat ? static_cast<float> (v) : 0.0f;
}
juce::String curveAttributeName (int point)
{
    return "p" + juce::String (point);
}

/** The curve an element holds; missing or unreadable points are 0 dB, the rest limited. */
orbane::BalanceCurve curveFromXml (const juce::XmlElement& xml)
{
    orbane::BalanceCurve curve;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        curve.gainsDb[(size_t) i] = depthFromAttribute (xml, curveAttributeName (i));
    curve.limit();
    return curve;
}
} // namespace

void OrbaneAudioProcessor::setBalanceCurve (const orbane::BalanceCurve& curve)
{
    auto limited = curve;
    limited.limit();
    if (limited == core.curve())
        return;
    core.setCurve (limited);
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

void OrbaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // The store's tree keeps the depth element of the last load; one fresh element is written
    // instead, so a project does not grow by one element every time it is reopened and saved.
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (kDepthType) || state.getChild (i).hasType (kCurveType))
            state.removeChild (i, nullptr);

    juce::XmlElement depth (kDepthType);
    for (int j = 0; j < kMaxBands; ++j)
    {
        depth.setAttribute (depthAttributeName ('a', j), static_cast<double> (core.depthA[(size_t) j].load()));
        depth.setAttribute (depthAttributeName ('b', j), static_cast<double> (core.depthB[(size_t) j].load()));
    }

    state.appendChild (juce::ValueTree::fromXml (depth), nullptr);

    juce::XmlElement curveXml (kCurveType);
    const auto& curve = core.curve();
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        curveXml.setAttribute (curveAttributeName (i), static_cast<double> (curve.gainsDb[(size_t) i]));
    state.appendChild (juce::ValueTree::fromXml (curveXml), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OrbaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool OrbaneAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    // Only plain XML within the size and depth limits reaches the parser: a project file can
    // hold anything, and the parser must neither recurse without bound nor loop.
    const auto xml = orbane::xml::parseStateBlock (data, (std::size_t) sizeInBytes);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (parameters.state.getType()))
        return false;

    // A value that is not a finite number would reach the audio thread as NaN; such a
    // parameter is treated like one whose value is missing and falls back to its default.
    for (auto child : tree)
    {
        if (child.hasType (kParamType) && child.hasProperty (kValueProperty))
        {
            const auto v = child.getProperty (kValueProperty).toString().getFloatValue();
            if (! std::isfinite (v))
                child.removeProperty (kValueProperty, nullptr);
        }
    }

    const auto depthTree = tree.getChildWithName (kDepthType);
    if (depthTree.isValid())
    {
        if (const auto depthXml = depthTree.createXml())
        {
            for (int j = 0; j < kMaxBands; ++j)
            {
                core.depthA[(size_t) j].exchange (depthFromAttribute (*depthXml, depthAttributeName ('a', j)));
                core.depthB[(size_t) j].exchange (depthFromAttribute (*depthXml, depthAttributeName ('b', j)));
            }
        }
    }

    // A state from before the balance curve carries none: it loads a flat one.
    orbane::BalanceCurve curve;
    const auto curveTree = tree.getChildWithName (kCurveType);
    if (curveTree.isValid())
        if (const auto curveXml = curveTree.createXml())
            curve = curveFromXml (*curveXml);
    core.setCurve (curve, true);

    parameters.replaceState (tree);
    return true;
}
