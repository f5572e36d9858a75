// Saving and restoring an instance: the parameter tree plus the per-band depth arrays, the
// balance curve and the A/B slots, wrapped by the framework's XML-to-binary format.
//
// The slots are saved as one element after the curve:
//
//   <ABSlots active="B">
//     <Slot name="A" linphase="1" threshold="-24" ... lm_q="1" curve_amount="100" p0="0" ... p60="0"/>
//     <Slot name="B" .../>
//   </ABSlots>
//
// Each Slot holds the plain value of every slot parameter (by id) and the curve's points in dB.
// The slot in play is the live parameters and the BalanceCurve element, so on a load those win
// and its Slot element is not read (it is written only so that the element reads complete); the
// other slot comes from its Slot element. A state without the element (from before the slots, a
// factory preset) loads into the slot in play and leaves the other slot as it was.

#include "PluginProcessor.h"
#include "XmlGate.h"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

namespace
{
const juce::Identifier kDepthType { "Zantrel" };
const juce::Identifier kCurveType { "BalanceCurve" };
const juce::Identifier kSlotsType { "ABSlots" };
const juce::String kSlotTag { "Slot" };
const juce::String kSlotNames[2] { "A", "B" };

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

void writeCurve (juce::XmlElement& xml, const orbane::BalanceCurve& curve)
{
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        xml.setAttribute (curveAttributeName (i), static_cast<double> (curve.gainsDb[(size_t) i]));
}

/** A slot as a Slot element: plain values by parameter id, then the curve's points. */
std::unique_ptr<juce::XmlElement> slotToXml (const orbane::SlotSettings& slot, const juce::String& name,
                                             const juce::AudioProcessorValueTreeState& store)
{
    auto xml = std::make_unique<juce::XmlElement> (kSlotTag);
    xml->setAttribute ("name", name);
    for (int i = 0; i < orbane::kNumParameters; ++i)
        if (orbane::isSlotParameter (i))
            if (const auto* param = store.getParameter (orbane::kParameters[(size_t) i].id))
                xml->setAttribute (param->getParameterID(),
                                   static_cast<double> (param->convertFrom0to1 (slot.normalised[(size_t) i])));
    writeCurve (*xml, slot.curve);
    return xml;
}

/** The first Slot element of that name, or null. */
const juce::XmlElement* findSlot (const juce::XmlElement& slots, const juce::String& name)
{
    for (const auto* child : slots.getChildWithTagNameIterator (kSlotTag))
        if (child->getStringAttribute ("name") == name)
            return child;
    return nullptr;
}

/** The slot a Slot element holds, read as a load reads parameters and the curve: a missing or
    non-finite value is the parameter's default, the rest are limited to the range (and snapped to
    its steps); curve points as in the BalanceCurve element. No element reads as one without
    attributes. */
orbane::SlotSettings slotFromXml (const juce::XmlElement* xml, const juce::AudioProcessorValueTreeState& store)
{
    const juce::XmlElement empty (kSlotTag);
    const auto& source = xml != nullptr ? *xml : empty;
    orbane::SlotSettings slot;
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        if (! orbane::isSlotParameter (i))
            continue;
        const auto* param = store.getParameter (orbane::kParameters[(size_t) i].id);
        if (param == nullptr)
            continue;
        const auto text = source.getStringAttribute (param->getParameterID());
        const float plain = text.getFloatValue();
        slot.normalised[(size_t) i] = source.hasAttribute (param->getParameterID()) && std::isfinite (plain)
                                          ? param->convertTo0to1 (plain)
                                          : param->getDefaultValue();
    }
    slot.curve = curveFromXml (source);
    return slot;
}
/** A number attribute as the store reads it: a finite number, kept as written when it is plain
    (digits, sign, point), otherwise rewritten as that number; false for a value that
    is not a finite number (the parameter then falls back to its default). */
bool plainNumber (juce::String& value)
{
    // Read here rather than with the framework's parser, which overflows a signed int on an
    // exponent of many digits. Like that parser, leading blanks and a '+' are skipped and the
    // number is the longest prefix that reads as one (none reads as 0).
    const auto text = value.toStdString();
    const char* first = text.data();
    const char* const last = first + text.size();
    while (first != last && (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r'))
        ++first;
    if (first != last && *first == '+')
        ++first;
    double v = 0.0;
    const auto [end, error] = std::from_chars (first, last, v);
    if (error == std::errc::result_out_of_range)
        return false;
    if (error != std::errc())
        v = 0.0;
    if (! std::isfinite (v) || ! std::isfinite ((float) v))
        return false;
    // Only a short text of digits, sign and point is kept as it was; anything else (an exponent,
    // trailing characters, blanks) is written back as the number it reads as.
    const bool plain = error == std::errc() && end == last && first == text.data()
                       && text.size() <= 40 && value.containsOnly ("0123456789+-.");
    if (! plain)
        value = juce::var (v).toString();
    return true;
}

/**
    What a state may hold; everything else is dropped as it is read, before the tree is ever
    converted, so a state grown with foreign content saves as a plain one again:

      PARAMETERS (no attributes)
        PARAM id value      one per known parameter id, the first of each
        Zantrel a0 b0 ... a255 b255, BalanceCurve p0 ... p60, ABSlots active   the first of each
          Slot name (A or B) <slot parameter ids> p0 ... p60                   the first of each name
*/
class StateRules final : public orbane::xml::KeepRules
{
public:
    bool keepElement (const juce::XmlElement* parent, const char* tag) override
    {
        if (parent == nullptr)
            return std::strcmp (tag, "PARAMETERS") == 0;
        if (parent->hasTagName ("PARAMETERS"))
            return std::strcmp (tag, "PARAM") == 0 || (std::strcmp (tag, "Zantrel") == 0 && ! seenDepth)
                || (std::strcmp (tag, "BalanceCurve") == 0 && ! seenCurve) || (std::strcmp (tag, "ABSlots") == 0 && ! seenSlots);
        return parent->hasTagName ("ABSlots") && std::strcmp (tag, "Slot") == 0;
    }

    bool keepAttribute (const juce::XmlElement& element, const char* name, juce::String& value) override
    {
        const auto& tag = element.getTagName();
        if (tag == "PARAM")
            return std::strcmp (name, "id") == 0 || (std::strcmp (name, "value") == 0 && plainNumber (value));
        // Every number kept is one the framework's parser reads safely later; one that is not a
        // finite number is dropped, which reads as missing (the default), as it did before.
        if (tag == "Zantrel")
            return names().depth.count (name) != 0 && plainNumber (value);
        if (tag == "BalanceCurve")
            return names().curve.count (name) != 0 && plainNumber (value);
        if (tag == "ABSlots")
            return std::strcmp (name, "active") == 0; // a slot's name
        if (tag == "Slot")
            return std::strcmp (name, "name") == 0 || (names().slot.count (name) != 0 && plainNumber (value));
        return false;
    }

    bool acceptElement (const juce::XmlElement*, const juce::XmlElement& element) override
    {
        const auto& tag = element.getTagName();
        if (tag == "PARAM")
        {
            const auto id = element.getStringAttribute ("id").toStdString();
            return names().parameters.count (id) != 0 && paramsSeen.insert (id).second;
        }
        if (tag == "Slot")
        {
            const auto name = element.getStringAttribute ("name");
            const int index = name == kSlotNames[0] ? 0 : (name == kSlotNames[1] ? 1 : -1);
            if (index < 0 || slotSeen[index])
                return false;
            slotSeen[index] = true;
            return true;
        }
        seenDepth = seenDepth || tag == "Zantrel";
        seenCurve = seenCurve || tag == "BalanceCurve";
        seenSlots = seenSlots || tag == "ABSlots";
        return true;
    }

private:
    struct Names
    {
        std::unordered_set<std::string> parameters, depth, curve, slot;
    };
    static const Names& names()
    {
        static const Names n = [] {
            Names made;
            for (int i = 0; i < orbane::kNumParameters; ++i)
            {
                made.parameters.insert (orbane::kParameters[(size_t) i].id);
                if (orbane::isSlotParameter (i))
                    made.slot.insert (orbane::kParameters[(size_t) i].id);
            }
            for (int j = 0; j < orbane::kMaxBands; ++j)
                for (char c : { 'a', 'b' })
                    made.depth.insert (depthAttributeName (c, j).toStdString());
            for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
            {
                made.curve.insert (curveAttributeName (i).toStdString());
                made.slot.insert (curveAttributeName (i).toStdString());
            }
            return made;
        }();
        return n;
    }

    std::unordered_set<std::string> paramsSeen;
    bool seenDepth = false, seenCurve = false, seenSlots = false;
    bool slotSeen[2] {};
};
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
        if (state.getChild (i).hasType (kDepthType) || state.getChild (i).hasType (kCurveType) || state.getChild (i).hasType (kSlotsType))
            state.removeChild (i, nullptr);

    juce::XmlElement depth (kDepthType);
    for (int j = 0; j < orbane::kMaxBands; ++j)
    {
        depth.setAttribute (depthAttributeName ('a', j), static_cast<double> (core.depthA[(size_t) j].load()));
        depth.setAttribute (depthAttributeName ('b', j), static_cast<double> (core.depthB[(size_t) j].load()));
    }

    state.appendChild (juce::ValueTree::fromXml (depth), nullptr);

    juce::XmlElement curveXml (kCurveType);
    writeCurve (curveXml, core.curve());
    state.appendChild (juce::ValueTree::fromXml (curveXml), nullptr);

    juce::XmlElement slotsXml (kSlotsType);
    slotsXml.setAttribute ("active", kSlotNames[slotIndex]);
    const auto live = orbane::captureSlot (parameters, core.curve());
    for (int s = 0; s < 2; ++s)
        slotsXml.addChildElement (slotToXml (s == slotIndex ? live : otherSlot, kSlotNames[s], parameters).release());
    state.appendChild (juce::ValueTree::fromXml (slotsXml), nullptr);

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

    // Only plain XML within the size and depth limits is read: a project file can hold
    // anything. What we do not know is dropped as it is read (StateRules), so the tree the store
    // keeps, and every save after, holds only our own content. A value that is not a finite
    // number would reach the audio thread as NaN; it is dropped too, and its parameter falls
    // back to its default.
    StateRules rules;
    const auto xml = orbane::xml::parseStateBlock (data, (std::size_t) sizeInBytes, rules);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.hasType (parameters.state.getType()))
        return false;

    const auto depthTree = tree.getChildWithName (kDepthType);
    if (depthTree.isValid())
    {
        if (const auto depthXml = depthTree.createXml())
        {
            for (int j = 0; j < orbane::kMaxBands; ++j)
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
    curveHistory.clear();

    // The slots: the one in play is what was just loaded; an index other than "B" is A.
    const auto slotsTree = tree.getChildWithName (kSlotsType);
    std::unique_ptr<juce::XmlElement> slotsXml;
    if (slotsTree.isValid())
        slotsXml = slotsTree.createXml();

    parameters.replaceState (tree);

    if (slotsXml != nullptr)
    {
        const int active = slotsXml->getStringAttribute ("active") == kSlotNames[1] ? 1 : 0;
        slotIndex = active;
        otherSlot = slotFromXml (findSlot (*slotsXml, kSlotNames[1 - active]), parameters);
    }
    return true;
}
