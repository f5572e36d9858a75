// The saved state: its byte format, round trips, rejected and partial blocks, non-finite
// values, repeated reopening, and saving and loading while audio runs; the A/B slots in it and
// at the processor.

#include <gtest/gtest.h>

#include "presets/FactoryPresetState.h"
#include "presets/FactoryPresets.h"
#include "PluginProcessor.h"
#include "ProcessorHarness.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Drives real processor instances through their public calls: a test configures a donor, saves it,
// often edits the XML inside the block, loads the result into another instance and compares. Tests
// that must see old values replaced or kept load into a target already filled with different
// settings, depths and curve, so a value left behind shows up. Settings and curve belong to the
// slot in play, so they have to be set after selectSlot() has chosen that slot, while depths go in
// through a state load. Parameter values are compared within a tolerance, depths and curves
// exactly.
constexpr size_t kSlots = 256;

using Bytes = std::vector<std::uint8_t>;
using Settings = std::vector<std::pair<const char*, float>>;

// Plain defaults of all 31 parameters.
const Settings kDefaults {
    { "bypass", 0.0f },        { "null", 0.0f },            { "linphase", 1.0f },       { "threshold", -24.0f },
    { "knee", 0.0f },          { "attack", 40.0f },         { "release", 100.0f },      { "coeff_smooth", 300.0f },
    { "bands", 32.0f },        { "mix", 1.0f },             { "range", 1.0f },          { "stereo_link", 0.0f },
    { "clamp", 0.0f },         { "target_trim", 0.0f },     { "tilt", 0.0f },           { "tilt_bright", 0.0f },
    { "transient", 0.6f },     { "transient_release", 250.0f }, { "fftsize", 0.0f },    { "hpf_freq", 20.0f },
    { "lpf_freq", 20000.0f },  { "window_taper", 0.0f },    { "ls_freq", 120.0f },      { "ls_gain", 0.0f },
    { "hs_freq", 8000.0f },    { "hs_gain", 0.0f },         { "lm_freq", 400.0f },      { "lm_gain", 0.0f },
    { "lm_q", 1.0f },          { "curve_amount", 100.0f },  { "gain_match", 0.0f },
};

// Two complete sets of legal, non-default values that differ from each other everywhere.
const Settings kSettingsA {
    { "bypass", 1.0f },        { "null", 1.0f },            { "linphase", 0.0f },       { "threshold", -37.5f },
    { "knee", 6.3f },          { "attack", 12.7f },         { "release", 750.0f },      { "coeff_smooth", 55.0f },
    { "bands", 77.0f },        { "mix", 0.25f },            { "range", 0.625f },        { "stereo_link", 0.4f },
    { "clamp", 0.875f },       { "target_trim", -3.2f },    { "tilt", 0.333f },         { "tilt_bright", 1.0f },
    { "transient", 0.125f },   { "transient_release", 480.0f }, { "fftsize", 2.0f },    { "hpf_freq", 85.0f },
    { "lpf_freq", 15000.0f },  { "window_taper", 1.25f },   { "ls_freq", 240.0f },      { "ls_gain", 4.5f },
    { "hs_freq", 11000.0f },   { "hs_gain", -6.5f },        { "lm_freq", 900.0f },      { "lm_gain", -2.5f },
    { "lm_q", 2.5f },          { "curve_amount", 37.5f },   { "gain_match", 1.0f },
};

// A two-state switch can differ from set A only by going back to its default, so bypass, null,
// linphase, tilt_bright and gain_match stand at their defaults here. A check that needs each
// parameter moved off its default has to use set A.
const Settings kSettingsB {
    { "bypass", 0.0f },        { "null", 0.0f },            { "linphase", 1.0f },       { "threshold", -12.3f },
    { "knee", 2.5f },          { "attack", 150.0f },        { "release", 40.0f },       { "coeff_smooth", 900.0f },
    { "bands", 20.0f },        { "mix", 0.3f },             { "range", 0.75f },         { "stereo_link", 0.9f },
    { "clamp", 0.2f },         { "target_trim", 5.5f },     { "tilt", 0.8f },           { "tilt_bright", 0.0f },
    { "transient", 0.95f },    { "transient_release", 60.0f }, { "fftsize", 1.0f },     { "hpf_freq", 40.0f },
    { "lpf_freq", 9000.0f },   { "window_taper", 3.5f },    { "ls_freq", 70.0f },       { "ls_gain", -7.5f },
    { "hs_freq", 5000.0f },    { "hs_gain", -1.5f },        { "lm_freq", 2200.0f },     { "lm_gain", 8.5f },
    { "lm_q", 0.7f },          { "curve_amount", 82.0f },   { "gain_match", 0.0f },
};

// Records a failure and returns 0 for an unknown id instead of stopping the test, because a fatal
// assertion cannot be used in a function that returns a value.
float valueIn (const Settings& settings, const std::string& id)
{
    for (const auto& [key, v] : settings)
        if (id == key)
            return v;
    ADD_FAILURE() << "no value for " << id;
    return 0.0f;
}

// Relative above 1 and absolute below it: 15000 Hz may be off by 1.5, a mix of 0.25 by 0.0001.
// Parameters need this slack because they pass through the 0 to 1 range and back.
float tolerance (float v) { return 1.0e-4f * std::max (1.0f, std::abs (v)); }

// Depth patterns with values that need all of a float's digits.
float depthPatternA (size_t j) { return 0.1f * (float) (j % 11) - 0.37f + 1.0e-4f * (float) j; }
// The + 3 keeps the division defined at j = 0, which gives 0.1. At j = 255 the remainder is 3, so
// the value is -0.1875 + 0.3 / 258, about -0.1863.
float depthPatternB (size_t j) { return -0.0625f * (float) (j % 7) + 0.3f / (float) (j + 3); }
// Falls evenly from 0.7 at j = 0 to -0.065 at j = 255 and passes zero between two indices, so no
// slot can be mistaken for one that was cleared.
float depthPatternC (size_t j) { return 0.7f - 0.003f * (float) j; }
// Alternates in sign and starts above 1: j = 0 gives 1.2 and j = 1 gives 0.05. A round trip with
// this pattern would fail if loading limited depths to 1.
float depthPatternD (size_t j) { return (j % 2 == 0 ? 0.2f : -0.45f) + 1.0f / (float) (j + 1); }

//==============================================================================
Bytes save (OrbaneAudioProcessor& proc)
{
    // The bytes are copied out of the memory block, so the result stays valid after the processor
    // is gone and can be edited freely.
    juce::MemoryBlock block;
    proc.getStateInformation (block);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// The size is narrowed to int because that is what the plug-in interface takes. The processor gets
// a pointer into the caller's vector, which stays alive for the whole call.
void load (OrbaneAudioProcessor& proc, const Bytes& bytes)
{
    proc.setStateInformation (bytes.data(), (int) bytes.size());
}

// Packs edited XML with the framework's own header and length, so a test that changes an element
// varies the content alone and not the framing around it.
Bytes wrap (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Gives a null pointer when the header or the XML text cannot be read, so callers check the result
// before using a block they have doubts about.
std::unique_ptr<juce::XmlElement> unwrap (const Bytes& bytes)
{
    return juce::AudioProcessor::getXmlFromBinary (bytes.data(), (int) bytes.size());
}

// Each byte is widened to 32 unsigned bits before the shift, since a byte of 0x80 or more shifted
// left by 24 would not fit a signed int. The bytes 56 43 32 21 (hex) read as 0x21324356.
std::uint32_t littleEndian32 (const Bytes& b, size_t offset)
{
    return (std::uint32_t) b[offset] | ((std::uint32_t) b[offset + 1] << 8)
         | ((std::uint32_t) b[offset + 2] << 16) | ((std::uint32_t) b[offset + 3] << 24);
}

// The inverse of littleEndian32(): 0x21324356 is stored as 56 43 32 21. Four bytes from offset on
// must already exist, as nothing here grows the vector.
void setLittleEndian32 (Bytes& b, size_t offset, std::uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = (std::uint8_t) ((v >> (8 * i)) & 0xffu);
}

// The pointers belong to root and die with it. Collecting them first lets a caller remove elements
// while it walks the list, which would upset a live iteration over the children.
std::vector<juce::XmlElement*> childrenNamed (const juce::XmlElement& root, const char* tag)
{
    std::vector<juce::XmlElement*> found;
    for (auto* child : root.getChildIterator())
        if (child->hasTagName (tag))
            found.push_back (child);
    return found;
}

// Returns the first match in document order, or null when no PARAM has this id. The pointer still
// belongs to root.
juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    for (auto* child : childrenNamed (root, "PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// The second argument to removeChildElement() deletes each element as well as detaching it, so
// pointers obtained earlier to such children are dead afterwards.
void removeChildrenNamed (juce::XmlElement& root, const char* tag)
{
    for (auto* child : childrenNamed (root, tag))
        root.removeChildElement (child, true);
}

//==============================================================================
float rawOf (OrbaneAudioProcessor& proc, const char* id)
{
    // Reads the plain value the audio code works with, in units such as dB, Hz or ms, rather than
    // the 0 to 1 value a host sees.
    return proc.parameters.getRawParameterValue (id)->load();
}

// Sets parameters through the same notifying call that a host or editor uses, so listeners run as
// they would in practice. A fatal assertion in here leaves this function but not the calling test.
void apply (OrbaneAudioProcessor& proc, const Settings& settings)
{
    for (const auto& [id, v] : settings)
    {
        auto* p = proc.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (v));
        // Reading the value back at once proves that the table entry is legal. A value outside the
        // range or between two steps would be moved by the conversion, and later comparisons would
        // then blame the saved state for it.
        ASSERT_NEAR (rawOf (proc, id), v, tolerance (v)) << id;
    }
}

// Non-fatal checks, so one run lists all parameters that differ instead of stopping at the first.
void expectSettings (OrbaneAudioProcessor& proc, const Settings& settings)
{
    for (const auto& [id, v] : settings)
        EXPECT_NEAR (rawOf (proc, id), v, tolerance (v)) << id;
}

/** Depths reach an instance only through a state load; this one keeps its parameters. */
void setDepths (OrbaneAudioProcessor& proc, float (*a) (size_t), float (*b) (size_t))
{
    // The two functions are called by index to produce the depths, so the same pair can later be
    // handed to expectDepths() as the expected values.
    ASSERT_TRUE (orbane::test::loadDepths (proc, a, b));
}

// The depths are atomics, read one at a time, so a caller gets a consistent picture of the whole
// set only while nothing is loading.
float depthA (const OrbaneAudioProcessor& proc, size_t j) { return proc.balancer().depthA[j].load(); }
float depthB (const OrbaneAudioProcessor& proc, size_t j) { return proc.balancer().depthB[j].load(); }

// Equality is exact on purpose. Depths are written as text, so a save that drops even the last
// digit of a float fails here.
void expectDepths (OrbaneAudioProcessor& proc, float (*a) (size_t), float (*b) (size_t))
{
    for (size_t j = 0; j < kSlots; ++j)
    {
        EXPECT_EQ (depthA (proc, j), a (j)) << "a" << j;
        EXPECT_EQ (depthB (proc, j), b (j)) << "b" << j;
    }
}

/** Everything a state load can change. */
struct Snapshot
{
    // Filled for the ids in kDefaults, the table of all parameters, so a parameter has to be
    // listed there to be compared.
    std::map<std::string, float> values;
    std::array<float, kSlots> depthA {}, depthB {};
    orbane::BalanceCurve curve;

    // Copies everything by value, so a snapshot taken before a load is not affected by it. The
    // slot not in play is not included, and a test that cares about it compares inactiveSlot()
    // itself.
    explicit Snapshot (OrbaneAudioProcessor& proc) : curve (proc.balancer().curve())
    {
        for (const auto& [id, v] : kDefaults)
            values[id] = rawOf (proc, id);
        for (size_t j = 0; j < kSlots; ++j)
        {
            // The leading :: is needed because the member arrays have the same names as the free
            // functions and would hide them inside the struct.
            depthA[j] = ::depthA (proc, j);
            depthB[j] = ::depthB (proc, j);
        }
    }

    // Compares exactly, without tolerance: a rejected load must not touch a value at all, not even
    // by converting it back and forth.
    bool operator== (const Snapshot& o) const
    {
        return values == o.values && depthA == o.depthA && depthB == o.depthB && curve == o.curve;
    }
};

/** Balance curves with values that need all of a float's digits. */
orbane::BalanceCurve curvePattern (float scale)
{
    // Starts at 0 for i = 0 and swings by about the scale. With the largest scale used here, 7.25,
    // the points stay inside the 12 dB limit applied on loading, so an exact comparison after a
    // round trip is possible.
    orbane::BalanceCurve c;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        c.gainsDb[(size_t) i] = scale * std::sin (0.37f * (float) i) + 0.001f * (float) i;
    return c;
}

/** A processor with settings B, depth patterns C/D and a curve, i.e. nothing at its defaults. */
std::unique_ptr<OrbaneAudioProcessor> makeConfiguredTarget()
{
    // The curve is set last because the depths arrive through a state load, and a load can replace
    // the curve. Slot A is in play throughout, so slot B keeps the values of a fresh instance.
    auto proc = std::make_unique<OrbaneAudioProcessor>();
    apply (*proc, kSettingsB);
    setDepths (*proc, depthPatternC, depthPatternD);
    proc->setBalanceCurve (curvePattern (-2.5f));
    return proc;
}

/** The saved state of an instance with settings A, depth patterns A/B and a curve. */
Bytes donorBlob()
{
    // Builds a new donor on each call and gives the same bytes each time, so tests can compare a
    // block saved elsewhere directly with this one. Slot A is in play and slot B is left at the
    // defaults.
    OrbaneAudioProcessor donor;
    apply (donor, kSettingsA);
    setDepths (donor, depthPatternA, depthPatternB);
    donor.setBalanceCurve (curvePattern (7.25f));
    return save (donor);
}

// Takes the attribute values as text, so a test can write something no float would print as. The
// caller passes ownership on with release() when it adds the element to a tree.
std::unique_ptr<juce::XmlElement> depthElement (const std::vector<std::pair<const char*, const char*>>& attributes)
{
    auto element = std::make_unique<juce::XmlElement> ("Zantrel");
    for (const auto& [name, text] : attributes)
        element->setAttribute (name, text);
    return element;
}
} // namespace

//==============================================================================
TEST (StateTest, FreshInstanceSavesTheWrappedXmlFormatWithDefaultsAndZeroDepths)
{
    // Pins the layout byte by byte and child by child, since projects already saved by users
    // depend on it. A change that still survives a round trip would go unnoticed by the other
    // tests but fails here.
    OrbaneAudioProcessor proc;
    const auto bytes = save (proc);

    // Eight bytes of header plus the closing zero make nine, so a larger block must hold some
    // text. The assertion also keeps the subtraction below from wrapping around.
    ASSERT_GT (bytes.size(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);

    // The saved length counts the text without its closing zero, so a block of 5009 bytes would
    // carry 5000 here.
    const auto length = littleEndian32 (bytes, 4);
    ASSERT_EQ ((size_t) length, bytes.size() - 9);
    EXPECT_EQ (bytes.back(), 0);

    // Built with an explicit length, so a zero byte inside the text is kept, and strlen() then
    // comes out shorter than the string.
    const std::string text (reinterpret_cast<const char*> (bytes.data()) + 8, length);
    EXPECT_EQ (std::strlen (text.c_str()), text.size()) << "zero byte inside the XML text";
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u) << "no XML declaration";
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "XML text is not on one line";

    const auto root = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (root, nullptr);
    EXPECT_TRUE (root->hasTagName ("PARAMETERS"));
    // 31 parameters, one depth element, one curve and one slots element, which puts the last three
    // at indices 31, 32 and 33.
    EXPECT_EQ (root->getNumChildElements(), 34);

    const auto params = childrenNamed (*root, "PARAM");
    ASSERT_EQ (params.size(), kDefaults.size());
    std::set<std::string> seen;
    for (auto* param : params)
    {
        const auto id = param->getStringAttribute ("id").toStdString();
        SCOPED_TRACE (id);
        ASSERT_TRUE (param->hasAttribute ("value"));
        EXPECT_NEAR (param->getDoubleAttribute ("value"), valueIn (kDefaults, id), tolerance (valueIn (kDefaults, id)));
        // The set catches a duplicate: 31 elements in which one id appeared twice would pass the
        // count above but leave only 30 distinct ids.
        seen.insert (id);
    }
    EXPECT_EQ (seen.size(), kDefaults.size());

    const auto depths = childrenNamed (*root, "Zantrel");
    ASSERT_EQ (depths.size(), 1u);
    EXPECT_EQ (root->getChildElement (31), depths[0]) << "the depth element follows the parameters";

    // The balance curve follows: flat, one attribute a point.
    const auto curves = childrenNamed (*root, "BalanceCurve");
    ASSERT_EQ (curves.size(), 1u);
    EXPECT_EQ (root->getChildElement (32), curves[0]);
    ASSERT_EQ (curves[0]->getNumAttributes(), orbane::BalanceCurve::kPoints);
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        EXPECT_EQ (curves[0]->getAttributeName (i), "p" + juce::String (i));
        EXPECT_EQ (curves[0]->getAttributeValue (i).getDoubleValue(), 0.0);
    }

    // The A/B slots come last: A in play, both at the defaults with a flat curve. A slot holds
    // every parameter but the monitoring switches, in host order, then the curve's points.
    const auto slotSets = childrenNamed (*root, "ABSlots");
    ASSERT_EQ (slotSets.size(), 1u);
    EXPECT_EQ (root->getChildElement (33), slotSets[0]);
    EXPECT_EQ (slotSets[0]->getStringAttribute ("active"), "A");
    ASSERT_EQ (slotSets[0]->getNumChildElements(), 2);
    for (int s = 0; s < 2; ++s)
    {
        const auto* slot = slotSets[0]->getChildElement (s);
        SCOPED_TRACE (s);
        EXPECT_TRUE (slot->hasTagName ("Slot"));
        EXPECT_EQ (slot->getStringAttribute ("name"), s == 0 ? "A" : "B");
        // The name comes first, then 31 - 3 = 28 parameters, then the curve points, so p0 is
        // attribute number 29 counting from zero.
        ASSERT_EQ (slot->getNumAttributes(), 1 + (int) kDefaults.size() - 3 + orbane::BalanceCurve::kPoints);
        int attribute = 1;
        for (const auto& [id, v] : kDefaults)
        {
            const std::string name = id;
            if (name == "bypass" || name == "null" || name == "gain_match")
                continue;
            EXPECT_EQ (slot->getAttributeName (attribute++), juce::String (id));
            EXPECT_NEAR (slot->getDoubleAttribute (id), v, tolerance (v)) << id;
        }
        for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        {
            EXPECT_EQ (slot->getAttributeName (attribute++), "p" + juce::String (i));
            // The fallback of -1 tells a missing attribute from one that really is 0.
            EXPECT_EQ (slot->getDoubleAttribute ("p" + juce::String (i), -1.0), 0.0);
        }
    }

    const auto& depth = *depths[0];
    // Two values for each of 256 slots, written in pairs: a0, b0, a1, b1 and so on, so a of slot j
    // is attribute 2 * j and b is the one after it.
    ASSERT_EQ (depth.getNumAttributes(), 512);
    for (int j = 0; j < 256; ++j)
    {
        EXPECT_EQ (depth.getAttributeName (2 * j), "a" + juce::String (j));
        EXPECT_EQ (depth.getAttributeName (2 * j + 1), "b" + juce::String (j));
        EXPECT_EQ (depth.getAttributeValue (2 * j).getDoubleValue(), 0.0);
        EXPECT_EQ (depth.getAttributeValue (2 * j + 1).getDoubleValue(), 0.0);
        // Limits the text to plain number characters, which rules out a decimal comma and words
        // such as nan or inf.
        EXPECT_TRUE (depth.getAttributeValue (2 * j).containsOnly ("0123456789.-+e")) << depth.getAttributeValue (2 * j);
    }
}

// Checks the text in the block before loading it. If saving and loading made the same mistake, for
// example both using 0 to 1 values, a round trip alone would not show it.
TEST (StateTest, RoundTripIntoAFreshInstanceRestoresEveryParameterAndDepth)
{
    const auto bytes = donorBlob();

    // The block carries the values themselves, in plain units.
    const auto root = unwrap (bytes);
    ASSERT_NE (root, nullptr);
    for (const auto& [id, v] : kSettingsA)
    {
        auto* param = paramChild (*root, id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_NEAR (param->getDoubleAttribute ("value"), v, tolerance (v)) << id;
    }
    const auto depths = childrenNamed (*root, "Zantrel");
    ASSERT_EQ (depths.size(), 1u);
    // Parsed as a double and narrowed, the text must give back the very same float: a17 is 0.6 -
    // 0.37 + 0.0017, about 0.2317, and its last bits have to survive.
    EXPECT_EQ ((float) depths[0]->getDoubleAttribute ("a17"), depthPatternA (17));
    EXPECT_EQ ((float) depths[0]->getDoubleAttribute ("b255"), depthPatternB (255));

    OrbaneAudioProcessor restored;
    load (restored, bytes);
    expectSettings (restored, kSettingsA);
    expectDepths (restored, depthPatternA, depthPatternB);

    // Loading into an instance that already holds other values replaces all of them.
    auto target = makeConfiguredTarget();
    load (*target, bytes);
    expectSettings (*target, kSettingsA);
    expectDepths (*target, depthPatternA, depthPatternB);
}

// Rejection must be complete. Each target starts with nothing shared with the donor's continuous
// values, so a block that is applied in part before being refused changes the snapshot.
TEST (StateTest, RejectedBlocksChangeNeitherParametersNorDepths)
{
    const auto valid = donorBlob();
    // Guarantees that the slices of 4 and 8 bytes and the halved blocks in the cases below are
    // real cuts from a longer block.
    ASSERT_GT (valid.size(), 64u);

    // Changes the length field and nothing else. Read as a signed number, 0xffffffff is -1 and
    // 0x80000000 is the most negative value, so both the sign and the size of the field are tried.
    auto withLength = [&valid] (std::uint32_t length)
    {
        auto b = valid;
        setLittleEndian32 (b, 4, length);
        return b;
    };

    // The edited XML is wrapped again, so header and length are correct and the root's name is the
    // sole reason to refuse the block.
    auto foreignRoot = [&valid] (const char* tag)
    {
        auto xml = unwrap (valid);
        xml->setTagName (tag);
        return wrap (*xml);
    };

    // The bytes are made by a function so that each case builds its own copy. The flag is needed
    // because data() of an empty vector may or may not be null, and the null pointer is a case of
    // its own.
    struct Case
    {
        const char* what;
        std::function<Bytes()> make;
        bool nullData = false;
    };

    const std::vector<Case> cases {
        { "null pointer, size 0", [] { return Bytes(); }, true },
        { "empty block", [] { return Bytes(); } },
        { "four bytes of magic", [&valid] { return Bytes (valid.begin(), valid.begin() + 4); } },
        { "eight bytes: header only", [&valid] { return Bytes (valid.begin(), valid.begin() + 8); } },
        { "wrong magic number", [&valid] { auto b = valid; b[0] ^= 0xff; return b; } },
        { "magic number big-endian", [&valid] { auto b = valid; std::swap (b[0], b[3]); std::swap (b[1], b[2]); return b; } },
        { "length field 0", [&withLength] { return withLength (0); } },
        { "length field -1", [&withLength] { return withLength (0xffffffffu); } },
        { "length field most negative", [&withLength] { return withLength (0x80000000u); } },
        { "text that is not XML", []
          {
              const std::string text = "these bytes are no markup at all";
              // Header, the text and its terminating zero, in a block sized once.
              Bytes b (8 + text.size() + 1, 0);
              // Stored low byte first, this gives the same four bytes a real save starts with, so
              // the block passes the header check and fails at parsing the text.
              setLittleEndian32 (b, 0, 0x21324356u);
              setLittleEndian32 (b, 4, (std::uint32_t) text.size() + 1);
              std::copy (text.begin(), text.end(), b.begin() + 8);
              return b;
          } },
        { "XML text cut short", [&valid] { return Bytes (valid.begin(), valid.begin() + (long) valid.size() / 2); } },
        { "length field cuts the XML short", [&withLength, &valid] { return withLength ((std::uint32_t) (valid.size() - 9) / 2); } },
        { "root element of another type", [&foreignRoot] { return foreignRoot ("SETTINGS"); } },
        { "root element name in other case", [&foreignRoot] { return foreignRoot ("parameters"); } },
        { "root element is a PARAM", [&foreignRoot] { return foreignRoot ("PARAM"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto target = makeConfiguredTarget();
        // Taken before the load from the same instance, so any rounding done while configuring the
        // target is in both snapshots and does not count as a change.
        const Snapshot before (*target);

        const auto bytes = c.make();
        target->setStateInformation (c.nullData ? nullptr : bytes.data(), (int) bytes.size());

        EXPECT_TRUE (Snapshot (*target) == before);
        expectSettings (*target, kSettingsB);
    }

    // Control: the untouched block is accepted by the same kind of target.
    auto target = makeConfiguredTarget();
    // Without this control, a loader that refused every block would pass all the cases above.
    load (*target, valid);
    expectSettings (*target, kSettingsA);
}

// Three different values of mix are in play: 0.25 in the donor's slot element, 0.3 in the target
// and 1.0 as the default. The expected 1.0 therefore shows that the gap is filled neither from the
// instance nor from the saved slot.
TEST (StateTest, AParameterWithoutItsValueFallsBackToItsDefault)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement&)> edit;
    };

    const std::vector<Case> cases {
        { "no PARAM element for mix", [] (juce::XmlElement& root) { root.removeChildElement (paramChild (root, "mix"), true); } },
        { "PARAM for mix without a value", [] (juce::XmlElement& root) { paramChild (root, "mix")->removeAttribute ("value"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto xml = unwrap (donorBlob());
        ASSERT_NE (xml, nullptr);
        c.edit (*xml);

        auto target = makeConfiguredTarget();
        // Confirms that the target does not start at the default. If it did, the check after the
        // load would pass even when nothing was written.
        ASSERT_NEAR (rawOf (*target, "mix"), 0.3f, 1e-6f);
        load (*target, wrap (*xml));

        EXPECT_NEAR (rawOf (*target, "mix"), 1.0f, 1e-6f);
        for (const auto& [id, v] : kSettingsA)
            if (std::string (id) != "mix")
            {
                EXPECT_NEAR (rawOf (*target, id), v, tolerance (v)) << id;
            }
        expectDepths (*target, depthPatternA, depthPatternB);
    }
}

// A missing depth element means that depths are left alone, so the result mixes the donor's
// parameters with the target's patterns C and D. This differs from a missing curve, which loads as
// flat.
TEST (StateTest, ABlockWithoutDepthElementRestoresParametersAndKeepsDepths)
{
    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);
    removeChildrenNamed (*xml, "Zantrel");

    auto target = makeConfiguredTarget();
    load (*target, wrap (*xml));

    expectSettings (*target, kSettingsA);
    expectDepths (*target, depthPatternC, depthPatternD);
}

// Once a depth element is present it speaks for all 512 values, and what it leaves out is cleared
// instead of kept. The target starts with patterns C and D, so an old depth that survived would be
// seen.
TEST (StateTest, MissingDepthAttributesBecomeZero)
{
    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);
    removeChildrenNamed (*xml, "Zantrel");
    xml->addChildElement (depthElement ({ { "a5", "0.5" } }).release());

    // 0.5 has an exact binary form, so the comparison below can be exact without depending on how
    // the text is parsed.
    auto target = makeConfiguredTarget();
    load (*target, wrap (*xml));

    for (size_t j = 0; j < kSlots; ++j)
    {
        EXPECT_EQ (depthA (*target, j), j == 5 ? 0.5f : 0.0f) << "a" << j;
        EXPECT_EQ (depthB (*target, j), 0.0f) << "b" << j;
    }
    expectSettings (*target, kSettingsA);
}

// The second element disagrees on a3 and b7 and adds a9. Values of 0.25 and -0.5 show that the
// first element wins, and 0 at a9 shows that the two are not merged.
TEST (StateTest, OnlyTheFirstDepthElementIsRead)
{
    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);
    removeChildrenNamed (*xml, "Zantrel");
    xml->addChildElement (depthElement ({ { "a3", "0.25" }, { "b7", "-0.5" } }).release());
    xml->addChildElement (depthElement ({ { "a3", "0.75" }, { "b7", "0.125" }, { "a9", "1" } }).release());

    auto target = makeConfiguredTarget();
    load (*target, wrap (*xml));

    EXPECT_EQ (depthA (*target, 3), 0.25f);
    EXPECT_EQ (depthB (*target, 7), -0.5f);
    EXPECT_EQ (depthA (*target, 9), 0.0f);
    expectSettings (*target, kSettingsA);
}

// Guards against state that grows or drifts with each save, as it would if a loaded element were
// kept in the tree next to a newly written one.
TEST (StateTest, ReopeningAndSavingAgainWritesOneDepthElementAndKeepsTheSize)
{
    const auto first = donorBlob();

    // Returns -1 for a block that does not parse, so this case cannot be confused with a block
    // that has no depth element.
    auto depthCount = [] (const Bytes& bytes)
    {
        const auto xml = unwrap (bytes);
        return xml == nullptr ? -1 : (int) childrenNamed (*xml, "Zantrel").size();
    };

    // Each reopen is a new instance loading the last save, as a host does with a project.
    auto previous = first;
    for (int reopen = 0; reopen < 3; ++reopen)
    {
        SCOPED_TRACE ("reopen " + std::to_string (reopen));
        OrbaneAudioProcessor proc;
        load (proc, previous);
        const auto next = save (proc);

        EXPECT_EQ (depthCount (next), 1);
        EXPECT_EQ (next.size(), first.size());
        // Each save must equal the block it was loaded from, so by the third reopen the bytes are
        // still those of the donor and rounding has had no chance to add up.
        EXPECT_TRUE (next == previous);

        // The same instance saving twice after its load writes the same block.
        EXPECT_TRUE (save (proc) == next);
        previous = next;
    }

    // A block that already holds several depth elements is saved back with one, the first's.
    auto xml = unwrap (first);
    ASSERT_NE (xml, nullptr);
    // Appended after the donor's own depth element, so the donor's values are the ones that must
    // survive, and the final save must match the first block exactly.
    xml->addChildElement (depthElement ({ { "a0", "0.9" } }).release());
    ASSERT_EQ ((int) childrenNamed (*xml, "Zantrel").size(), 2);

    OrbaneAudioProcessor proc;
    load (proc, wrap (*xml));
    const auto resaved = save (proc);
    EXPECT_EQ (depthCount (resaved), 1);
    EXPECT_TRUE (resaved == first);
}

namespace
{
/** n attributes with distinct names ("z" and letters) and empty values, each led by a space. */
std::string junkAttributes (int n)
{
    // Writes i in base 52 with the lowest digit first: 0 gives za, 51 gives zZ and 52 gives zab.
    // Different numbers give different names, as XML requires within one element.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    // Nine characters cover a space, the z, up to four letters and the four quote and equals
    // characters less one, which is enough for the 100000 names used here: they need at most three
    // letters.
    s.reserve ((size_t) n * 9);
    for (int i = 0; i < n; ++i)
    {
        s += " z";
        for (int v = i;; v /= 52)
        {
            s += letters[v % 52];
            if (v < 52)
                break;
        }
        s += "=\"\"";
    }
    return s;
}

// Joins n copies with nothing between them, so the piece must be complete markup by itself.
std::string repeated (const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

/** Every property and element of a tree, counted through all its levels. */
size_t treeSize (const juce::ValueTree& tree)
{
    // An element counts as 1 plus its properties plus its children: one with two properties and a
    // bare child comes to 4. Text length is not measured, only how many parts are kept.
    size_t n = 1 + (size_t) tree.getNumProperties();
    for (const auto& child : tree)
        n += treeSize (child);
    return n;
}
} // namespace

// Content we do not know (from another version, another program, a damaged file) is dropped
// as a state is read: the state saves again exactly as the same state without it did, and what
// the store keeps is no larger. So a state that loads always saves as one that loads, with its
// values, and no conversion of the tree ever sees more than our own content (the framework's
// conversions cost the square of an element's attribute count).
TEST (StateTest, ForeignContentIsDroppedOnLoadAndTheStateSavesAsItsPlainSelf)
{
    // Each case inserts junk into the same clean text, so the clean block itself is the expected
    // result of saving again.
    const auto clean = donorBlob();
    // Drops the 8 header bytes and the closing zero. The header has to be rebuilt after the
    // insertion, because the length changes with the text.
    const std::string text (clean.begin() + 8, clean.end() - 1);

    OrbaneAudioProcessor reference;
    load (reference, clean);
    // Measured after a load, not on the donor, so both sides of the later comparison have gone
    // through the same reading step.
    const size_t keptClean = treeSize (reference.parameters.copyState());
    ASSERT_TRUE (save (reference) == clean);

    struct Case
    {
        const char* name;
        const char* after; // the junk goes right after this text, or before it with `before`
        std::string junk;
        bool before = false;
    };
    // Two such attributes add 600000 characters, which fits the limit asserted below, but would be
    // written back as 2.4 million if they were kept.
    const std::string gt (300000, '>'); // each > is written back as &gt;, four times as long
    const Case cases[] = {
        { "100000 attributes on the root", "<PARAMETERS", junkAttributes (100000) },
        { "100000 attributes on a PARAM", "<PARAM id=\"threshold\"", junkAttributes (100000) },
        { "100000 attributes on the depths", "<Zantrel", junkAttributes (100000) },
        { "100000 attributes on a slot", "<Slot", junkAttributes (100000) },
        { "values that grow when escaped", "<PARAMETERS", " x=\"" + gt + "\" y=\"" + gt + "\"" },
        { "60000 unknown elements", "</PARAMETERS>", repeated ("<u v=\"1\"><w/></u>", 60000), true },
        { "elements inside ours", "</ABSlots>", repeated ("<Slot name=\"B\" threshold=\"-3\"/><q/>", 20000), true },
        { "later and unknown PARAMs", "</PARAMETERS>",
          repeated ("<PARAM id=\"threshold\" value=\"-3" + std::string (30, '>') + "\"/><PARAM id=\"nothing\" value=\"1\"/>", 10000), true },
        { "repeated elements of ours", "</PARAMETERS>",
          repeated ("<Zantrel a0=\"0.5\"/><BalanceCurve p3=\"2\"/><ABSlots active=\"B\"/>", 10000), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto at = text.find (c.after);
        ASSERT_NE (at, std::string::npos);
        // Opening tags are cut just after the matched text, so junk attributes land inside that
        // tag. Closing tags are cut before it, so junk elements become the last children.
        const auto insertAt = c.before ? at : at + std::strlen (c.after);
        const auto grown = text.substr (0, insertAt) + c.junk + text.substr (insertAt);
        // The tightest case is 60000 copies of a 17-character piece, 1,020,000 characters, which
        // leaves 28,576 of the 1,048,576 allowed for the clean text.
        ASSERT_LE (grown.size(), (size_t) 1 << 20) << "the test's state must be one the plug-in reads";

        Bytes blob { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0 };
        // Counts the closing zero, one more than a save writes. The reader accepts either form.
        setLittleEndian32 (blob, 4, (std::uint32_t) grown.size() + 1);
        blob.insert (blob.end(), grown.begin(), grown.end());
        blob.push_back (0);

        OrbaneAudioProcessor proc;
        // Calls restoreState() instead of load() because its result tells whether the block was
        // accepted. A refused block would leave a fresh instance and make the later checks fail
        // for a misleading reason.
        ASSERT_TRUE (proc.restoreState (blob.data(), (int) blob.size()));
        EXPECT_LE (treeSize (proc.parameters.copyState()), keptClean);
        const auto saved = save (proc);
        EXPECT_TRUE (saved == clean) << "saved " << saved.size() << " bytes, the plain state " << clean.size();

        OrbaneAudioProcessor reopened;
        ASSERT_TRUE (reopened.restoreState (saved.data(), (int) saved.size()));
        // Equal bytes are followed through to equal values, including the slot not in play, which
        // the snapshot does not hold.
        EXPECT_TRUE (Snapshot (reopened) == Snapshot (reference));
        EXPECT_TRUE (reopened.inactiveSlot() == reference.inactiveSlot());
    }
}

// The donor's curve uses the full precision of a float, so equality here requires enough digits in
// the text and no rounding or limiting of points that lie within range.
TEST (StateTest, TheBalanceCurveRoundTripsExactlyAndSavesAsOneElement)
{
    const auto bytes = donorBlob();
    OrbaneAudioProcessor proc;
    load (proc, bytes);
    EXPECT_TRUE (proc.balancer().curve() == curvePattern (7.25f));
    expectSettings (proc, kSettingsA);

    // Saved again after the load: the same block, one curve element (the tree kept the loaded one).
    const auto again = save (proc);
    EXPECT_TRUE (again == bytes);
    const auto xml = unwrap (again);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (childrenNamed (*xml, "BalanceCurve").size(), 1u);
}

TEST (StateTest, AStateWithoutACurveLoadsAFlatOne)
{
    // Unlike the depths, a state from before the curve means no curve: an instance that had one
    // loses it.
    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);
    removeChildrenNamed (*xml, "BalanceCurve");

    auto target = makeConfiguredTarget();
    // The target must start with a curve of its own, or a flat result would prove nothing.
    ASSERT_FALSE (target->balancer().curve().isFlat());
    load (*target, wrap (*xml));

    EXPECT_TRUE (target->balancer().curve().isFlat());
    expectSettings (*target, kSettingsA);
    expectDepths (*target, depthPatternA, depthPatternB);
}

// The index of a case is also its point number, so -40 is written to p3. Points beyond the last
// case have no attribute and are expected to be flat.
TEST (StateTest, CurvePointsFromAFileAreLimitedAndUnreadableOnesAreFlat)
{
    struct Case
    {
        const char* text;
        float expected;
    };
    // Limiting applies to numbers a float can hold: 12.5 becomes 12 and -40 becomes -12. A value
    // like 1e300 overflows a float and counts as unreadable, so it gives 0 and not 12.
    const std::vector<Case> cases {
        { "3.5", 3.5f },  { "-11.99", -11.99f }, { "12.5", 12.0f }, { "-40", -12.0f }, { "1e300", 0.0f },
        { "-1e300", 0.0f }, { "nan", 0.0f },     { "inf", 0.0f },   { "abc", 0.0f },   { "", 0.0f },
        // Exponents of many digits: read as the numbers they are, never overflowing the reader.
        { "2.5e00000000000000000000000000", 2.5f }, { "1e99999999999999999999", 0.0f },
        { "-1e-99999999999999999999", 0.0f },       { "+4.25", 4.25f },
    };

    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);
    removeChildrenNamed (*xml, "BalanceCurve");
    auto* curve = new juce::XmlElement ("BalanceCurve");
    for (size_t i = 0; i < cases.size(); ++i)
        curve->setAttribute ("p" + juce::String ((int) i), cases[i].text);
    // The tree takes ownership of the raw pointer here. The curve now comes after the slots
    // element and is still found, so its place among the children does not matter.
    xml->addChildElement (curve); // p10 ... p60 are missing

    auto target = makeConfiguredTarget();
    load (*target, wrap (*xml));

    const auto& loaded = target->balancer().curve();
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        const float expected = i < (int) cases.size() ? cases[(size_t) i].expected : 0.0f;
        EXPECT_EQ (loaded.gainsDb[(size_t) i], expected) << "p" << i << (i < (int) cases.size() ? cases[(size_t) i].text : "");
    }
}

// Text such as nan or inf can be parsed into a real non-finite number, so the loader has to filter
// after parsing. One block carries all the bad values at once, and good neighbours must come
// through unharmed.
TEST (StateTest, NonFiniteValuesNeverReachTheProcessor)
{
    auto xml = unwrap (donorBlob());
    ASSERT_NE (xml, nullptr);

    // Parameters: a non-finite value counts as missing.
    const std::vector<std::tuple<const char*, const char*, float>> paramCases {
        { "mix", "nan", 1.0f },
        { "threshold", "inf", -24.0f },
        { "attack", "-inf", 40.0f },
        { "lpf_freq", "nan", 20000.0f },
    };
    // Each replaced value differs from its default in both the donor and the target, so the
    // default can only come from the handling of the bad text.
    for (const auto& [id, text, expected] : paramCases)
        paramChild (*xml, id)->setAttribute ("value", text);

    // Depths: a value that is not a finite single-precision number becomes 0; finite values
    // are taken as they are, without limits.
    const std::vector<std::tuple<const char*, size_t, bool, const char*, float>> depthCases {
        { "a0", 0, true, "nan", 0.0f },    { "b0", 0, false, "inf", 0.0f },     { "a1", 1, true, "-inf", 0.0f },
        { "b1", 1, false, "1e300", 0.0f }, { "a2", 2, true, "-1e300", 0.0f },   { "b2", 2, false, "abc", 0.0f },
        { "a3", 3, true, "0.5", 0.5f },    { "b3", 3, false, "-2.75", -2.75f }, { "a4", 4, true, "3", 3.0f },
        { "b4", 4, false, "1e99999999999999999999", 0.0f }, { "a5", 5, true, "7.5e000000000000000000000", 7.5f },
    };
    removeChildrenNamed (*xml, "Zantrel");
    auto depth = std::make_unique<juce::XmlElement> ("Zantrel");
    for (const auto& [name, slot, isA, text, expected] : depthCases)
        depth->setAttribute (name, text);
    xml->addChildElement (depth.release());

    auto target = makeConfiguredTarget();
    load (*target, wrap (*xml));

    for (const auto& [id, text, expected] : paramCases)
        EXPECT_EQ (rawOf (*target, id), expected) << id << " = " << text;

    // Walks all parameters: each must be finite, and those not edited above must still carry the
    // donor's value, so one bad entry does not spoil the rest of the block.
    for (const auto& [id, v] : kSettingsA)
    {
        const auto raw = rawOf (*target, id);
        EXPECT_TRUE (std::isfinite (raw)) << id;

        bool edited = false;
        for (const auto& pc : paramCases)
            edited = edited || std::string (std::get<0> (pc)) == id;
        if (! edited)
        {
            EXPECT_NEAR (raw, v, tolerance (v)) << id;
        }
    }

    for (const auto& [name, slot, isA, text, expected] : depthCases)
        EXPECT_EQ (isA ? depthA (*target, slot) : depthB (*target, slot), expected) << name << " = " << text;

    // Also covers the slots from 6 on, which have no attribute in the new depth element.
    for (size_t j = 0; j < kSlots; ++j)
    {
        EXPECT_TRUE (std::isfinite (depthA (*target, j))) << "a" << j;
        EXPECT_TRUE (std::isfinite (depthB (*target, j))) << "b" << j;
    }

    // Nothing non-finite is written back either.
    const auto resaved = unwrap (save (*target));
    ASSERT_NE (resaved, nullptr);
    for (auto* param : childrenNamed (*resaved, "PARAM"))
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");
}

// One thread processes blocks without pause while this one alternates saves and loads. Checks made
// during the run are counted and judged at the end, after the audio thread has been joined.
TEST (StateTest, SavingAndLoadingWhileAudioRunsKeepsStateValidAndOutputFinite)
{
    // Two states that differ in every parameter, including band count, engine and FFT size,
    // so that loads make the audio thread rebuild its configuration.
    const auto stateA = donorBlob();
    Bytes stateB;
    {
        OrbaneAudioProcessor donor;
        apply (donor, kSettingsB);
        setDepths (donor, depthPatternC, depthPatternD);
        stateB = save (donor);
    }

    OrbaneAudioProcessor proc;
    // Must come before the thread starts, since a processor may not be asked for blocks until it
    // has been prepared.
    proc.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFiniteSamples { 0 };

    // No fatal assertion may stand between here and the join: it would return from the test with
    // the thread still joinable, and destroying such a std::thread ends the program.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // A fixed seed gives the same noise on each run. The samples lie between -0.25 and 0.25,
        // so the input itself is finite and moderate.
        juce::Random random (1234);

        while (! stop.load())
        {
            // Filled anew for each block because processBlock() writes its output over the input.
            // Otherwise one bad sample would be fed back and counted again and again.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

            proc.processBlock (buffer, midi);

            long bad = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    bad += std::isfinite (buffer.getSample (ch, i)) ? 0 : 1;
            // Added before the block counter goes up, so once a block is counted its bad samples
            // are counted too.
            nonFiniteSamples.fetch_add (bad);
            blocks.fetch_add (1);
        }
    });

    // Yields instead of sleeping, so the loop goes on as soon as the audio thread has finished a
    // block. It relies on that thread still running and would wait forever after stop is set.
    auto waitForBlocks = [&blocks] (long atLeast)
    {
        while (blocks.load() < atLeast)
            std::this_thread::yield();
    };

    // Makes sure audio is really running before the first save, as thread start-up could otherwise
    // outlast several cycles.
    waitForBlocks (1);

    constexpr int kCycles = 50;
    int malformedSaves = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        const auto saved = save (proc);
        const auto xml = unwrap (saved);
        // The null check comes first, so the later tests on the tree are skipped for a block that
        // does not parse. In cycle 0 this is the state of the fresh instance, afterwards the state
        // loaded one cycle earlier.
        if (xml == nullptr || ! xml->hasTagName ("PARAMETERS") || childrenNamed (*xml, "PARAM").size() != kDefaults.size()
            || childrenNamed (*xml, "Zantrel").size() != 1 || childrenNamed (*xml, "BalanceCurve").size() != 1
            || childrenNamed (*xml, "ABSlots").size() != 1)
            ++malformedSaves;

        load (proc, cycle % 2 == 0 ? stateA : stateB);

        // Let the audio thread run at least one block on every loaded state.
        waitForBlocks (blocks.load() + 1);
    }

    stop.store (true);
    // From here on a single thread touches the processor, so the exact comparisons below cannot
    // meet a load or a block in progress.
    audio.join();

    EXPECT_EQ (malformedSaves, 0);
    EXPECT_EQ (nonFiniteSamples.load(), 0);
    // One block before the loop and at least one in each of the 50 cycles make 51 or more, so a
    // lower count would mean that the waiting does not work.
    EXPECT_GE (blocks.load(), (long) kCycles);

    // The last load (cycle 49) was state B.
    expectSettings (proc, kSettingsB);
    expectDepths (proc, depthPatternC, depthPatternD);
    const auto finalState = unwrap (save (proc));
    ASSERT_NE (finalState, nullptr);
    EXPECT_EQ (childrenNamed (*finalState, "Zantrel").size(), 1u);
}

//==============================================================================
// The A/B slots.

namespace
{
// These three stay as they are when slots are switched, so comparisons against a slot have to
// leave them out.
bool isMonitoringSwitch (const std::string& id) { return id == "bypass" || id == "null" || id == "gain_match"; }

/** The plain value the slot not in play holds for a parameter. */
float inactivePlain (OrbaneAudioProcessor& proc, const char* id)
{
    // A slot stores its values in the 0 to 1 range by parameter index, so the parameter's own
    // range converts them back to plain units.
    const int index = orbane::parameterIndex (id);
    return proc.parameters.getParameter (id)->convertFrom0to1 (proc.inactiveSlot().normalised[(size_t) index]);
}

/** Expects the slot not in play to hold these values (the monitoring switches are in no slot). */
void expectInactiveSlot (OrbaneAudioProcessor& proc, const Settings& settings)
{
    // Reads the stored slot without switching to it, so the check does not disturb what is in
    // play.
    for (const auto& [id, v] : settings)
        if (! isMonitoringSwitch (id))
        {
            EXPECT_NEAR (inactivePlain (proc, id), v, tolerance (v)) << id;
        }
}

/** A donor with settings A and curve 7.25 in slot A, settings B and curve -2.5 in slot B, B in
    play; its saved state. */
Bytes twoSlotBlob()
{
    // Edits land in the slot in play, so set A and its curve must be complete before
    // selectSlot(1). The second apply() also resets the three monitoring switches, so the block
    // carries those of set B. Depths are not set and stay 0.
    OrbaneAudioProcessor donor;
    apply (donor, kSettingsA);
    donor.setBalanceCurve (curvePattern (7.25f));
    donor.selectSlot (1);
    apply (donor, kSettingsB);
    donor.setBalanceCurve (curvePattern (-2.5f));
    return save (donor);
}

// Searches Slot elements directly inside ABSlots and returns the first with this name, or null.
// The pointer belongs to root.
juce::XmlElement* slotElement (juce::XmlElement& root, const char* name)
{
    for (auto* slots : childrenNamed (root, "ABSlots"))
        for (auto* slot : slots->getChildWithTagNameIterator ("Slot"))
            if (slot->getStringAttribute ("name") == name)
                return slot;
    return nullptr;
}
} // namespace

// Runs one instance through a chain of switches and copies, so each step relies on the slot and
// contents the previous one left. Reordering the steps changes the expected values.
TEST (SlotsTest, TheSlotsHoldEverySettingButTheMonitoringSwitchesAndSwitchOnlyWhenAsked)
{
    OrbaneAudioProcessor proc;
    EXPECT_EQ (proc.activeSlot(), 0);
    EXPECT_FALSE (proc.slotsDiffer()) << "a fresh instance's other slot is what plays";

    // Selecting the fresh other slot changes nothing; selecting the slot in play or no slot at
    // all does nothing.
    proc.selectSlot (1);
    EXPECT_EQ (proc.activeSlot(), 1);
    expectSettings (proc, kDefaults);
    // Slot 1 is already in play, and 2 and -1 are out of range on either side. All three must
    // leave slot 1 selected.
    for (const int slot : { 1, 2, -1 })
    {
        proc.selectSlot (slot);
        EXPECT_EQ (proc.activeSlot(), 1) << slot;
    }

    // The monitoring switches belong to no slot; every other parameter and the curve do.
    for (const char* id : { "bypass", "null", "gain_match" })
    {
        orbane::test::setParam (proc, id, 1.0f);
        EXPECT_FALSE (proc.slotsDiffer()) << id;
    }
    for (const auto& [id, v] : kSettingsA)
        if (! isMonitoringSwitch (id))
        {
            // A new instance for each parameter, so a single setting is the whole difference. In
            // one shared instance the first change would hide a later parameter that is not
            // compared.
            OrbaneAudioProcessor other;
            orbane::test::setParam (other, id, v);
            EXPECT_TRUE (other.slotsDiffer()) << id;
        }
    proc.setBalanceCurve (curvePattern (1.0f));
    EXPECT_TRUE (proc.slotsDiffer());

    // Copy: the other slot becomes the one in play; switching then changes nothing, not even the
    // switches that are in no slot.
    apply (proc, kSettingsA);
    // Slot B is in play here, so A receives the copy. The curve of scale 1 goes with it, as the
    // check after the switch shows.
    proc.copyActiveSlotToOther();
    EXPECT_FALSE (proc.slotsDiffer());
    proc.selectSlot (0);
    EXPECT_EQ (proc.activeSlot(), 0);
    expectSettings (proc, kSettingsA);
    EXPECT_TRUE (proc.balancer().curve() == curvePattern (1.0f));

    // Switching back and forth swaps two different slots; the switches stay as they were set.
    apply (proc, kSettingsB);
    proc.setBalanceCurve (curvePattern (-3.0f));
    proc.selectSlot (1);
    // Slot B comes back with set A, except for the switches: bypass is 1 in set A but stays 0, as
    // apply() with set B left it.
    for (const auto& [id, v] : kSettingsA)
        EXPECT_NEAR (rawOf (proc, id), isMonitoringSwitch (id) ? valueIn (kSettingsB, id) : v, tolerance (v)) << id;
    EXPECT_TRUE (proc.balancer().curve() == curvePattern (1.0f));
    expectInactiveSlot (proc, kSettingsB);
    proc.selectSlot (0);
    expectSettings (proc, kSettingsB);
    EXPECT_TRUE (proc.balancer().curve() == curvePattern (-3.0f));
    expectInactiveSlot (proc, kSettingsA);
}

// Checks the slots in the XML first and then in two targets, so a mistake shared by saving and
// loading is still caught.
TEST (StateTest, BothSlotsAndTheActiveOneRoundTripIntoAnotherInstance)
{
    const auto bytes = twoSlotBlob();

    // The block: B in play, each slot with its own values and curve.
    const auto root = unwrap (bytes);
    ASSERT_NE (root, nullptr);
    const auto slotSets = childrenNamed (*root, "ABSlots");
    ASSERT_EQ (slotSets.size(), 1u);
    EXPECT_EQ (slotSets[0]->getStringAttribute ("active"), "B");
    for (const auto& [name, settings, scale] : { std::tuple { "A", &kSettingsA, 7.25f }, std::tuple { "B", &kSettingsB, -2.5f } })
    {
        SCOPED_TRACE (name);
        const auto* slot = slotElement (*root, name);
        ASSERT_NE (slot, nullptr);
        for (const auto& [id, v] : *settings)
        {
            if (isMonitoringSwitch (id))
                EXPECT_FALSE (slot->hasAttribute (id)) << id;
            else
                EXPECT_NEAR (slot->getDoubleAttribute (id), v, tolerance (v)) << id;
        }
        for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
            EXPECT_EQ ((float) slot->getDoubleAttribute ("p" + juce::String (i)), curvePattern (scale).gainsDb[(size_t) i]) << i;
    }

    // Into a fresh instance and into one whose slots hold other things.
    std::vector<std::unique_ptr<OrbaneAudioProcessor>> targets;
    targets.push_back (std::make_unique<OrbaneAudioProcessor>());
    targets.push_back (makeConfiguredTarget());
    // Slot A of this target holds set B and slot B a curve of scale 4, so neither slot matches the
    // block and both have to be replaced.
    targets.back()->selectSlot (1);
    targets.back()->setBalanceCurve (curvePattern (4.0f));
    for (auto& target : targets)
    {
        load (*target, bytes);
        EXPECT_EQ (target->activeSlot(), 1);
        expectSettings (*target, kSettingsB);
        EXPECT_TRUE (target->balancer().curve() == curvePattern (-2.5f));
        expectInactiveSlot (*target, kSettingsA);
        EXPECT_TRUE (target->inactiveSlot().curve == curvePattern (7.25f));
        // The bytes include the depths. The second target held patterns C and D, so equality also
        // shows that the donor's zero depths were loaded.
        EXPECT_TRUE (save (*target) == bytes) << "saved again after the load, the block differs";

        // A comes back into play, the switches that are in no slot stay as B had them.
        target->selectSlot (0);
        for (const auto& [id, v] : kSettingsA)
            EXPECT_NEAR (rawOf (*target, id), isMonitoringSwitch (id) ? valueIn (kSettingsB, id) : v, tolerance (v)) << id;
        EXPECT_TRUE (target->balancer().curve() == curvePattern (7.25f));
        expectInactiveSlot (*target, kSettingsB);
    }
}

// Values in a slot are not seen until it is put into play, so each case is checked twice: in the
// stored slot, then as the live parameter after switching.
TEST (StateTest, SlotValuesFromAFileAreLimitedLikeParametersAndUnreadableOnesAreDefaults)
{
    struct Case
    {
        const char* id;
        const char* text; // nullptr: the attribute is missing
        float expected;
    };
    // A non-finite number or a missing attribute gives the default, while a readable number is
    // limited and stepped: 1000 bands become 128 and a trim of 3.04 becomes 3.0. Text without a
    // number reads as 0 and is then limited, so abc gives lm_q its lowest value, 0.1, and not its
    // default of 1.
    const std::vector<Case> cases {
        { "mix", "nan", 1.0f },           { "threshold", "inf", -24.0f },    { "attack", "-inf", 40.0f },
        { "lpf_freq", "1e300", 20000.0f }, { "release", nullptr, 100.0f },    { "bands", "1000", 128.0f },
        { "knee", "-3", 0.0f },           { "hs_gain", "5", 0.0f },          { "fftsize", "7", 2.0f },
        { "fftsize", "-3", 0.0f },        { "linphase", "0.2", 0.0f },       { "tilt_bright", "1", 1.0f },
        { "lm_q", "abc", 0.1f },          { "transient_release", "", 20.0f }, { "target_trim", "3.04", 3.0f },
    };
    struct PointCase
    {
        int point;
        const char* text;
        float expected;
    };
    const std::vector<PointCase> pointCases {
        { 0, "nan", 0.0f }, { 1, "40", 12.0f }, { 2, "-40", -12.0f }, { 3, nullptr, 0.0f }, { 4, "abc", 0.0f }, { 5, "3.5", 3.5f },
    };

    // One case per load, so that the cases on one parameter do not overwrite each other.
    auto edited = [] (const char* id, const char* text)
    {
        auto xml = unwrap (twoSlotBlob());
        // Slot A is the one not in play in this block. Edits to slot B would not be visible,
        // because the saved parameters override the slot in play.
        auto* slotA = slotElement (*xml, "A");
        if (text == nullptr)
            slotA->removeAttribute (id);
        else
            slotA->setAttribute (id, text);
        return wrap (*xml);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + (c.text != nullptr ? c.text : "(missing)"));
        OrbaneAudioProcessor target;
        load (target, edited (c.id, c.text));
        EXPECT_EQ (target.activeSlot(), 1);
        EXPECT_EQ (inactivePlain (target, c.id), c.expected);

        // Put into play, the value is what the parameter gets.
        target.selectSlot (0);
        // Exact equality: the value stored in the slot is already limited and stepped, so putting
        // it into play must not move it again.
        EXPECT_EQ (rawOf (target, c.id), c.expected);
        for (const auto& [id, v] : kSettingsA)
            if (! isMonitoringSwitch (id) && std::string (id) != c.id)
            {
                EXPECT_NEAR (rawOf (target, id), v, tolerance (v)) << id;
            }
    }

    auto xml = unwrap (twoSlotBlob());
    auto* slotA = slotElement (*xml, "A");
    // Each case has a point of its own, so all of them fit into a single load.
    for (const auto& c : pointCases)
        if (c.text == nullptr)
            slotA->removeAttribute ("p" + juce::String (c.point));
        else
            slotA->setAttribute ("p" + juce::String (c.point), c.text);
    OrbaneAudioProcessor target;
    load (target, wrap (*xml));
    // Starts from the donor's curve and replaces the edited points, so the comparison also covers
    // the points that must remain untouched.
    auto expected = curvePattern (7.25f);
    for (const auto& c : pointCases)
        expected.gainsDb[(size_t) c.point] = c.expected;
    EXPECT_TRUE (target.inactiveSlot().curve == expected);
    target.selectSlot (0);
    EXPECT_TRUE (target.balancer().curve() == expected);
}

// The active attribute decides which element is read as the slot not in play. The slot in play is
// filled from the saved parameters and curve, which is why the expected live values are set B in
// each case.
TEST (StateTest, TheSlotsElementNamesItsActiveSlotExactlyAndTheSavedParametersWin)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement& slots)> edit;
        int active;
        const Settings* inactive; // nullptr: the defaults, with a flat curve
    };
    const auto removeSlot = [] (juce::XmlElement& slots, const char* name)
    {
        // Returns right after the removal, because the iterator still points at the deleted
        // element and must not be advanced.
        for (auto* slot : slots.getChildWithTagNameIterator ("Slot"))
            if (slot->getStringAttribute ("name") == name)
            {
                slots.removeChildElement (slot, true);
                return;
            }
    };
    // Anything but an exact B selects slot A. The parameters then go into slot A and the B element
    // fills the other slot, so with an active attribute of "b" both slots end up holding set B.
    const std::vector<Case> cases {
        { "as saved", [] (juce::XmlElement&) {}, 1, &kSettingsA },
        { "active in lower case", [] (juce::XmlElement& s) { s.setAttribute ("active", "b"); }, 0, &kSettingsB },
        { "active names no slot", [] (juce::XmlElement& s) { s.setAttribute ("active", "C"); }, 0, &kSettingsB },
        { "active empty", [] (juce::XmlElement& s) { s.setAttribute ("active", ""); }, 0, &kSettingsB },
        { "active missing", [] (juce::XmlElement& s) { s.removeAttribute ("active"); }, 0, &kSettingsB },
        { "active A", [] (juce::XmlElement& s) { s.setAttribute ("active", "A"); }, 0, &kSettingsB },
        { "slots in the other order", [] (juce::XmlElement& s)
          {
              auto* first = s.getChildElement (0);
              // Passing false detaches the element without deleting it, so the same object can be
              // added again at the end.
              s.removeChildElement (first, false);
              s.addChildElement (first);
          },
          1, &kSettingsA },
        { "the slot not in play is missing", [removeSlot] (juce::XmlElement& s) { removeSlot (s, "A"); }, 1, nullptr },
        { "the slot in play is missing", [removeSlot] (juce::XmlElement& s) { removeSlot (s, "B"); }, 1, &kSettingsA },
        { "a second A after the first", [] (juce::XmlElement& s)
          {
              auto* second = new juce::XmlElement ("Slot");
              second->setAttribute ("name", "A");
              second->setAttribute ("threshold", -50.0);
              s.addChildElement (second);
          },
          1, &kSettingsA },
        { "an A of another tag before the slot", [] (juce::XmlElement& s)
          {
              auto* other = new juce::XmlElement ("Other");
              other->setAttribute ("name", "A");
              s.insertChildElement (other, 0);
          },
          1, &kSettingsA },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto xml = unwrap (twoSlotBlob());
        ASSERT_NE (xml, nullptr);
        c.edit (*childrenNamed (*xml, "ABSlots").at (0));

        // Slot A is in play in this target and holds set B. When the block selects slot B but has
        // no A element, slot A must become the defaults and not keep those values.
        auto target = makeConfiguredTarget();
        load (*target, wrap (*xml));
        EXPECT_EQ (target->activeSlot(), c.active);
        // The slot in play is always the saved parameters and curve.
        expectSettings (*target, kSettingsB);
        EXPECT_TRUE (target->balancer().curve() == curvePattern (-2.5f));
        if (c.inactive != nullptr)
        {
            expectInactiveSlot (*target, *c.inactive);
        }
        else
        {
            expectInactiveSlot (*target, kDefaults);
            EXPECT_TRUE (target->inactiveSlot().curve.isFlat());
        }
    }

    // The saved slot in play disagreeing with the saved parameters and curve: the parameters and
    // the curve win, and the next save writes the slot as they are.
    auto xml = unwrap (twoSlotBlob());
    // The edits put threshold at -50 in the slot element while the saved parameter says -12.3. The
    // live value and the next save must both follow the parameter.
    auto* slotB = slotElement (*xml, "B");
    slotB->setAttribute ("threshold", -50.0);
    slotB->setAttribute ("bands", 4.0);
    slotB->setAttribute ("p0", 9.0);
    OrbaneAudioProcessor target;
    load (target, wrap (*xml));
    expectSettings (target, kSettingsB);
    EXPECT_TRUE (target.balancer().curve() == curvePattern (-2.5f));
    // A newly built donor block is the expected result, so none of the three edits may leave a
    // trace in the saved bytes.
    EXPECT_TRUE (save (target) == twoSlotBlob());
}

// Two kinds of block lack the slots element: an edited donor block and a factory preset state.
// Each is loaded with either slot in play, which gives four combinations.
TEST (StateTest, AStateWithoutSlotsLoadsIntoTheSlotInPlayAndLeavesTheOther)
{
    const auto* preset = orbane::factoryPresets();
    ASSERT_NE (preset, nullptr);
    // Confirms that there is at least one preset, so the pointer may be dereferenced to use the
    // first one.
    ASSERT_GT (orbane::numFactoryPresets(), 0u);

    Bytes oldProject;
    {
        auto xml = unwrap (donorBlob());
        removeChildrenNamed (*xml, "ABSlots");
        oldProject = wrap (*xml);
    }
    Bytes presetState;
    {
        // The processor used to build the preset state is separate from the targets and is gone
        // before they are made, so nothing can leak from one to the other.
        OrbaneAudioProcessor proc;
        const auto block = orbane::makeFactoryPresetState (*preset, proc);
        const auto* p = static_cast<const std::uint8_t*> (block.getData());
        presetState = Bytes (p, p + block.getSize());
    }

    for (const bool fromPreset : { false, true })
        for (const int active : { 0, 1 })
        {
            SCOPED_TRACE (std::string (fromPreset ? "factory preset" : "project from before the slots") + ", slot " + std::to_string (active));
            // Slot A: settings B with a curve; slot B: the defaults with another curve.
            auto target = makeConfiguredTarget();
            target->selectSlot (1);
            target->setBalanceCurve (curvePattern (3.0f));
            target->selectSlot (active);
            // Taken by value after the final selection, so it records the slot that the load has
            // to leave untouched.
            const auto otherBefore = target->inactiveSlot();

            load (*target, fromPreset ? presetState : oldProject);
            EXPECT_EQ (target->activeSlot(), active);
            EXPECT_TRUE (target->inactiveSlot() == otherBefore);
            if (fromPreset)
            {
                for (const auto& [id, v] : kDefaults)
                {
                    // A parameter the preset does not list must be at its default and not at the
                    // target's old value from set B.
                    const auto* presetValue = preset->find (id);
                    EXPECT_NEAR (rawOf (*target, id), presetValue != nullptr ? presetValue->value : v, tolerance (v)) << id;
                }
                EXPECT_TRUE (target->balancer().curve().isFlat());
            }
            else
            {
                expectSettings (*target, kSettingsA);
                EXPECT_TRUE (target->balancer().curve() == curvePattern (7.25f));
            }

            // The slot in play now holds what was loaded: the other one still switches back.
            target->selectSlot (1 - active);
            for (const auto& [id, v] : active == 0 ? kDefaults : kSettingsB)
                if (! isMonitoringSwitch (id))
                {
                    EXPECT_NEAR (rawOf (*target, id), v, tolerance (v)) << id;
                }
            EXPECT_TRUE (target->balancer().curve() == curvePattern (active == 0 ? 3.0f : -2.5f));
        }
}
